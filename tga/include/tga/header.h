// The 18 bytes that open every Targa file, the image type codes and the descriptor bits. What each
// type and depth holds is the format table (tga/format.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win16/endian.h"

namespace tga {

using win16::le16;
using win16::le32;

inline constexpr std::uint8_t kTypeMapped = 1;
inline constexpr std::uint8_t kTypeTrueColour = 2;
inline constexpr std::uint8_t kTypeGrey = 3;
inline constexpr std::uint8_t kTypeRleMapped = 9;
inline constexpr std::uint8_t kTypeRleTrueColour = 10;
inline constexpr std::uint8_t kTypeRleGrey = 11;
// The run-length types are the uncompressed ones with this bit set.
inline constexpr std::uint8_t kTypeRunLengthBit = 0x08;

// colourMapType: 1 when the file includes a colour map.
inline constexpr std::uint8_t kColourMapIncluded = 1;

// Descriptor: bits 0-3 the alpha bits of a pixel, bit 4 set when the pixels of a row run right to
// left, bit 5 set when the top row comes first (origin at the top left; clear: bottom-up).
inline constexpr std::uint8_t kDescriptorAlphaBits = 0x0F;
inline constexpr std::uint8_t kDescriptorRightToLeft = 0x10;
inline constexpr std::uint8_t kDescriptorTopFirst = 0x20;

// The descriptor's bits, for a descriptor byte wherever it is kept (the header, the plug-in's image
// record, a row's arguments).
[[nodiscard]] constexpr bool TopFirst(std::uint16_t descriptor) { return (descriptor & kDescriptorTopFirst) != 0; }
[[nodiscard]] constexpr bool RightToLeft(std::uint16_t descriptor) {
  return (descriptor & kDescriptorRightToLeft) != 0;
}
[[nodiscard]] constexpr std::uint8_t AlphaBits(std::uint16_t descriptor) {
  return static_cast<std::uint8_t>(descriptor & kDescriptorAlphaBits);
}
// A descriptor byte from its parts; alpha bits beyond 15 keep their low 4 bits.
[[nodiscard]] constexpr std::uint8_t MakeDescriptor(std::uint8_t alphaBits, bool rightToLeft, bool topFirst) {
  return static_cast<std::uint8_t>((alphaBits & kDescriptorAlphaBits) | (rightToLeft ? kDescriptorRightToLeft : 0) |
                                   (topFirst ? kDescriptorTopFirst : 0));
}

struct Header {
  std::uint8_t idLength;       // 0
  std::uint8_t colourMapType;  // 1
  std::uint8_t imageType;      // 2
  le16 mapFirst;               // 3
  le16 mapLength;              // 5
  std::uint8_t mapEntrySize;   // 7, bits
  le16 xOrigin;                // 8
  le16 yOrigin;                // 10
  le16 width;                  // 12
  le16 height;                 // 14
  std::uint8_t pixelDepth;     // 16, bits
  std::uint8_t descriptor;     // 17

  [[nodiscard]] constexpr bool TopFirst() const { return tga::TopFirst(descriptor); }
  [[nodiscard]] constexpr bool BottomUp() const { return !TopFirst(); }
  [[nodiscard]] constexpr bool RightToLeft() const { return tga::RightToLeft(descriptor); }
  [[nodiscard]] constexpr std::uint8_t AlphaBits() const { return tga::AlphaBits(descriptor); }
};
inline constexpr std::int32_t kHeaderBytes = 18;
static_assert(sizeof(Header) == kHeaderBytes);
static_assert(offsetof(Header, colourMapType) == 1);
static_assert(offsetof(Header, imageType) == 2);
static_assert(offsetof(Header, mapFirst) == 3);
static_assert(offsetof(Header, mapLength) == 5);
static_assert(offsetof(Header, mapEntrySize) == 7);
static_assert(offsetof(Header, xOrigin) == 8);
static_assert(offsetof(Header, yOrigin) == 10);
static_assert(offsetof(Header, width) == 12);
static_assert(offsetof(Header, height) == 14);
static_assert(offsetof(Header, pixelDepth) == 16);
static_assert(offsetof(Header, descriptor) == 17);

// Bytes a pixel or colour-map entry of a depth in bits takes in the file: (bits + 7) / 8.
[[nodiscard]] constexpr std::int32_t BytesOfDepth(std::uint32_t bits) {
  return static_cast<std::int32_t>((bits + 7) / 8);
}

}  // namespace tga
