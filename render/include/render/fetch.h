// The frame fetch's work, and the rectangle mapping and block fill that it uses.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kerva {

// Rows of one band: the strip's plane rows 0-15 take the band's file data, rows 16-31 its pixels.
inline constexpr std::int32_t kBandRows = 16;
// ClearHuge fills in pieces of at most this many bytes.
inline constexpr std::int32_t kFillPieceBytes = 32000;

// What XGETVIDEO answers, by the interface's values.
enum class VideoResult : std::uint8_t {
  kDrawn = 0,  // also a picture without pixels
  // No imported file, a file that cannot be opened, a sequence frame over 2048; and what the host
  // hands over cannot be drawn into: no destination rectangle, no globals, no strip or destination
  // buffer, a strip too small for the picture. Nothing is drawn.
  kNotDrawn = 1,
  kUnknownType = 2,  // a sequence frame of an image type the plug-in does not read
  kHeaderShort = 3,  // a sequence frame's 18-byte header cut short
};

// Draws the picture at time into the destination buffer, scaled onto destRect. Every file it opens
// is closed before it returns.
[[nodiscard]] VideoResult DrawFrame(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId,
                                    const host::RECT& destRect);

// Carries x and y from the rectangle from onto the rectangle to: x' = (x - from.left) x
// (to.right - to.left) / (from.right - from.left) + to.left, differences in 16 bits, the product
// and the division (truncating toward zero) in 32. A from without width (height) sends every x (y)
// to to.left (to.top).
void MapPoint(win16::les16& x, win16::les16& y, const host::RECT& from, const host::RECT& to);
// MapPoint on the left-top corner, then on the right-bottom corner.
void MapRect(host::RECT& rect, const host::RECT& from, const host::RECT& to);
// Sets byteCount bytes from destination to value, in pieces of kFillPieceBytes; a count of 0 or
// below writes nothing.
void ClearHuge(void* destination, std::int32_t byteCount, std::uint8_t value);

}  // namespace kerva
