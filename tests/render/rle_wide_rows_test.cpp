// Run-length rows wide enough for the vector paths (which decode whole packets, the colour-mapped
// one expanding them in chunks of 512 indexes), row after row with packets carried across row ends,
// against a plain per-pixel model, with guard bytes around each destination row and the data cut
// short at many points. The data of each row ends where the row's data ends, so that a read past it
// shows under the address checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "render/rows.h"
#include "render_test_util.h"
#include "targa/targa_records.h"

namespace kerva {
namespace {

// Random packet streams are decoded row by row through the row dispatch and, beside it, by
// ModelRow, one pixel at a time. CheckPicture keeps a carry and a stream position for each side
// from row to row, because a packet may go on in the next row and the bytes a row took tell where
// the next one begins. After each row the byte counts, pixels, alpha, guards and carry must agree.
// One test varies width, direction and first map index with all the data there, the other varies
// how much of the data is held.
constexpr std::size_t kGuard = 64;
constexpr std::uint8_t kGuardByte = 0x5A;

using WideFormat = kerva_test::FormatInfo;

// Packets of random kinds and lengths, mostly short, some of the longest.
std::vector<std::uint8_t> Stream(std::mt19937& random, const WideFormat& format, std::size_t pixels) {
  std::vector<std::uint8_t> data;
  std::size_t made = 0;
  // The last packet is not cut to the picture, so the stream can make more pixels than asked for
  // and the last row may end with a packet still pending.
  while (made < pixels) {
    const int pick = static_cast<int>(random() % 100);
    // Of 100 picks, 60 give lengths 1 to 8, 30 give 1 to 40 and 10 give 100 to 128, the longest
    // that a header's seven length bits can say.
    const int k = pick < 60   ? 1 + static_cast<int>(random() % 8)
                  : pick < 90 ? 1 + static_cast<int>(random() % 40)
                              : 100 + static_cast<int>(random() % 29);
    const bool run = (random() & 1) != 0;
    // The length is stored less one, so a run of 5 has the header 0x84 and a raw packet of 5 has
    // 0x04.
    data.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (k - 1)));
    for (int i = 0; i < (run ? 1 : k) * format.bytes; ++i) data.push_back(static_cast<std::uint8_t>(random()));
    made += static_cast<std::size_t>(k);
  }
  return data;
}

// The value matters only for a run: its one pixel was read in the row where the packet began, so
// later rows repeat it without taking any bytes.
struct ModelCarry {
  int pending = 0;
  bool run = false;
  std::uint32_t value = 0;
};

// One row, one pixel at a time; the result is the bytes the row took.
int ModelRow(const WideFormat& format, const std::uint8_t* source, int held, int count, const PaletteEntry* palette,
             std::uint16_t mapFirst, bool reverse, ModelCarry& carry, std::vector<std::uint8_t>& pixels,
             std::vector<std::uint8_t>& alpha) {
  pixels.assign(static_cast<std::size_t>(3 * count), 0);
  // A decoder must leave the alpha row alone for a format without alpha, so the guard byte that
  // filled the row is expected there. With alpha, pixels that got no data are expected to be 0.
  alpha.assign(static_cast<std::size_t>(count), format.alpha ? 0 : kGuardByte);
  const auto value = [&](int at) {
    std::uint32_t v = 0;
    for (int i = 0; i < format.bytes; ++i) v |= std::uint32_t{source[at + i]} << (8 * i);
    return v;
  };
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    if (carry.pending == 0) {
      // Nothing is taken here and pending stays 0. With 3-byte pixels and 3 bytes left, the header
      // and the two bytes after it all stay uncounted.
      if (held - taken < 1 + format.bytes) break;  // no header, or a header with no pixel after it
      const std::uint8_t header = source[taken];
      carry.pending = (header & 0x7F) + 1;
      carry.run = (header & 0x80) != 0;
      ++taken;
      if (carry.run) {
        carry.value = value(taken);
        taken += format.bytes;
      }
    }
    std::uint32_t v = carry.value;
    if (!carry.run) {
      // The header and the whole pixels before the cut stay counted, the partial pixel does not,
      // and pending still holds the pixels that never came.
      if (held - taken < format.bytes) break;
      v = value(taken);
      taken += format.bytes;
    }
    --carry.pending;
    const kerva_test::Bgra p = kerva_test::ExpectedPixel(format.format, v, palette, mapFirst);
    const int at = reverse ? count - 1 - i : i;
    pixels[3 * at] = p.b;
    pixels[3 * at + 1] = p.g;
    pixels[3 * at + 2] = p.r;
    if (format.alpha) alpha[at] = p.a;
  }
  return taken;
}

void CheckPicture(const WideFormat& format, const std::vector<std::uint8_t>& data, int held, int width, int rows,
                  std::uint16_t mapFirst, bool reverse) {
  SCOPED_TRACE(::testing::Message() << format.name << " width " << width << " held " << held << " map first "
                                    << mapFirst << (reverse ? " right to left" : ""));
  const auto palette = kerva_test::TestPalette();
  const std::uint16_t descriptor = reverse ? kDescriptorRightToLeft : 0;
  RleCarry carry;
  ModelCarry modelCarry;
  int taken = 0;
  int modelTaken = 0;
  std::vector<std::uint8_t> want;
  std::vector<std::uint8_t> wantAlpha;
  for (int y = 0; y < rows; ++y) {
    SCOPED_TRACE("row " + std::to_string(y));
    kerva_test::GuardedBytes row(static_cast<std::size_t>(3 * width), kGuard, kGuardByte);
    kerva_test::GuardedBytes alphaRow(static_cast<std::size_t>(width), kGuard, kGuardByte);
    const std::vector<std::uint8_t> source(data.begin() + taken, data.begin() + held);
    const int got = kerva_test::DrawRow(static_cast<std::uint8_t>(format.imageType | tga::kTypeRunLengthBit),
                                        format.depth, source.data(), held - taken, row.data(), alphaRow.data(), width,
                                        palette.data(), mapFirst, descriptor, &carry);
    const int expected = ModelRow(format, data.data() + modelTaken, held - modelTaken, width, palette.data(), mapFirst,
                                  reverse, modelCarry, want, wantAlpha);
    // A mismatch leaves CheckPicture at once, so a wrong count never moves the start of the next
    // row's copy past held.
    ASSERT_EQ(got, expected);
    ASSERT_EQ(row.Bytes(), want);
    ASSERT_EQ(alphaRow.Bytes(), wantAlpha);
    ASSERT_TRUE(row.GuardsIntact());
    ASSERT_TRUE(alphaRow.GuardsIntact());
    ASSERT_EQ(carry.pending, modelCarry.pending);
    // With nothing pending the next row starts with a new header, which sets the kind afresh, so
    // the old flag need not agree.
    if (carry.pending > 0) {
      ASSERT_EQ(carry.run, modelCarry.run);
    }
    taken += got;
    modelTaken += expected;
  }
}

TEST(RleWideRows, MatchThePixelModel) {
  kerva_test::ForEachRowKernels([&] {
    for (const WideFormat& format : kerva_test::kFormats) {
      // The fixed seed gives each kernel set the same streams. One generator serves all the widths
      // in turn, so a width added in the middle changes the data of those after it.
      std::mt19937 random(20261224);
      for (const int width : {21, 22, 43, 127, 128, 129, 150, 151, 200, 511, 512, 513, 700, 1920, 2048, 4099}) {
        constexpr int kRows = 6;
        const std::vector<std::uint8_t> data = Stream(random, format, static_cast<std::size_t>(width) * kRows);
        constexpr std::uint16_t kMapFirsts[] = {0, 3, 255, 300};
        for (const bool reverse : {false, true}) {
          for (const std::uint16_t mapFirst : kMapFirsts) {
            CheckPicture(format, data, static_cast<int>(data.size()), width, kRows, mapFirst, reverse);
            // The other formats are drawn with a first index of 0 only.
            if (format.format != kerva_test::Format::kMapped8) break;
          }
        }
      }
    }
  });
}

TEST(RleWideRows, DataCutShortAnywhere) {
  kerva_test::ForEachRowKernels([&] {
    for (const WideFormat& format : kerva_test::kFormats) {
      std::mt19937 random(7);
      for (const int width : {300, 1100}) {
        constexpr int kRows = 3;
        const std::vector<std::uint8_t> data = Stream(random, format, static_cast<std::size_t>(width) * kRows);
        const int size = static_cast<int>(data.size());
        // The step grows with the position: each length up to 40 is tried, then every second one,
        // and near 400 the step is 11.
        for (int held = 0; held <= size; held += 1 + held / 40)
          CheckPicture(format, data, held, width, kRows, 3, false);
        // Near the end each length is tried. The longest raw packet takes 1 + 128 pixels' bytes,
        // which is less than 140 pixels' bytes, so the range covers a whole one.
        for (int held = std::max(size - 140 * format.bytes, 0); held <= size; ++held)
          CheckPicture(format, data, held, width, kRows, 3, false);
      }
    }
  });
}

}  // namespace
}  // namespace kerva
