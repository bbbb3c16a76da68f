// Every converter and decoder against a plain per-pixel model, for row widths around the sizes
// that the wide stores and vector kernels step by, in both directions, with guard bytes around the
// destination rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

struct Bgra {
  std::uint8_t b, g, r, a;
};

// A guarded row: the bytes before and after it must stay as they were.
struct GuardedRow {
  explicit GuardedRow(std::size_t bytes) : storage(bytes + 2 * kGuard, kGuardByte), size(bytes) {}
  std::uint8_t* data() { return storage.data() + kGuard; }
  std::vector<std::uint8_t> Bytes() const { return {storage.begin() + kGuard, storage.begin() + kGuard + size}; }
  bool GuardsIntact() const {
    for (std::size_t i = 0; i < kGuard; ++i)
      if (storage[i] != kGuardByte || storage[kGuard + size + i] != kGuardByte) return false;
    return true;
  }
  std::vector<std::uint8_t> storage;
  std::size_t size;
};

// File pixels with no two neighbours alike, so a misplaced byte shows.
std::vector<std::uint8_t> FileBytes(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + seed * 11 + (i >> 3));
  return bytes;
}

std::vector<PaletteEntry> Palette() {
  std::vector<PaletteEntry> palette(kPaletteEntries);
  for (int i = 0; i < kPaletteEntries; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7),
                  0};
  return palette;
}

struct Format {
  const char* name;
  std::uint8_t imageType;  // the uncompressed type; + 8 for run-length
  std::uint16_t depth;
  int bytes;  // file bytes a pixel
  bool alpha;
  std::function<Bgra(const std::uint8_t*)> model;
};

constexpr std::uint16_t kMapFirst = 3;

const std::vector<PaletteEntry>& ThePalette() {
  static const std::vector<PaletteEntry> palette = Palette();
  return palette;
}

Bgra MappedModel(const std::uint8_t* p) {
  const PaletteEntry& e = ThePalette()[static_cast<std::uint8_t>(p[0] - kMapFirst)];
  return {e.blue, e.green, e.red, 0};
}
Bgra True16Model(const std::uint8_t* p) {
  const int w = p[0] | p[1] << 8;
  return {static_cast<std::uint8_t>((w & 0x1F) * 8), static_cast<std::uint8_t>((w >> 5 & 0x1F) * 8),
          static_cast<std::uint8_t>((w >> 10 & 0x1F) * 8), 0};
}
Bgra True24Model(const std::uint8_t* p) { return {p[0], p[1], p[2], 0}; }
Bgra True32Model(const std::uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }
Bgra Grey8Model(const std::uint8_t* p) { return {p[0], p[0], p[0], 0}; }

const Format kFormats[] = {
    {"mapped8", 1, 8, 1, false, MappedModel}, {"true16", 2, 16, 2, false, True16Model},
    {"true24", 2, 24, 3, false, True24Model}, {"true32", 2, 32, 4, true, True32Model},
    {"grey8", 3, 8, 1, false, Grey8Model},
};

// What a row of n file pixels must give: pixel i of the file at position i, or n - 1 - i.
void Model(const Format& format, const std::vector<std::uint8_t>& file, int n, bool reverse,
           std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& alpha) {
  pixels.assign(static_cast<std::size_t>(3 * n), 0);
  alpha.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const Bgra p = format.model(file.data() + format.bytes * i);
    const int at = reverse ? n - 1 - i : i;
    pixels[3 * at] = p.b;
    pixels[3 * at + 1] = p.g;
    pixels[3 * at + 2] = p.r;
    alpha[at] = p.a;
  }
}

void Convert(const Format& format, const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, int n,
             std::uint16_t descriptor) {
  (void)kerva_test::DrawRow(format.imageType, format.depth, source, n * format.bytes, pixelRow, alphaRow, n,
                            ThePalette().data(), kMapFirst, descriptor);
}

std::int32_t Decode(const Format& format, const std::uint8_t* source, std::int32_t bytes, std::uint8_t* pixelRow,
                    std::uint8_t* alphaRow, int n, std::uint16_t descriptor) {
  RleCarry carry;
  return kerva_test::DrawRow(static_cast<std::uint8_t>(format.imageType + 8), format.depth, source, bytes, pixelRow,
                             alphaRow, n, ThePalette().data(), kMapFirst, descriptor, &carry);
}

TEST(RowWidths, ConvertersMatchThePixelModel) {
  kerva_test::ForEachRowKernels([&] {
    for (const Format& format : kFormats) {
      for (const int n : kWidths) {
        for (const bool reverse : {false, true}) {
          SCOPED_TRACE(::testing::Message()
                       << format.name << ", " << n << " pixels" << (reverse ? ", right to left" : ""));
          const std::vector<std::uint8_t> file =
              FileBytes(static_cast<std::size_t>(format.bytes * n), static_cast<std::uint8_t>(n));
          std::vector<std::uint8_t> pixels;
          std::vector<std::uint8_t> alpha;
          Model(format, file, n, reverse, pixels, alpha);
          GuardedRow pixelRow(pixels.size());
          GuardedRow alphaRow(alpha.size());
          if (!format.alpha) alpha.assign(alpha.size(), kGuardByte);
          Convert(format, file.data(), pixelRow.data(), alphaRow.data(), n,
                  reverse ? kDescriptorRightToLeft : kDescriptorForward);
          EXPECT_EQ(pixelRow.Bytes(), pixels);
          EXPECT_EQ(alphaRow.Bytes(), alpha);
          EXPECT_TRUE(pixelRow.GuardsIntact());
          EXPECT_TRUE(alphaRow.GuardsIntact());
        }
      }
    }
  });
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

TEST(RowWidths, DecodersMatchThePixelModel) {
  kerva_test::ForEachRowKernels([&] {
    for (const Format& format : kFormats) {
      for (const int n : kWidths) {
        for (const bool reverse : {false, true}) {
          SCOPED_TRACE(::testing::Message()
                       << format.name << ", " << n << " pixels" << (reverse ? ", right to left" : ""));
          const std::vector<std::uint8_t> pixels =
              FileBytes(static_cast<std::size_t>(format.bytes * n), static_cast<std::uint8_t>(n + 1));
          std::vector<std::uint8_t> expanded;
          const std::vector<std::uint8_t> encoded = Encode(format, pixels, n, expanded);
          std::vector<std::uint8_t> wantPixels;
          std::vector<std::uint8_t> wantAlpha;
          Model(format, expanded, n, reverse, wantPixels, wantAlpha);
          GuardedRow pixelRow(wantPixels.size());
          GuardedRow alphaRow(wantAlpha.size());
          if (!format.alpha) wantAlpha.assign(wantAlpha.size(), kGuardByte);
          const std::int32_t taken =
              Decode(format, encoded.data(), static_cast<std::int32_t>(encoded.size()), pixelRow.data(),
                     alphaRow.data(), n, reverse ? kDescriptorRightToLeft : kDescriptorForward);
          EXPECT_EQ(taken, static_cast<std::int32_t>(encoded.size()));
          EXPECT_EQ(pixelRow.Bytes(), wantPixels);
          EXPECT_EQ(alphaRow.Bytes(), wantAlpha);
          EXPECT_TRUE(pixelRow.GuardsIntact());
          EXPECT_TRUE(alphaRow.GuardsIntact());
        }
      }
    }
  });
}

}  // namespace
}  // namespace kerva
