/*
 * Turns a host picture buffer, stored bottom row first as blue, green, red with alpha in a plane
 * of its own, into RGBA bytes with the top row first. BufferToRgba converts a whole buffer row by
 * row and RgbaPixel a single pixel. Both reorder the bytes here for opaque and straight alpha and
 * leave premultiplied alpha to PictureSampleRow, so a change to one has to be made in the other.
 */
#include "rgba.h"

#include <cstddef>
#include <vector>

#include "zorvante/image.h"

namespace zorvante::view {
namespace {

constexpr std::uint8_t kOpaque = 0xFF;

void OpaqueRow(const std::uint8_t* bgr, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, bgr += 3, out += 4) {
    out[0] = bgr[2];
    out[1] = bgr[1];
    out[2] = bgr[0];
    out[3] = kOpaque;
  }
}

void StraightRow(const std::uint8_t* bgr, const std::uint8_t* alpha, int width, std::uint8_t* out) {
  for (int x = 0; x < width; ++x, bgr += 3, out += 4) {
    out[0] = bgr[2];
    out[1] = bgr[1];
    out[2] = bgr[0];
    out[3] = alpha[x];
  }
}

}  // namespace

void BufferToRgba(const host::ImageBuffer* buffer, AlphaUse use, std::span<std::uint8_t> out) {
  const int width = BufferWidth(buffer);
  const int height = BufferHeight(buffer);
  const std::size_t rowBytes = std::size_t(width) * 4;
  const auto* base = reinterpret_cast<const std::uint8_t*>(buffer);
  const host::RECT whole{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + rowBytes * std::size_t(y);
    // The buffer's last plane row is the top of the picture: at height 10, y = 0 reads plane row 9
    // and y = 9 reads plane row 0.
    const std::size_t planeRow = std::size_t(height - 1 - y);
    const std::uint8_t* pixels = base + host::ImageBuffer::kPixelPlane + planeRow * buffer->pixelRowBytes;
    const std::uint8_t* alpha = base + buffer->alphaOffset + planeRow * buffer->alphaRowBytes;
    switch (use) {
      case AlphaUse::kOpaque:
        OpaqueRow(pixels, width, row);
        break;
      case AlphaUse::kStraight:
        StraightRow(pixels, alpha, width, row);
        break;
      case AlphaUse::kPremultiplied:
        // This call takes y counted from the top, not planeRow.
        PictureSampleRow(buffer, whole, use, y, row);
        break;
    }
  }
}

std::array<std::uint8_t, 4> RgbaPixel(const host::ImageBuffer* buffer, AlphaUse use, int x, int y) {
  const int width = BufferWidth(buffer);
  const int height = BufferHeight(buffer);
  const auto* base = reinterpret_cast<const std::uint8_t*>(buffer);
  const std::size_t planeRow = std::size_t(height - 1 - y);
  const std::uint8_t* bgr =
      base + host::ImageBuffer::kPixelPlane + planeRow * buffer->pixelRowBytes + host::kPixelBytes * std::size_t(x);
  const std::uint8_t alpha = base[buffer->alphaOffset + planeRow * buffer->alphaRowBytes + std::size_t(x)];
  switch (use) {
    case AlphaUse::kOpaque:
      return {bgr[2], bgr[1], bgr[0], kOpaque};
    case AlphaUse::kStraight:
      return {bgr[2], bgr[1], bgr[0], alpha};
    case AlphaUse::kPremultiplied:
      break;
  }
  // Only whole rows can be asked for here, so the row goes into scratch memory and the pixel is
  // picked out of it: x = 5 is bytes 20 to 23.
  std::vector<std::uint8_t> row(std::size_t(width) * 4);
  const host::RECT whole{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
  PictureSampleRow(buffer, whole, use, y, row.data());
  const std::uint8_t* at = row.data() + 4 * std::size_t(x);
  return {at[0], at[1], at[2], at[3]};
}

}  // namespace zorvante::view
