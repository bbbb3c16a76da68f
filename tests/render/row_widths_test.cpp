// Every converter and decoder against a plain per-pixel model, for row widths around the sizes
// that the wide stores and vector kernels step by, in both directions, with guard bytes around the
// destination rows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/rows.h"
#include "render_test_util.h"
#include "targa/targa_records.h"

namespace kerva {
namespace {

constexpr std::size_t kGuard = 24;
constexpr std::uint8_t kGuardByte = 0xC3;
constexpr std::uint8_t kDescriptorForward = 0;
constexpr int kWidths[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   15,  16,  17,  20, 21,
                           31, 32, 33, 47, 48, 49, 63, 64, 65, 127, 128, 129, 130, 300};

using kerva_test::Bgra;

// File pixels with no two neighbours alike, so a misplaced byte shows.
std::vector<std::uint8_t> FileBytes(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + seed * 11 + (i >> 3));
  return bytes;
}

using Format = kerva_test::FormatInfo;

constexpr std::uint16_t kMapFirst = 3;

const std::array<PaletteEntry, kPaletteEntries>& ThePalette() {
  static const std::array<PaletteEntry, kPaletteEntries> palette = kerva_test::TestPalette();
  return palette;
}

// The strip pixel of the file pixel at p.
Bgra PixelModel(const Format& format, const std::uint8_t* p) {
  std::uint32_t value = 0;
  for (int i = 0; i < format.bytes; ++i) value |= std::uint32_t{p[i]} << (8 * i);
  return kerva_test::ExpectedPixel(format.format, value, ThePalette().data(), kMapFirst);
}

using kerva_test::kFormats;

// What a row of n file pixels must give: pixel i of the file at position i, or n - 1 - i.
void Model(const Format& format, const std::vector<std::uint8_t>& file, int n, bool reverse,
           std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& alpha) {
  pixels.assign(static_cast<std::size_t>(3 * n), 0);
  alpha.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const Bgra p = PixelModel(format, file.data() + format.bytes * i);
    const int at = reverse ? n - 1 - i : i;
    pixels[3 * at] = p.b;
    pixels[3 * at + 1] = p.g;
    pixels[3 * at + 2] = p.r;
    alpha[at] = p.a;
  }
}

// Packets of lengths 1 to 7 and 13 to 40, runs and raw ones in turn, cut to the row.
std::vector<std::uint8_t> Encode(const Format& format, const std::vector<std::uint8_t>& pixels, int n,
                                 std::vector<std::uint8_t>& expanded) {
  std::vector<std::uint8_t> encoded;
  expanded.clear();
  const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 13, 16, 17, 21, 40};
  int done = 0;
  for (int packet = 0; done < n; ++packet) {
    const int k = std::min(lengths[packet % std::size(lengths)], n - done);
    const bool run = packet % 3 != 1;
    encoded.push_back(static_cast<std::uint8_t>((run ? 0x80 : 0) | (k - 1)));
    const std::uint8_t* first = pixels.data() + format.bytes * done;
    for (int i = 0; i < k; ++i) {
      const std::uint8_t* pixel = run ? first : first + format.bytes * i;
      if (!run || i == 0) encoded.insert(encoded.end(), pixel, pixel + format.bytes);
      expanded.insert(expanded.end(), pixel, pixel + format.bytes);
    }
    done += k;
  }
  return encoded;
}

// A row of n pixels as a file holds it: its bytes, and its pixels in file order.
struct FileRow {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> pixels;
};

FileRow StoredRow(const Format& format, int n) {
  std::vector<std::uint8_t> bytes = FileBytes(static_cast<std::size_t>(format.bytes * n), static_cast<std::uint8_t>(n));
  return {bytes, bytes};
}

FileRow PacketRow(const Format& format, int n) {
  FileRow row;
  const std::vector<std::uint8_t> pixels =
      FileBytes(static_cast<std::size_t>(format.bytes * n), static_cast<std::uint8_t>(n + 1));
  row.data = Encode(format, pixels, n, row.pixels);
  return row;
}

// The two codings of a row: its image type is the format's, + 8 for run-length.
struct Coding {
  const char* name;
  std::uint8_t typeOffset;
  FileRow (*row)(const Format& format, int n);
};

const Coding kCodings[] = {{"converters", 0, StoredRow}, {"decoders", 8, PacketRow}};

// Each row through the dispatch entry of its type and depth, with each kernel set this processor
// runs: the pixels of the model, nothing written past the rows, and (run-length) every byte taken.
TEST(RowWidths, RowsMatchThePixelModel) {
  kerva_test::ForEachRowKernels([&] {
    for (const Coding& coding : kCodings) {
      for (const Format& format : kFormats) {
        for (const int n : kWidths) {
          for (const bool reverse : {false, true}) {
            SCOPED_TRACE(::testing::Message() << coding.name << ", " << format.name << ", " << n << " pixels"
                                              << (reverse ? ", right to left" : ""));
            const FileRow row = coding.row(format, n);
            std::vector<std::uint8_t> pixels;
            std::vector<std::uint8_t> alpha;
            Model(format, row.pixels, n, reverse, pixels, alpha);
            kerva_test::GuardedBytes pixelRow(pixels.size(), kGuard, kGuardByte);
            kerva_test::GuardedBytes alphaRow(alpha.size(), kGuard, kGuardByte);
            if (!format.alpha) alpha.assign(alpha.size(), kGuardByte);
            RleCarry carry;
            const auto bytes = static_cast<std::int32_t>(row.data.size());
            const std::int32_t taken = kerva_test::DrawRow(
                static_cast<std::uint8_t>(format.imageType + coding.typeOffset), format.depth, row.data.data(), bytes,
                pixelRow.data(), alphaRow.data(), n, ThePalette().data(), kMapFirst,
                reverse ? kDescriptorRightToLeft : kDescriptorForward, coding.typeOffset != 0 ? &carry : nullptr);
            if (coding.typeOffset != 0) {
              EXPECT_EQ(taken, bytes);
            }
            EXPECT_EQ(pixelRow.Bytes(), pixels);
            EXPECT_EQ(alphaRow.Bytes(), alpha);
            EXPECT_TRUE(pixelRow.GuardsIntact());
            EXPECT_TRUE(alphaRow.GuardsIntact());
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace kerva
