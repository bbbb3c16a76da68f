// The Targa writer that makes every fixture: its bytes, checked against the format by hand.
#include "tgawriter/tga_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tgawriter::EncodeTga;
using tgawriter::Layout;
using tgawriter::Packets;
using tgawriter::Picture;
using TgaOptions = tgawriter::Options;
using ByteVector = std::vector<std::uint8_t>;

// The pixel data alone, without header, image ID, colour map, extension area or footer. The layout
// must come from the same EncodeTga call as the file.
ByteVector Data(const ByteVector& file, const Layout& layout) {
  return {file.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
          file.begin() + static_cast<std::ptrdiff_t>(layout.dataEnd)};
}

// 2 x 2, values 1 2 over 3 4.
Picture Quad() { return Picture{2, 2, {1, 2, 3, 4}}; }

// The two-byte fields hold two different bytes each, so a swapped byte order or swapped fields
// would show. The colour map type is left unset and must come out as 1 because a map is given.
TEST(TgaWriterTest, HeaderFieldsAndImageId) {
  TgaOptions options;
  options.imageType = 9;
  options.pixelDepth = 8;
  options.imageId = {'I', 'D'};
  options.mapFirst = 0x0102;
  options.mapEntrySize = 16;
  options.colourMap = {0x7FFF, 0x0001, 0x8000};
  options.xOrigin = 0x0304;
  options.yOrigin = 0x0506;
  options.alphaBits = 8;
  options.topFirst = true;
  options.rightToLeft = true;
  Layout layout;
  const ByteVector file = EncodeTga(Picture{0x0201, 0x0403, {}}, options, &layout);
  // The descriptor 0x38 is 8 alpha bits plus 0x10 for right to left and 0x20 for top first. The
  // map starts at 18 + 2 = 20, and its three two-byte entries end at 26, where the pixels begin.
  const ByteVector expected = {2,    1,    9,    0x02, 0x01, 3,   0,   16,   0x04, 0x03, 0x06, 0x05, 0x01,
                               0x02, 0x03, 0x04, 8,    0x38, 'I', 'D', 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x80};
  EXPECT_EQ(ByteVector(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_EQ(layout.mapOffset, 20u);
  EXPECT_EQ(layout.dataOffset, 26u);
}

// One byte per pixel and four distinct values make each order visible. With both flags off the
// lower row 3 4 comes first.
TEST(TgaWriterTest, RowAndPixelOrders) {
  const struct {
    bool topFirst;
    bool rightToLeft;
    ByteVector data;
  } cases[] = {
      {false, false, {3, 4, 1, 2}},
      {true, false, {1, 2, 3, 4}},
      {false, true, {4, 3, 2, 1}},
      {true, true, {2, 1, 4, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.topFirst << c.rightToLeft);
    TgaOptions options;
    options.imageType = 3;
    options.pixelDepth = 8;
    options.topFirst = c.topFirst;
    options.rightToLeft = c.rightToLeft;
    Layout layout;
    const ByteVector file = EncodeTga(Quad(), options, &layout);
    EXPECT_EQ(Data(file, layout), c.data);
    EXPECT_EQ(layout.dataEnd, file.size());
  }
}

// One value is written at every depth: the low bytes are kept, lowest first, and the rest dropped.
// A depth of 15 rounds up to two bytes, as 16 does.
TEST(TgaWriterTest, PixelValuesAreStoredLittleEndianAtTheirDepth) {
  const struct {
    std::uint8_t depth;
    ByteVector data;
  } cases[] = {
      {8, {0x44}}, {15, {0x44, 0x33}}, {16, {0x44, 0x33}}, {24, {0x44, 0x33, 0x22}}, {32, {0x44, 0x33, 0x22, 0x11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.depth});
    TgaOptions options;
    options.pixelDepth = c.depth;
    Layout layout;
    const ByteVector file = EncodeTga(Picture{1, 1, {0x11223344}}, options, &layout);
    EXPECT_EQ(Data(file, layout), c.data);
  }
}

TEST(TgaWriterTest, RunLengthPackets) {
  // Stored bottom row first, this is 9 9 9 7 7, then 7 7 7 8 9. Across rows the two groups of 7
  // join into one run of five, header 0x84; within rows they stay runs of two and three. A
  // header's low seven bits hold the count less one, and its top bit marks a run.
  const Picture rows{5, 2, {7, 7, 7, 8, 9, 9, 9, 9, 7, 7}};
  const struct {
    const char* name;
    Packets packets;
    bool acrossRows;
    ByteVector data;  // stored bottom row first
  } cases[] = {
      {"MixedInRows", Packets::kMixed, false, {0x82, 9, 0x81, 7, 0x82, 7, 0x01, 8, 9}},
      {"MixedAcrossRows", Packets::kMixed, true, {0x82, 9, 0x84, 7, 0x01, 8, 9}},
      {"RawOnly", Packets::kRawOnly, false, {0x04, 9, 9, 9, 7, 7, 0x04, 7, 7, 7, 8, 9}},
      {"RunOnly", Packets::kRunOnly, false, {0x82, 9, 0x81, 7, 0x82, 7, 0x80, 8, 0x80, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TgaOptions options;
    options.imageType = 11;
    options.pixelDepth = 8;
    options.packets = c.packets;
    options.packetsAcrossRows = c.acrossRows;
    Layout layout;
    const ByteVector file = EncodeTga(rows, options, &layout);
    EXPECT_EQ(Data(file, layout), c.data);
  }
}

TEST(TgaWriterTest, PacketsHoldAtMost128Pixels) {
  TgaOptions options;
  options.imageType = 11;
  options.pixelDepth = 8;
  Layout layout;
  Picture wide = Picture::Filled(300, 1, 5);
  // 300 pixels split into 128 + 128 + 44, and the last header is 0x80 + 43 = 0xAB.
  EXPECT_EQ(Data(EncodeTga(wide, options, &layout), layout), (ByteVector{0xFF, 5, 0xFF, 5, 0xAB, 5}));
  // Alternating values hold no run of two, so the mixed mode has to write raw packets. Three
  // headers and 300 pixels make 303 bytes, with headers at 0, 129 and 258.
  for (int x = 0; x < 300; ++x) wide.at(x, 0) = static_cast<std::uint32_t>(x & 1);
  const ByteVector raw = Data(EncodeTga(wide, options, &layout), layout);
  ASSERT_EQ(raw.size(), 303u);
  EXPECT_EQ(raw[0], 0x7F);
  EXPECT_EQ(raw[129], 0x7F);
  EXPECT_EQ(raw[258], 0x2B);
}

TEST(TgaWriterTest, ExtensionAreaAndFooter) {
  TgaOptions options;
  tgawriter::Extension extension;
  extension.author = "Author";
  extension.software = "Writer";
  // Longer than its field, so the check below expects 40 characters and then a terminating zero.
  extension.jobName = std::string(60, 'J');
  extension.stamp = {12, 31, 1999, 23, 59, 58};
  extension.softwareVersion = 150;
  extension.versionLetter = 'b';
  extension.attributesType = 3;
  options.extension = extension;
  Layout layout;
  const ByteVector file = EncodeTga(Picture{1, 1, {0}}, options, &layout);
  // The header takes 18 bytes and the single 24-bit pixel 3, so the extension area starts at 21.
  // The offsets below count from there: the stamp is at 2 + 41 + 324 = 367, with its year two
  // words further on at 371.
  ASSERT_EQ(file.size(), 18 + 3 + tgawriter::kExtensionBytes + tgawriter::kFooterBytes);
  const std::size_t e = layout.extensionOffset;
  EXPECT_EQ(e, 21u);
  EXPECT_EQ(file[e] | file[e + 1] << 8, 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[e + 2])), "Author");
  EXPECT_EQ(file[e + 367] | file[e + 368] << 8, 12);
  EXPECT_EQ(file[e + 371] | file[e + 372] << 8, 1999);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[e + 379])), std::string(40, 'J'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[e + 426])), "Writer");
  EXPECT_EQ(file[e + 467] | file[e + 468] << 8, 150);
  EXPECT_EQ(file[e + 469], 'b');
  EXPECT_EQ(file[e + 494], 3);
  const std::size_t f = layout.footerOffset;
  EXPECT_EQ(f, e + 495);
  EXPECT_EQ(file[f] | file[f + 1] << 8, static_cast<int>(e));
  // The signature follows the footer's two four-byte offsets. The 18 bytes compared include the
  // terminating zero.
  EXPECT_EQ(std::memcmp(&file[f + 8], "TRUEVISION-XFILE.\0", 18), 0);
}

// The picture claims two pixels but lists one, so the second is written as three zero bytes.
// Cutting at 17 leaves less than a whole header, and a length beyond the end returns the full
// file.
TEST(TgaWriterTest, CutShortAndShortPixelLists) {
  const ByteVector file = EncodeTga(Picture{2, 1, {0x010203}}, TgaOptions{});
  EXPECT_EQ(file, (ByteVector{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0, 3, 2, 1, 0, 0, 0}));
  EXPECT_EQ(tgawriter::CutShort(file, 17), ByteVector(file.begin(), file.begin() + 17));
  EXPECT_EQ(tgawriter::CutShort(file, 100), file);
}

}  // namespace
