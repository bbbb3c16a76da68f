// Vector kernels for the widest left-to-right rows, used when the processor has them. Each does a
// leading part of a row and gives the number of pixels done; the caller converts the rest.
#pragma once

#include <cstdint>

#include "targa/targa_records.h"

namespace kerva::simd {

// Grey levels g to g, g, g, sixteen pixels at a time.
[[nodiscard]] std::int32_t ExpandGrey8(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n);
// Blue, green, red, alpha to the pixel and alpha rows, four pixels at a time; never the
// last two.
[[nodiscard]] std::int32_t Split32(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                                   std::int32_t n);

// Run-length packets of 8-bit palette indexes from the start of a left-to-right row: whole packets
// only, while at least 128 pixels of the row are left and 129 bytes of data are held, so that no
// packet is cut. Index i is the colour palette[(i - first) mod 256]. Gives the pixels done; the
// bytes of data they took go to taken.
[[nodiscard]] std::int32_t DecodeRleMapped8(const std::uint8_t* source, std::int32_t sourceBytes,
                                            std::uint8_t* pixelRow, std::int32_t n, const PaletteEntry* palette,
                                            std::uint8_t first, std::int32_t& taken);

}  // namespace kerva::simd
