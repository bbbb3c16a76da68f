// Strip pixels as a test expects them: the formats a Targa file can hold, a palette whose entries
// all differ, and the strip pixel each stored value must become, one pixel at a time.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "targa/targa_records.h"
#include "tga/format.h"
#include "tgawriter/tga_writer.h"

namespace kerva_test {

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

// The formats the tests draw: each uncompressed row of the format table at its highest depth (its
// run-length twin is the same pixels in packets), with the model of its pixels.
struct FormatInfo {
  const char* name;  // for test names
  Format format;
  std::uint8_t imageType;  // the uncompressed type; with tga::kTypeRunLengthBit for run-length
  std::uint8_t depth;
  std::int32_t bytes;  // bytes a file pixel
  std::uint32_t valueMask;
  bool alpha;
};

namespace detail {
// The model of a row of the table; a new layout needs its model here and in ExpectedPixel.
constexpr FormatInfo InfoOf(const tga::Format& row) {
  const std::uint32_t mask = row.pixelBytes >= 4 ? 0xFFFFFFFF : (1u << (8 * row.pixelBytes)) - 1;
  const auto info = [&](const char* name, Format format) {
    return FormatInfo{name, format, row.imageType, row.maxDepth, row.pixelBytes, mask, row.alphaBits != 0};
  };
  switch (row.layout) {
    case tga::PixelLayout::kIndex8:
      return info("Mapped8", Format::kMapped8);
    case tga::PixelLayout::kIndex16:
      return info("Mapped16", Format::kMapped16);
    case tga::PixelLayout::kWord555:
      return row.maxDepth == 15 ? info("True15", Format::kTrue15) : info("True16", Format::kTrue16);
    case tga::PixelLayout::kBgr24:
      return info("True24", Format::kTrue24);
    case tga::PixelLayout::kBgra32:
      return info("True32", Format::kTrue32);
    case tga::PixelLayout::kGrey8:
      return info("Grey8", Format::kGrey8);
    case tga::PixelLayout::kGreyAlpha16:
      return info("Grey16", Format::kGrey16);
  }
  return {};
}
constexpr std::size_t kStoredRows = [] {
  std::size_t n = 0;
  for (const tga::Format& row : tga::kFormats) n += row.runLength ? 0 : 1;
  return n;
}();
}  // namespace detail

inline constexpr std::array<FormatInfo, detail::kStoredRows> kFormats = [] {
  std::array<FormatInfo, detail::kStoredRows> formats{};
  std::size_t n = 0;
  for (const tga::Format& row : tga::kFormats)
    if (!row.runLength) formats[n++] = detail::InfoOf(row);
  return formats;
}();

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
