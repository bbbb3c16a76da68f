/*
 * Splits 32-bit pixels into separate colour and alpha rows and blackens stretches of a row. The
 * split runs in three stages that share one pixel index: the kernel in use, then groups of four,
 * then single pixels.
 */
#include <cstring>

#include "render/kernels.h"
#include "render/rows.h"
#include "row_formats.h"

namespace kerva {

void Copy32Split(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count) {
  // count is in bytes: 23 bytes give 5 whole pixels and the last 3 bytes are dropped.
  const std::int32_t n = count / rows::True32::kBytes;
  if (n <= 0) return;
  // Four pixels at a time: their colours packed into 12 bytes, their alpha into 4.
  constexpr std::int32_t kGroup = 4;
  constexpr std::uint32_t kColour = 0xFFFFFF;
  constexpr std::uint32_t kAlphaShift = 24;
  std::int32_t i = RowKernelsInUse().split32(source, pixelRow, alphaRow, n);
  for (; i + kGroup <= n; i += kGroup) {
    std::uint32_t p[kGroup];
    std::memcpy(p, source + rows::True32::kBytes * i, sizeof p);
    // The third pixel straddles both words: the shift by 48 keeps its low two bytes in low, and
    // its third byte opens high.
    const std::uint64_t low = (p[0] & kColour) | std::uint64_t{p[1] & kColour} << 24 | std::uint64_t{p[2]} << 48;
    const std::uint32_t high = (p[2] >> 16 & 0xFF) | p[3] << 8;
    const std::uint32_t alpha =
        p[0] >> kAlphaShift | (p[1] >> kAlphaShift) << 8 | (p[2] >> kAlphaShift) << 16 | (p[3] >> kAlphaShift) << 24;
    std::uint8_t* out = pixelRow + kStripPixelBytes * i;
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + sizeof low, &high, sizeof high);
    std::memcpy(alphaRow + i, &alpha, sizeof alpha);
  }
  for (; i < n; ++i) {
    std::memcpy(pixelRow + kStripPixelBytes * i, source + rows::True32::kBytes * i, kStripPixelBytes);
    alphaRow[i] = source[rows::True32::kBytes * i + kStripPixelBytes];
  }
}

// first and count are in pixels; a null alphaRow leaves only the colours to clear.
void FillBlack(std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t first, std::int32_t count) {
  if (count <= 0 || first < 0) return;
  std::memset(pixelRow + std::size_t{kStripPixelBytes} * static_cast<std::size_t>(first), 0,
              std::size_t{kStripPixelBytes} * static_cast<std::size_t>(count));
  if (alphaRow != nullptr) std::memset(alphaRow + first, 0, static_cast<std::size_t>(count));
}

}  // namespace kerva
