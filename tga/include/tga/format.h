// The Targa pixel formats this system reads, as one table keyed by image type and pixel depth:
// how a file pixel is laid out, how many bytes it takes, whether rows are run-length packets,
// whether pixels are colour indexes or grey levels, and how many of its bits are alpha. Every
// layer reads these facts here; a new format is a row here and its converter.
#pragma once

#include <cstdint>
#include <span>

#include "tga/header.h"

namespace tga {

// How the bytes of one file pixel are laid out.
enum class PixelLayout : std::uint8_t {
  kIndex8,       // one byte: a colour-map index
  kIndex16,      // little-endian word: a colour-map index
  kWord555,      // little-endian word x RRRRR GGGGG BBBBB; the top bit is not read
  kBgr24,        // blue, green, red
  kBgra32,       // blue, green, red, alpha
  kGrey8,        // one byte: the grey level
  kGreyAlpha16,  // the grey level, then alpha
};

struct Format {
  std::uint8_t imageType;
  std::uint8_t minDepth;  // the pixel depths, in bits, that the row covers
  std::uint8_t maxDepth;
  PixelLayout layout;
  std::int32_t pixelBytes;  // bytes one file pixel takes
  bool runLength;           // rows are run-length packets
  bool colourMapped;        // pixels are indexes into the file's colour map
  bool grey;                // pixels are grey levels
  std::uint8_t alphaBits;   // bits of a pixel that are alpha
  const char* name;
};

// Colour-mapped and grey pixels of 1 to 8 bits take one byte; a 16-bit one is an index or grey
// with alpha. 15-bit true colour is 16-bit true colour with bit 15 unused. Any other depth of an
// accepted type is a picture of that type that nothing shows: it draws black.
// clang-format off
inline constexpr Format kFormats[] = {
    // image type, depths from and to, layout, bytes a pixel, run-length, colour-mapped, grey, alpha bits, name
    {kTypeMapped,        1,  8,  PixelLayout::kIndex8,      1,    false, true,  false, 0,    "colour-mapped, 8-bit index"},
    {kTypeMapped,        16, 16, PixelLayout::kIndex16,     2,    false, true,  false, 0,    "colour-mapped, 16-bit index"},
    {kTypeTrueColour,    15, 15, PixelLayout::kWord555,     2,    false, false, false, 0,    "15-bit true colour"},
    {kTypeTrueColour,    16, 16, PixelLayout::kWord555,     2,    false, false, false, 0,    "16-bit true colour"},
    {kTypeTrueColour,    24, 24, PixelLayout::kBgr24,       3,    false, false, false, 0,    "24-bit true colour"},
    {kTypeTrueColour,    32, 32, PixelLayout::kBgra32,      4,    false, false, false, 8,    "32-bit true colour"},
    {kTypeGrey,          1,  8,  PixelLayout::kGrey8,       1,    false, false, true,  0,    "8-bit grey"},
    {kTypeGrey,          16, 16, PixelLayout::kGreyAlpha16, 2,    false, false, true,  8,    "16-bit grey with alpha"},
    {kTypeRleMapped,     1,  8,  PixelLayout::kIndex8,      1,    true,  true,  false, 0,    "run-length colour-mapped, 8-bit index"},
    {kTypeRleMapped,     16, 16, PixelLayout::kIndex16,     2,    true,  true,  false, 0,    "run-length colour-mapped, 16-bit index"},
    {kTypeRleTrueColour, 15, 15, PixelLayout::kWord555,     2,    true,  false, false, 0,    "run-length 15-bit true colour"},
    {kTypeRleTrueColour, 16, 16, PixelLayout::kWord555,     2,    true,  false, false, 0,    "run-length 16-bit true colour"},
    {kTypeRleTrueColour, 24, 24, PixelLayout::kBgr24,       3,    true,  false, false, 0,    "run-length 24-bit true colour"},
    {kTypeRleTrueColour, 32, 32, PixelLayout::kBgra32,      4,    true,  false, false, 8,    "run-length 32-bit true colour"},
    {kTypeRleGrey,       1,  8,  PixelLayout::kGrey8,       1,    true,  false, true,  0,    "run-length 8-bit grey"},
    {kTypeRleGrey,       16, 16, PixelLayout::kGreyAlpha16, 2,    true,  false, true,  8,    "run-length 16-bit grey with alpha"},
};
// clang-format on

[[nodiscard]] constexpr std::span<const Format> Formats() { return kFormats; }

// The row of a type and depth; null for a type or depth that no row covers.
[[nodiscard]] constexpr const Format* FindFormat(std::uint8_t imageType, std::uint16_t pixelDepth) {
  for (const Format& format : kFormats)
    if (format.imageType == imageType && pixelDepth >= format.minDepth && pixelDepth <= format.maxDepth) return &format;
  return nullptr;
}

// The first row of a type; null for a type that this system does not read.
[[nodiscard]] constexpr const Format* FirstFormatOf(std::uint8_t imageType) {
  for (const Format& format : kFormats)
    if (format.imageType == imageType) return &format;
  return nullptr;
}

// The bytes and alpha bits of a layout, the same in every row that has it.
[[nodiscard]] constexpr std::int32_t LayoutBytes(PixelLayout layout) {
  for (const Format& format : kFormats)
    if (format.layout == layout) return format.pixelBytes;
  return 0;
}
[[nodiscard]] constexpr std::uint8_t LayoutAlphaBits(PixelLayout layout) {
  for (const Format& format : kFormats)
    if (format.layout == layout) return format.alphaBits;
  return 0;
}

// The image types the header checks accept: those with a row. Every row of a type agrees on
// run-length, colour-mapped and grey, so the first row answers for the type.
[[nodiscard]] constexpr bool IsImageType(std::uint8_t imageType) { return FirstFormatOf(imageType) != nullptr; }
[[nodiscard]] constexpr bool IsRunLengthType(std::uint8_t imageType) {
  const Format* format = FirstFormatOf(imageType);
  return format != nullptr && format->runLength;
}
[[nodiscard]] constexpr bool IsColourMappedType(std::uint8_t imageType) {
  const Format* format = FirstFormatOf(imageType);
  return format != nullptr && format->colourMapped;
}
[[nodiscard]] constexpr bool IsGreyType(std::uint8_t imageType) {
  const Format* format = FirstFormatOf(imageType);
  return format != nullptr && format->grey;
}

// "uncompressed true colour", "run-length grey", ...; "unknown" for a type without a row.
[[nodiscard]] constexpr const char* ImageTypeName(std::uint8_t imageType) {
  const Format* format = FirstFormatOf(imageType);
  if (format == nullptr) return "unknown";
  constexpr const char* kNames[2][3] = {
      {"uncompressed colour-mapped", "uncompressed true colour", "uncompressed grey"},
      {"run-length colour-mapped", "run-length true colour", "run-length grey"},
  };
  return kNames[format->runLength ? 1 : 0][format->colourMapped ? 0 : format->grey ? 2 : 1];
}

// A 5-bit colour field (of a 15- or 16-bit pixel or colour-map entry) widened to 8 bits: v x 8.
inline constexpr std::uint32_t kFiveBitScale = 8;
[[nodiscard]] constexpr std::uint8_t WidenFiveBits(std::uint32_t field) {
  return static_cast<std::uint8_t>((field & 0x1F) * kFiveBitScale);
}

namespace detail {
constexpr bool RowsAgreeWithTheirTypes() {
  for (const Format& format : kFormats) {
    const Format& first = *FirstFormatOf(format.imageType);
    if (format.runLength != first.runLength || format.colourMapped != first.colourMapped || format.grey != first.grey ||
        format.minDepth > format.maxDepth)
      return false;
    // The run-length types are the uncompressed ones with the run-length bit set.
    if (format.runLength != ((format.imageType & kTypeRunLengthBit) != 0)) return false;
    for (std::uint16_t depth = format.minDepth; depth <= format.maxDepth; ++depth)
      if (BytesOfDepth(depth) != format.pixelBytes || FindFormat(format.imageType, depth) != &format) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::RowsAgreeWithTheirTypes(),
              "rows of one type agree on its kind, depths do not overlap, and bytes follow the depth");

}  // namespace tga
