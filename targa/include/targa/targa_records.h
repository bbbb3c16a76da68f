// The plug-in's image record kept by the host, its colour palette, and the header checks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"
#include "tga/format.h"
#include "tga/header.h"
#include "win16/endian.h"
#include "win16/win16.h"

namespace kerva {

using win16::le16;
using win16::le32;

// The Targa header and its constants, as this layer names them.
using TargaHeader = tga::Header;
using tga::IsColourMappedType;
using tga::kColourMapIncluded;
using tga::kDescriptorRightToLeft;
using tga::kDescriptorTopFirst;
using tga::kTypeGrey;
using tga::kTypeMapped;
using tga::kTypeRleGrey;
using tga::kTypeRleMapped;
using tga::kTypeRleTrueColour;
using tga::kTypeTrueColour;

struct PaletteEntry {
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
  std::uint8_t spare;  // never written
};
static_assert(sizeof(PaletteEntry) == 4);
static_assert(offsetof(PaletteEntry, green) == 1);
static_assert(offsetof(PaletteEntry, red) == 2);
static_assert(offsetof(PaletteEntry, spare) == 3);

inline constexpr int kPaletteEntries = 256;

// The plug-in's record of one imported file, in a host block of 1052 bytes. palette[k] is the
// colour of index mapFirst + k.
struct TargaImage {
  win16::RECT bounds;                     // 0: 0, 0, width, height
  le32 dataOffset;                        // 8: file offset of the pixel data
  std::uint8_t reserved[8];               // 12
  le16 pixelDepth;                        // 20
  std::uint8_t descriptor;                // 22
  std::uint8_t imageType;                 // 23
  le16 mapLength;                         // 24
  le16 mapFirst;                          // 26
  PaletteEntry palette[kPaletteEntries];  // 28
};
inline constexpr std::uint32_t kTargaImageBytes = 1052;
static_assert(sizeof(TargaImage) == kTargaImageBytes);
static_assert(offsetof(TargaImage, bounds) == 0);
static_assert(offsetof(TargaImage, dataOffset) == 8);
static_assert(offsetof(TargaImage, reserved) == 12);
static_assert(offsetof(TargaImage, pixelDepth) == 20);
static_assert(offsetof(TargaImage, descriptor) == 22);
static_assert(offsetof(TargaImage, imageType) == 23);
static_assert(offsetof(TargaImage, mapLength) == 24);
static_assert(offsetof(TargaImage, mapFirst) == 26);
static_assert(offsetof(TargaImage, palette) == 28);

// Header acceptance, in this order: all 18 bytes read, a known image type, width and height
// (unsigned) at most 2048. Each caller turns a refusal into its own result code.
enum class HeaderCheck : std::uint8_t {
  kAccepted,
  kShort,
  kBadType,
  kTooLarge,
};

// Type and size rules on a header that was read in full.
[[nodiscard]] HeaderCheck CheckTargaHeader(const TargaHeader& header);
// Reads 18 bytes from the file's current position and applies all three rules.
[[nodiscard]] HeaderCheck ReadTargaHeader(win16::HFILE file, TargaHeader& header);

// Builds the record from an accepted header: bounds, pixelDepth, dataOffset, colour map (types 1
// and 9, which moves the file position), descriptor, imageType. image is reached afresh after
// every host call.
void FillTargaImage(host::HostHandle image, win16::HFILE file, const TargaHeader& header);
// For types 1 and 9: mapLength and mapFirst copied, dataOffset past the whole stored map, the first
// 256 entries of 8-, 15-, 16-, 24- or 32-bit size converted into the palette. Entries whose bytes
// cannot be read become black; without a read buffer from the host the palette is left as it was.
void LoadColourMap(host::HostHandle image, win16::HFILE file, const TargaHeader& header);

}  // namespace kerva
