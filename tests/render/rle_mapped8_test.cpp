// Colour-mapped run-length rows wide enough for the vector path (which expands packets in chunks
// of 512 indexes), row after row with packets carried across row ends, against a plain per-pixel
// model, with guard bytes around each destination row and the data cut short at many points.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "render/rows.h"
#include "render_test_util.h"
#include "targa/targa_records.h"

namespace kerva {
namespace {

// Compares the row procedure that draws type kTypeRleMapped at depth 8 with a scalar decoder, on
// packet streams made from fixed seeds. Stream builds the data, CheckPicture walks it row by row,
// and ModelRow gives the expected bytes, the count taken and the carry. Both decoders keep their
// own source offset and carry from row to row, so rows must run in order from the top. Each test
// repeats its pictures for the kernel sets ForEachRowKernels offers.
constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0x5A;

// Packets of random kinds and lengths, mostly short, some of the longest.
std::vector<std::uint8_t> Stream(std::mt19937& random, std::size_t pixels) {
  // Lengths ignore the row width, so packets straddle row ends, and the last one may run past the
  // requested pixel count.
  std::vector<std::uint8_t> data;
  std::size_t made = 0;
  while (made < pixels) {
    const int pick = static_cast<int>(random() % 100);
    const int k = pick < 60   ? 1 + static_cast<int>(random() % 8)
                  : pick < 90 ? 1 + static_cast<int>(random() % 40)
                              : 100 + static_cast<int>(random() % 29);
    const bool run = (random() & 1) != 0;
    // The low seven bits hold the length less one: a run of 5 is 0x84 and one index, a raw packet
    // of 5 is 0x04 and five indexes.
    data.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (k - 1)));
    for (int i = 0; i < (run ? 1 : k); ++i) data.push_back(static_cast<std::uint8_t>(random()));
    made += static_cast<std::size_t>(k);
  }
  return data;
}

// What is left of a packet at a row end. A packet of 128 begun at the start of a 127 pixel row
// leaves pending at 1.
struct ModelCarry {
  int pending = 0;
  bool run = false;
  std::uint8_t index = 0;
};

// One row, one pixel at a time; the result is the bytes the row took.
int ModelRow(const std::uint8_t* source, int held, int count, const PaletteEntry* palette, std::uint8_t first,
             bool reverse, ModelCarry& carry, std::vector<std::uint8_t>& pixels) {
  // Pixels the data does not reach stay zero, and the drawn row must match them too.
  pixels.assign(static_cast<std::size_t>(3 * count), 0);
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    if (carry.pending == 0) {
      // A lone last header is left untaken, so the count excludes it and pending stays 0.
      if (held - taken < 2) break;  // no header, or a header with no pixel after it
      const std::uint8_t header = source[taken];
      carry.pending = (header & 0x7F) + 1;
      carry.run = (header & 0x80) != 0;
      ++taken;
      if (carry.run) carry.index = source[taken++];
    }
    std::uint8_t index = carry.index;
    if (!carry.run) {
      // Leaving before the decrement keeps the owed pixels in the carry: header 0x04 with two
      // indexes held takes 3 bytes and leaves pending at 3.
      if (taken >= held) break;
      index = source[taken++];
    }
    --carry.pending;
    const kerva_test::Bgra p = kerva_test::ExpectedPixel(kerva_test::Format::kMapped8, index, palette, first);
    // Direction changes only where a pixel lands; packets are still read in stream order.
    const int at = reverse ? count - 1 - i : i;
    pixels[3 * at] = p.b;
    pixels[3 * at + 1] = p.g;
    pixels[3 * at + 2] = p.r;
  }
  return taken;
}

// Bytes past held still exist in data, so a row that used them would show up as a different count
// or as pixels the model left zero.
void CheckPicture(const std::vector<std::uint8_t>& data, int held, int width, int rows, std::uint16_t mapFirst,
                  bool reverse) {
  const auto palette = kerva_test::TestPalette();
  const std::uint16_t descriptor = reverse ? kDescriptorRightToLeft : 0;
  RleCarry carry;
  ModelCarry modelCarry;
  int taken = 0;
  int modelTaken = 0;
  std::vector<std::uint8_t> want;
  for (int y = 0; y < rows; ++y) {
    kerva_test::GuardedBytes row(static_cast<std::size_t>(3 * width), kGuard, kGuardByte);
    const int got = kerva_test::DrawRow(kTypeRleMapped, 8, data.data() + taken, held - taken, row.data(), nullptr,
                                        width, palette.data(), mapFirst, descriptor, &carry);
    const int expected = ModelRow(data.data() + modelTaken, held - modelTaken, width, palette.data(),
                                  static_cast<std::uint8_t>(mapFirst), reverse, modelCarry, want);
    ASSERT_EQ(got, expected) << "row " << y << " width " << width << " held " << held;
    ASSERT_EQ(row.Bytes(), want) << "row " << y << " width " << width << " held " << held;
    ASSERT_TRUE(row.GuardsIntact()) << "row " << y;
    ASSERT_EQ(carry.pending, modelCarry.pending) << "row " << y;
    // With nothing pending the next header replaces the kind, so it is compared only in
    // mid-packet.
    if (carry.pending > 0) {
      ASSERT_EQ(carry.run, modelCarry.run) << "row " << y;
    }
    taken += got;
    modelTaken += expected;
  }
}

TEST(RleMapped8, WideRowsMatchThePixelModel) {
  kerva_test::ForEachRowKernels([&] {
    // Seeded inside the body so that each kernel set gets the same streams.
    std::mt19937 random(20261224);
    // Widths sit on both sides of the longest packet, 128, and of the 512 chunk.
    for (const int width : {127, 128, 129, 200, 511, 512, 513, 700, 1920, 2048, 4099}) {
      constexpr int kRows = 6;
      const std::vector<std::uint8_t> data = Stream(random, static_cast<std::size_t>(width) * kRows);
      // The model gets the low byte only, so 300 must draw as 44.
      constexpr std::uint16_t kMapFirsts[] = {0, 3, 255, 300};
      for (const bool reverse : {false, true}) {
        for (const std::uint16_t mapFirst : kMapFirsts)
          CheckPicture(data, static_cast<int>(data.size()), width, kRows, mapFirst, reverse);
      }
    }
  });
}

TEST(RleMapped8, DataCutShortAnywhere) {
  kerva_test::ForEachRowKernels([&] {
    std::mt19937 random(7);
    for (const int width : {300, 1100}) {
      constexpr int kRows = 3;
      const std::vector<std::uint8_t> data = Stream(random, static_cast<std::size_t>(width) * kRows);
      const int size = static_cast<int>(data.size());
      // Steps grow with the length: each cut up to 40 bytes, then every 11th byte around 400.
      for (int held = 0; held <= size; held += 1 + held / 40) CheckPicture(data, held, width, kRows, 3, false);
      // The longest packet takes 129 bytes, so the last 140 cuts cover every split of the final
      // one.
      for (int held = size - 140; held <= size; ++held) CheckPicture(data, held, width, kRows, 3, false);
    }
  });
}

}  // namespace
}  // namespace kerva
