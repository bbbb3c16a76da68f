// The format table and the header's descriptor bits, checked against the values files carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "tga/format.h"
#include "tga/header.h"

namespace {

// The image types a file may name and what each is; every other code is refused.
TEST(FormatTable, AcceptsTheSixImageTypesAndNoOther) {
  const struct {
    std::uint8_t type;
    bool runLength;
    bool mapped;
    bool grey;
    const char* name;
  } kTypes[] = {
      {1, false, true, false, "uncompressed colour-mapped"}, {2, false, false, false, "uncompressed true colour"},
      {3, false, false, true, "uncompressed grey"},          {9, true, true, false, "run-length colour-mapped"},
      {10, true, false, false, "run-length true colour"},    {11, true, false, true, "run-length grey"},
  };
  std::set<int> accepted;
  for (const auto& t : kTypes) {
    SCOPED_TRACE("type " + std::to_string(t.type));
    accepted.insert(t.type);
    EXPECT_TRUE(tga::IsImageType(t.type));
    EXPECT_EQ(tga::IsRunLengthType(t.type), t.runLength);
    EXPECT_EQ(tga::IsColourMappedType(t.type), t.mapped);
    EXPECT_EQ(tga::IsGreyType(t.type), t.grey);
    EXPECT_STREQ(tga::ImageTypeName(t.type), t.name);
  }
  // Type 8 and types 32 and up (whatever their bit 3) are no types of this system: not run-length
  // either, so nothing reads or writes packets for them.
  for (int type = 0; type <= 255; ++type) {
    if (accepted.contains(type)) continue;
    SCOPED_TRACE("type " + std::to_string(type));
    const auto code = static_cast<std::uint8_t>(type);
    EXPECT_FALSE(tga::IsImageType(code));
    EXPECT_FALSE(tga::IsRunLengthType(code));
    EXPECT_FALSE(tga::IsColourMappedType(code));
    EXPECT_STREQ(tga::ImageTypeName(code), "unknown");
    for (int depth = 0; depth <= 32; ++depth)
      EXPECT_EQ(tga::FindFormat(code, static_cast<std::uint16_t>(depth)), nullptr);
  }
}

// The depths each type shows, the bytes a pixel takes and its alpha; the rest of the depths draw
// nothing. Row names are unique, since tools and tests name cases by them.
TEST(FormatTable, FindsTheRowOfEveryShownDepth) {
  const struct {
    std::uint8_t type;
    std::uint16_t depth;
    std::int32_t bytes;  // 0: no row
    tga::PixelLayout layout;
    std::uint8_t alphaBits;
  } kCases[] = {
      {1, 8, 1, tga::PixelLayout::kIndex8, 0},
      {1, 1, 1, tga::PixelLayout::kIndex8, 0},
      {1, 16, 2, tga::PixelLayout::kIndex16, 0},
      {9, 4, 1, tga::PixelLayout::kIndex8, 0},
      {2, 15, 2, tga::PixelLayout::kWord555, 0},
      {10, 16, 2, tga::PixelLayout::kWord555, 0},
      {2, 24, 3, tga::PixelLayout::kBgr24, 0},
      {10, 32, 4, tga::PixelLayout::kBgra32, 8},
      {3, 8, 1, tga::PixelLayout::kGrey8, 0},
      {11, 16, 2, tga::PixelLayout::kGreyAlpha16, 8},
      {1, 0, 0, {}, 0},
      {1, 9, 0, {}, 0},
      {1, 24, 0, {}, 0},
      {2, 8, 0, {}, 0},
      {2, 14, 0, {}, 0},
      {10, 12, 0, {}, 0},
      {2, 33, 0, {}, 0},
      {11, 32, 0, {}, 0},
      {2, 256 + 24, 0, {}, 0},
      {3, 0, 0, {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " depth " + std::to_string(c.depth));
    const tga::Format* format = tga::FindFormat(c.type, c.depth);
    if (c.bytes == 0) {
      EXPECT_EQ(format, nullptr);
      continue;
    }
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->pixelBytes, c.bytes);
    EXPECT_EQ(format->layout, c.layout);
    EXPECT_EQ(format->alphaBits, c.alphaBits);
    EXPECT_EQ(format->runLength, c.type >= 9);
  }
  std::set<std::string> names;
  for (const tga::Format& format : tga::Formats()) EXPECT_TRUE(names.insert(format.name).second) << format.name;
}

// Bit 5 is the top-left origin, bit 4 right-to-left pixels, bits 0-3 the alpha bits; no bit
// answers for another, and a descriptor built from its parts reads back as them.
TEST(HeaderDescriptor, ReadsEachBitOnItsOwn) {
  const struct {
    std::uint8_t descriptor;
    bool topFirst;
    bool rightToLeft;
    std::uint8_t alphaBits;
  } kCases[] = {
      {0x00, false, false, 0}, {0x20, true, false, 0},  {0x10, false, true, 0}, {0x08, false, false, 8},
      {0x3F, true, true, 15},  {0xC0, false, false, 0}, {0xD1, false, true, 1}, {0x28, true, false, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("descriptor " + std::to_string(c.descriptor));
    std::uint8_t bytes[tga::kHeaderBytes] = {};
    bytes[17] = c.descriptor;
    tga::Header header;
    std::memcpy(&header, bytes, sizeof header);
    EXPECT_EQ(header.TopFirst(), c.topFirst);
    EXPECT_EQ(header.BottomUp(), !c.topFirst);
    EXPECT_EQ(header.RightToLeft(), c.rightToLeft);
    EXPECT_EQ(header.AlphaBits(), c.alphaBits);
    EXPECT_EQ(tga::MakeDescriptor(c.alphaBits, c.rightToLeft, c.topFirst), c.descriptor & 0x3F);
  }
  EXPECT_EQ(tga::MakeDescriptor(0x18, false, false), 0x08);
}

TEST(FiveBitFields, WidenToEightBitsTimesEight) {
  EXPECT_EQ(tga::WidenFiveBits(0), 0);
  EXPECT_EQ(tga::WidenFiveBits(1), 8);
  EXPECT_EQ(tga::WidenFiveBits(31), 248);
  EXPECT_EQ(tga::WidenFiveBits(0x20 | 3), 24);
}

}  // namespace
