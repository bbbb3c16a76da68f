// Strip pixels as a test expects them: the formats a Targa file can hold, a palette whose entries
// all differ, and the strip pixel each stored value must become, one pixel at a time.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>

#include "targa/targa_records.h"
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
