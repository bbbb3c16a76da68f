/*
 * Checks how the stored colour index of one pixel is read from the bytes of a Targa file. Mapped
 * builds small files in memory around chosen pixel data, and a table pairs each file with a pixel
 * and the index expected there. Rows without an index cover data that ends early, a pixel outside
 * the picture and files that hold no usable indices.
 */
#include "colour_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvante::view {
namespace {

// A 3x2 colour-mapped file: a 2-byte image ID, a map of 4 entries of 24 bits, then data.
std::vector<std::uint8_t> Mapped(std::uint8_t type, std::uint8_t depth, const std::vector<std::uint8_t>& data) {
  // Two-byte fields are low byte first; pixel data starts at 18 + 2 + 12 = 32.
  std::vector<std::uint8_t> file = {2, 1, type, 0, 0, 4, 0, 24, 0, 0, 0, 0, 3, 0, 2, 0, depth, 0, 'i', 'd'};
  file.reserve(file.size() + 12 + data.size());
  // 0x55 is 85, an index no case expects, so map bytes taken for pixels show up.
  file.insert(file.end(), 12, 0x55);  // the map
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

struct IndexCase {
  const char* name;
  std::vector<std::uint8_t> file;
  int column;
  int row;
  std::optional<std::uint16_t> index;
};

TEST(ColourIndex, ReadsTheIndexStoredForAPixel) {
  // Three to a row: column 1 of row 1 is value 1 * 3 + 1 = 4, counted from 0, which is 0.
  const std::vector<std::uint8_t> plain = {0, 1, 2, 3, 0, 1};
  // Rows 3 1 1 / 2 0 2 as a run of one, a run of two, then raw packets of two and of one.
  const std::vector<std::uint8_t> packets = {0x80, 3, 0x81, 1, 0x01, 2, 0, 0x00, 2};
  // In a packet the top bit marks a run and the low seven bits plus one give the pixel count, so
  // 0x81, 1 is two pixels of index 1.
  const IndexCase cases[] = {
      {"uncompressed, first pixel", Mapped(1, 8, plain), 0, 0, 0},
      {"uncompressed, second row", Mapped(1, 8, plain), 1, 1, 0},
      {"uncompressed, last pixel", Mapped(1, 8, plain), 2, 1, 1},
      {"uncompressed, 16-bit indices", Mapped(1, 16, {1, 0, 2, 1, 3, 0, 4, 0, 5, 0, 6, 2}), 1, 0, 0x0102},
      {"uncompressed, cut short", Mapped(1, 8, {0, 1, 2}), 0, 1, std::nullopt},
      {"run-length, inside a run", Mapped(9, 8, packets), 0, 0, 3},
      {"run-length, second run", Mapped(9, 8, packets), 2, 0, 1},
      {"run-length, raw packet", Mapped(9, 8, packets), 1, 1, 0},
      {"run-length, last raw packet", Mapped(9, 8, packets), 2, 1, 2},
      {"run-length, data ends first", Mapped(9, 8, {0x80, 3}), 1, 1, std::nullopt},
      {"outside the picture", Mapped(1, 8, plain), 3, 0, std::nullopt},
      {"true colour", Mapped(2, 8, plain), 0, 0, std::nullopt},
      {"24-bit indices", Mapped(1, 24, plain), 0, 0, std::nullopt},
      {"only a header's worth", {1, 2, 3}, 0, 0, std::nullopt},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ColourIndexIn(c.file, c.column, c.row), c.index);
  }
}

}  // namespace
}  // namespace zorvante::view
