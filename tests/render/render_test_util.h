// Helpers shared by the frame rendering tests: destination rows with guard bytes, the pixel formats
// that a Targa file can hold with the strip pixel each value must become, and test pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel_sets.h"
#include "render/kernels.h"
#include "render/rows.h"
#include "targa/targa_records.h"
#include "tgawriter/tga_writer.h"

namespace kerva_test {

// One row through the dispatch entry of a type and depth: width pixels from sourceBytes of data
// (uncompressed rows take width x bytes a pixel). The result is the entry's.
inline std::int32_t DrawRow(std::uint8_t imageType, std::uint16_t depth, const std::uint8_t* source,
                            std::int32_t sourceBytes, std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                            std::int32_t width, const kerva::PaletteEntry* palette, std::uint16_t mapFirst,
                            std::uint16_t descriptor, kerva::RleCarry* carry = nullptr) {
  kerva::RowArgs args;
  args.source = source;
  args.sourceBytes = sourceBytes;
  args.pixelRow = pixelRow;
  args.alphaRow = alphaRow;
  args.width = width;
  args.fileRowBytes = width * kerva::FilePixelBytes(depth);
  args.palette = palette;
  args.mapFirst = mapFirst;
  args.descriptor = descriptor;
  args.carry = carry;
  return kerva::SelectRow(imageType, depth).proc(args);
}

// The body once with each row kernel set this processor can run.
template <class Body>
void ForEachRowKernels(Body&& body) {
  ForEachKernelSet(kerva::AvailableRowKernels(), kerva::RowKernelsInUse(), kerva::UseRowKernels, body);
}

struct Bgra {
  std::uint8_t b = 0;
  std::uint8_t g = 0;
  std::uint8_t r = 0;
  std::uint8_t a = 0;
  bool operator==(const Bgra&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Bgra& p) {
  return out << '(' << int{p.b} << ',' << int{p.g} << ',' << int{p.r} << ';' << int{p.a} << ')';
}

// A destination pixel row and alpha row of width pixels with guard bytes on both sides. The rows
// start out holding kUnwritten so that a test sees every byte that was written.
class GuardedRow {
 public:
  static constexpr std::size_t kGuardBytes = 32;
  static constexpr std::uint8_t kGuard = 0xA5;
  static constexpr std::uint8_t kUnwritten = 0xCD;

  explicit GuardedRow(std::int32_t width)
      : width_(static_cast<std::size_t>(std::max(width, 0))),
        pixels_(2 * kGuardBytes + 3 * width_, kGuard),
        alpha_(2 * kGuardBytes + width_, kGuard) {
    std::fill_n(pixels_.begin() + kGuardBytes, 3 * width_, kUnwritten);
    std::fill_n(alpha_.begin() + kGuardBytes, width_, kUnwritten);
  }

  std::uint8_t* pixels() { return pixels_.data() + kGuardBytes; }
  std::uint8_t* alpha() { return alpha_.data() + kGuardBytes; }

  std::vector<std::uint8_t> PixelBytes() const {
    return {pixels_.begin() + kGuardBytes, pixels_.begin() + static_cast<std::ptrdiff_t>(kGuardBytes + 3 * width_)};
  }
  std::vector<std::uint8_t> AlphaBytes() const {
    return {alpha_.begin() + kGuardBytes, alpha_.begin() + static_cast<std::ptrdiff_t>(kGuardBytes + width_)};
  }
  std::vector<Bgra> Pixels() const {
    std::vector<Bgra> out(width_);
    for (std::size_t i = 0; i < width_; ++i)
      out[i] = {pixels_[kGuardBytes + 3 * i], pixels_[kGuardBytes + 3 * i + 1], pixels_[kGuardBytes + 3 * i + 2],
                alpha_[kGuardBytes + i]};
    return out;
  }

  ::testing::AssertionResult GuardsIntact() const {
    auto intact = [](const std::vector<std::uint8_t>& bytes, std::size_t inner) {
      for (std::size_t i = 0; i < kGuardBytes; ++i)
        if (bytes[i] != kGuard || bytes[kGuardBytes + inner + i] != kGuard) return false;
      return true;
    };
    if (!intact(pixels_, 3 * width_)) return ::testing::AssertionFailure() << "a byte beside the pixel row was written";
    if (!intact(alpha_, width_)) return ::testing::AssertionFailure() << "a byte beside the alpha row was written";
    return ::testing::AssertionSuccess();
  }

 private:
  std::size_t width_;
  std::vector<std::uint8_t> pixels_;
  std::vector<std::uint8_t> alpha_;
};

// Two pictures of width pixels a row, compared whole; a difference names the first pixel that
// differs and how many do.
inline ::testing::AssertionResult SamePixels(const std::vector<Bgra>& actual, const std::vector<Bgra>& expected,
                                             int width) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << actual.size() << " pixels, expected " << expected.size();
  std::size_t differ = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    if (differ++ == 0) first = i;
  }
  if (differ == 0) return ::testing::AssertionSuccess();
  const auto w = static_cast<std::size_t>(std::max(width, 1));
  return ::testing::AssertionFailure() << differ << " of " << actual.size() << " pixels differ; first at (" << first % w
                                       << ", " << first / w << "): " << actual[first] << ", expected "
                                       << expected[first];
}

// A palette whose entries all differ, with spare bytes that must never be copied.
inline std::array<kerva::PaletteEntry, kerva::kPaletteEntries> TestPalette() {
  std::array<kerva::PaletteEntry, kerva::kPaletteEntries> palette{};
  for (int k = 0; k < kerva::kPaletteEntries; ++k)
    palette[k] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k),
                  static_cast<std::uint8_t>(k * 7 + 3), 0x5A};
  return palette;
}

// How a stored pixel value (as tgawriter takes it) of each format must come out on the strip.
enum class Format { kMapped8, kMapped16, kTrue15, kTrue16, kTrue24, kTrue32, kGrey8, kGrey16 };

struct FormatInfo {
  const char* name;
  Format format;
  std::uint8_t imageType;  // the uncompressed type; + 8 for run-length
  std::uint8_t depth;
  std::uint32_t valueMask;
  bool alpha;
};

inline constexpr std::array<FormatInfo, 8> kFormats = {{
    {"Mapped8", Format::kMapped8, 1, 8, 0xFF, false},
    {"Mapped16", Format::kMapped16, 1, 16, 0xFFFF, false},
    {"True15", Format::kTrue15, 2, 15, 0xFFFF, false},
    {"True16", Format::kTrue16, 2, 16, 0xFFFF, false},
    {"True24", Format::kTrue24, 2, 24, 0xFFFFFF, false},
    {"True32", Format::kTrue32, 2, 32, 0xFFFFFFFF, true},
    {"Grey8", Format::kGrey8, 3, 8, 0xFF, false},
    {"Grey16", Format::kGrey16, 3, 16, 0xFFFF, true},
}};

inline void PrintTo(const FormatInfo& info, std::ostream* out) { *out << info.name; }

inline Bgra Word555(std::uint32_t w) {
  return {static_cast<std::uint8_t>((w & 31) * 8), static_cast<std::uint8_t>((w >> 5 & 31) * 8),
          static_cast<std::uint8_t>((w >> 10 & 31) * 8), 0};
}

// The strip pixel of value v. palette[k] is the colour of index mapFirst + k.
inline Bgra ExpectedPixel(Format format, std::uint32_t v, const kerva::PaletteEntry* palette, std::uint16_t mapFirst) {
  auto entry = [&](std::int32_t k) {
    const kerva::PaletteEntry& e = palette[k];
    return Bgra{e.blue, e.green, e.red, 0};
  };
  switch (format) {
    case Format::kMapped8:
      return entry(static_cast<std::uint8_t>(v - mapFirst));
    case Format::kMapped16: {
      const std::int32_t k = static_cast<std::int32_t>(v & 0xFFFF) - mapFirst;
      return k >= 0 && k < 256 ? entry(k) : Bgra{};
    }
    case Format::kTrue15:
    case Format::kTrue16:
      return Word555(v);
    case Format::kTrue24:
      return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16), 0};
    case Format::kTrue32:
      return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
              static_cast<std::uint8_t>(v >> 24)};
    case Format::kGrey8:
      return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), 0};
    case Format::kGrey16:
      return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v),
              static_cast<std::uint8_t>(v >> 8)};
  }
  return {};
}

// A picture of runs (for run packets) and stretches of noise (for raw packets): values base + a
// random number masked by mask.
inline tgawriter::Picture TestPicture(std::uint16_t width, std::uint16_t height, std::uint32_t mask,
                                      std::uint32_t base = 0, std::uint32_t seed = 7) {
  tgawriter::Picture picture = tgawriter::Picture::Filled(width, height, 0);
  std::uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  std::uint32_t value = base + (next() & mask);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    // Mostly runs of the same value, now and then a run of fresh values.
    const std::uint32_t roll = next() >> 24;
    if (roll < 40 || (roll < 120 && i % 37 < 5)) value = base + ((next() ^ next() << 13) & mask);
    picture.pixels[i] = value;
  }
  return picture;
}

}  // namespace kerva_test
