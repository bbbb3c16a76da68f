#include <cstring>

#include "row_formats.h"
#include "render/rows.h"

namespace kerva {

using rows::ConvertRow;

void ConvertMapped8(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count,
                    const PaletteEntry* palette, std::uint16_t mapFirst, std::uint16_t descriptor) {
  const rows::Mapped8 format{palette, static_cast<std::uint8_t>(mapFirst & rows::kByteMask)};
  ConvertRow(format, source, pixelRow, nullptr, count / rows::Mapped8::kBytes, descriptor);
}

void ConvertMapped16(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count,
                     const PaletteEntry* palette, std::uint16_t mapFirst, std::uint16_t descriptor) {
  const rows::Mapped16 format{palette, mapFirst};
  ConvertRow(format, source, pixelRow, nullptr, count / rows::Mapped16::kBytes, descriptor);
}

void Convert16(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count, std::uint16_t descriptor) {
  ConvertRow(rows::True16{}, source, pixelRow, nullptr, count / rows::True16::kBytes, descriptor);
}

void Convert24(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count, std::uint16_t descriptor) {
  ConvertRow(rows::True24{}, source, pixelRow, nullptr, count / rows::True24::kBytes, descriptor);
}

void Convert32(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count,
               std::uint16_t descriptor) {
  ConvertRow(rows::True32{}, source, pixelRow, alphaRow, count / rows::True32::kBytes, descriptor);
}

void Copy32Split(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count) {
  const std::int32_t n = count / rows::True32::kBytes;
  if (n <= 0) return;
  // Four bytes are stored at a time; the fourth lands on the next pixel's blue, which that pixel
  // then writes. The last pixel stores three, so nothing beyond the row is touched.
  for (std::int32_t i = 0; i < n - 1; ++i) {
    std::memcpy(pixelRow, source, rows::True32::kBytes);
    alphaRow[i] = source[kStripPixelBytes];
    pixelRow += kStripPixelBytes;
    source += rows::True32::kBytes;
  }
  std::memcpy(pixelRow, source, kStripPixelBytes);
  alphaRow[n - 1] = source[kStripPixelBytes];
}

void ConvertGray8(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count, std::uint16_t descriptor) {
  ConvertRow(rows::Grey8{}, source, pixelRow, nullptr, count / rows::Grey8::kBytes, descriptor);
}

void ConvertGray16(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count,
                   std::uint16_t descriptor) {
  ConvertRow(rows::Grey16{}, source, pixelRow, alphaRow, count / rows::Grey16::kBytes, descriptor);
}

void FillBlack(std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t first, std::int32_t count) {
  if (count <= 0 || first < 0) return;
  std::memset(pixelRow + std::size_t{kStripPixelBytes} * static_cast<std::size_t>(first), 0,
              std::size_t{kStripPixelBytes} * static_cast<std::size_t>(count));
  if (alphaRow != nullptr) std::memset(alphaRow + first, 0, static_cast<std::size_t>(count));
}

}  // namespace kerva
