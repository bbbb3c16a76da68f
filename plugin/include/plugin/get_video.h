// The frame fetch entry.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kerva {

// Ordinal 8. Draws the picture at time into the destination buffer, scaled onto destRect; the
// answer is a VideoResult. The last three words are not read.
std::uint16_t XGETVIDEO(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId, host::RECT* destRect,
                        std::uint16_t, std::uint16_t, std::uint16_t);

}  // namespace kerva
