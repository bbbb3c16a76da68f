// Writes Targa files in memory from a picture given as top-down rows of stored pixel values:
// every image type (1, 2, 3, 9, 10, 11; the pixels of any other type stored as an uncompressed
// type's, as the format table has no packets for it), any pixel depth and colour-map entry size, image ID,
// either pixel order and row order, run-length packets within rows or across them, and an
// optional extension area with footer. For fixtures, samples and benchmark pictures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tga/extension.h"
#include "tga/format.h"
#include "tga/header.h"
#include "tga/packet.h"

namespace tgawriter {

// Header field offsets, for tests that patch a header after writing it.
inline constexpr std::size_t kHeaderBytes = tga::kHeaderBytes;
inline constexpr std::size_t kOffsetIdLength = offsetof(tga::Header, idLength);
inline constexpr std::size_t kOffsetColourMapType = offsetof(tga::Header, colourMapType);
inline constexpr std::size_t kOffsetImageType = offsetof(tga::Header, imageType);
inline constexpr std::size_t kOffsetMapFirst = offsetof(tga::Header, mapFirst);
inline constexpr std::size_t kOffsetMapLength = offsetof(tga::Header, mapLength);
inline constexpr std::size_t kOffsetMapEntrySize = offsetof(tga::Header, mapEntrySize);
inline constexpr std::size_t kOffsetXOrigin = offsetof(tga::Header, xOrigin);
inline constexpr std::size_t kOffsetYOrigin = offsetof(tga::Header, yOrigin);
inline constexpr std::size_t kOffsetWidth = offsetof(tga::Header, width);
inline constexpr std::size_t kOffsetHeight = offsetof(tga::Header, height);
inline constexpr std::size_t kOffsetPixelDepth = offsetof(tga::Header, pixelDepth);
inline constexpr std::size_t kOffsetDescriptor = offsetof(tga::Header, descriptor);

inline constexpr std::size_t kExtensionBytes = tga::kExtensionBytes;
inline constexpr std::size_t kFooterBytes = tga::kFooterBytes;
inline constexpr int kMaxPacketPixels = tga::kPacketMaxPixels;

// A picture, row 0 at the top, pixels left to right. A value is written as its low
// (depth + 7) / 8 bytes, little-endian: a colour index or grey level for 8 bits, the 16-bit word
// for 15 and 16 bits, 0xRRGGBB for 24 bits, 0xAARRGGBB for 32 bits (stored B, G, R, A).
struct Picture {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint32_t> pixels;  // width * height

  static Picture Filled(std::uint16_t width, std::uint16_t height, std::uint32_t value);
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

constexpr std::uint32_t Bgra(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 0) {
  return std::uint32_t{a} << 24 | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}
// A 15- or 16-bit pixel or map entry from 5-bit components; attribute sets bit 15.
constexpr std::uint32_t Rgb555(std::uint8_t r5, std::uint8_t g5, std::uint8_t b5, bool attribute = false) {
  return (attribute ? 0x8000u : 0u) | std::uint32_t{r5 & 31u} << 10 | std::uint32_t{g5 & 31u} << 5 | (b5 & 31u);
}

enum class Packets : std::uint8_t {
  kMixed,    // runs of two or more as run packets, the rest as raw packets
  kRawOnly,  // raw packets only
  kRunOnly,  // run packets only, single pixels as runs of one
};

// The TGA 2.0 extension area. Strings are cut to fit their fields (40 characters, comments 323).
struct Extension {
  std::string author;
  std::string comments;
  std::array<std::uint16_t, 6> stamp{};  // month, day, year, hour, minute, second
  std::string jobName;
  std::array<std::uint16_t, 3> jobTime{};  // hours, minutes, seconds
  std::string software;
  std::uint16_t softwareVersion = 0;  // times 100
  char versionLetter = ' ';
  std::uint32_t keyColour = 0;
  std::uint16_t aspectNumerator = 0;
  std::uint16_t aspectDenominator = 0;
  std::uint16_t gammaNumerator = 0;
  std::uint16_t gammaDenominator = 0;
  std::uint8_t attributesType = 0;
};

struct Options {
  std::uint8_t imageType = 2;
  std::uint8_t pixelDepth = 24;
  bool rightToLeft = false;             // descriptor bit 4
  bool topFirst = false;                // descriptor bit 5
  std::uint8_t alphaBits = 0;           // descriptor bits 0 to 3
  std::vector<std::uint8_t> imageId{};  // at most 255 bytes are kept
  // Written as 1 when a map is stored, else 0, unless given.
  std::optional<std::uint8_t> colourMapType{};
  std::uint16_t mapFirst = 0;
  // Bits per entry; 24 when a map is stored, else 0, unless given.
  std::optional<std::uint8_t> mapEntrySize{};
  std::vector<std::uint32_t> colourMap{};  // stored as given; the header's mapLength is its size
  std::uint16_t xOrigin = 0;
  std::uint16_t yOrigin = 0;
  // Run-length types only.
  Packets packets = Packets::kMixed;
  bool packetsAcrossRows = false;
  // A footer alone (extension offset 0), or an extension area and a footer that points to it.
  bool footer = false;
  std::optional<Extension> extension{};
};

// Where the parts of a written file start.
struct Layout {
  std::size_t mapOffset = 0;
  std::size_t dataOffset = 0;
  std::size_t dataEnd = 0;
  std::size_t extensionOffset = 0;  // 0 when there is none
  std::size_t footerOffset = 0;     // 0 when there is none
};

[[nodiscard]] std::size_t PixelBytes(std::uint8_t pixelDepth);

// The whole file. A picture whose pixel count differs from width * height is written with its
// pixels cut or padded with 0.
[[nodiscard]] std::vector<std::uint8_t> EncodeTga(const Picture& picture, const Options& options,
                                                  Layout* layout = nullptr);

// The first length bytes of a file (all of it when it is shorter).
[[nodiscard]] std::vector<std::uint8_t> CutShort(std::span<const std::uint8_t> file, std::size_t length);
void PutLe16(std::vector<std::uint8_t>& file, std::size_t offset, std::uint16_t value);
[[nodiscard]] bool WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tgawriter
