/*
 * Passes the frame fetch on to DrawFrame, refusing a null rectangle before any drawing.
 */
#include "plugin/get_video.h"

#include "render/fetch.h"

namespace kerva {

std::uint16_t XGETVIDEO(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId, host::RECT* destRect,
                        std::uint16_t, std::uint16_t, std::uint16_t) {
  if (destRect == nullptr) return static_cast<std::uint16_t>(VideoResult::kNotDrawn);
  // The copy keeps the rectangle fixed during DrawFrame's host calls.
  const host::RECT target = *destRect;
  return static_cast<std::uint16_t>(DrawFrame(time, fileRef, destBufferId, target));
}

}  // namespace kerva
