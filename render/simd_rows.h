// Vector kernels for the widest left-to-right rows, used when the processor has them. Each does a
// leading part of a row and gives the number of pixels done; the caller converts the rest.
#pragma once

#include <cstdint>

namespace kerva::simd {

// Grey levels g to g, g, g, sixteen pixels at a time.
[[nodiscard]] std::int32_t ExpandGrey8(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n);
// Blue, green, red, alpha to the pixel and alpha rows, four pixels at a time; never the
// last two.
[[nodiscard]] std::int32_t Split32(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                                   std::int32_t n);

}  // namespace kerva::simd
