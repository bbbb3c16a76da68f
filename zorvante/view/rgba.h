// A drawn picture as the page's canvas takes it: 4 bytes a pixel (red, green, blue, alpha), top row
// first, alpha 255 where the picture is shown opaque and straight alpha where it is kept.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host/records.h"
#include "zorvante/targa_file.h"

namespace zorvante::view {

// The whole buffer into out, which holds width x height x 4 bytes.
void BufferToRgba(const host::ImageBuffer* buffer, AlphaUse use, std::span<std::uint8_t> out);
// Pixel (x, y) of the buffer, top row first, as BufferToRgba gives it.
[[nodiscard]] std::array<std::uint8_t, 4> RgbaPixel(const host::ImageBuffer* buffer, AlphaUse use, int x, int y);

}  // namespace zorvante::view
