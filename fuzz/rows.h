// One to four rows of any image type and pixel depth through the row dispatch, with guard bytes
// around the destination rows and checks on what each row gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kerva_fuzz {

// The input: image type selector (one of 1, 2, 3, 9, 10, 11 by the byte modulo 6), pixel depth,
// descriptor, width (16-bit, modulo 2049), mapFirst (16-bit), rows less one (modulo 4); the rest
// is the rows' file data.
inline constexpr std::size_t kRowsPrefixBytes = 8;

struct RowsInput {
  std::uint8_t imageType = 2;
  std::uint8_t pixelDepth = 24;
  std::uint8_t descriptor = 0;
  std::uint16_t width = 0;
  std::uint16_t mapFirst = 0;
  std::uint8_t rows = 1;
};
[[nodiscard]] std::vector<std::uint8_t> EncodeRowsInput(const RowsInput& input, std::span<const std::uint8_t> data);

// Each row must write exactly its 3 x width pixel bytes (and its width alpha bytes for formats
// with alpha, none otherwise) whatever the rows held before, must give the file row length for an
// uncompressed row and at most the bytes it was given for a run-length row, and the same data
// read right to left must give the mirror image. The first broken rule, or nothing.
[[nodiscard]] std::optional<std::string> CheckRows(std::span<const std::uint8_t> input);

}  // namespace kerva_fuzz
