// Host image buffers: an ImageBuffer record followed by a pixel plane of 3 bytes a pixel (blue,
// green, red) and an alpha plane of 1 byte a pixel, both held bottom-up (rectangle row y, counted
// from the top, is plane row height - 1 - y). The host's own fields sit in the record's first bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "host/records.h"

namespace zorvante {

struct BufferShape {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t pixelRowBytes = 0;  // 0: 3 x width, rounded up to 4
  std::uint16_t alphaRowBytes = 0;  // 0: width, rounded up to 4
  // Each alpha row right after the 3 x width bytes of its pixel row, both planes in rows of
  // pixelRowBytes (at least 4 x width; alphaRowBytes is taken to be the same).
  bool alphaBesidePixels = false;
};

// Bytes of the whole block for a shape (with row sizes filled in); 0 when the shape cannot be held.
std::uint32_t ImageBufferBytes(BufferShape& shape);
// Lays out a zero-filled block of ImageBufferBytes(shape) bytes as an image buffer.
void InitImageBuffer(host::ImageBuffer* buffer, const BufferShape& shape);
std::uint16_t BufferWidth(const host::ImageBuffer* buffer);
std::uint16_t BufferHeight(const host::ImageBuffer* buffer);

struct Bgra {
  std::uint8_t b, g, r, a;
  bool operator==(const Bgra&) const = default;
};
// Pixel (x, y), y counted from the top. The caller keeps inside the buffer.
Bgra PixelAt(const host::ImageBuffer* buffer, int x, int y);
void SetPixel(host::ImageBuffer* buffer, int x, int y, Bgra pixel);
// Row y (counted from the top) of the pixel plane (3 bytes a pixel, blue first) and of the alpha plane.
const std::uint8_t* PixelRow(const host::ImageBuffer* buffer, int y);
const std::uint8_t* AlphaRow(const host::ImageBuffer* buffer, int y);
// Fills area (clipped to the buffer) of the alpha plane alone with one value.
void FillAlpha(host::ImageBuffer* buffer, const host::RECT& area, std::uint8_t value);
// Fills area (clipped to the buffer) with one pixel value, both planes.
void FillRect(host::ImageBuffer* buffer, const host::RECT& area, Bgra pixel);
// The whole picture, top row first, 4 bytes a pixel in the order r, g, b, a.
std::vector<std::uint8_t> ToRgba(const host::ImageBuffer* buffer);

// True when every one of count bytes is 0.
bool AllZero(const std::uint8_t* bytes, std::size_t count);

// HostCopyRect: copies the source rectangle of one buffer onto the destination rectangle of the
// other, pixel plane and alpha plane, scaling by nearest sample when the sizes differ. A destination
// pixel (x, y) of the rectangle takes the source pixel at left + (x - dleft) * swidth / dwidth (and
// the same for rows), so bands that share an edge leave no gap. Parts outside either buffer are
// clipped; an empty or inverted rectangle copies nothing.
// With alphaClear, the destination's alpha plane is all zeros as far as *alphaClear says: rows whose
// source alpha is all zeros leave it unwritten, and *alphaClear turns false once a row is not.
void CopyRect(const host::ImageBuffer* source, host::ImageBuffer* destination, const host::RECT& sourceRect,
              const host::RECT& destinationRect, bool* alphaClear = nullptr);

}  // namespace zorvante
