// The host's finding of pictures that the plug-in draws only in part, or not at all.
#include "zorvante/damage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tgawriter/tga_writer.h"

namespace {

using tgawriter::EncodeTga;
using tgawriter::Picture;
using zorvante::Damage;
using zorvante::DamageKind;

// Parses the header first, then lets FindDamage read the same bytes. ASSERT needs a function that
// returns void, hence EXPECT and an early return. An empty result otherwise means a whole picture;
// after a failed parse the recorded failure tells the two apart.
std::optional<Damage> DamageOf(const std::vector<std::uint8_t>& file) {
  const zorvante::TargaFileResult parsed = zorvante::ReadTargaBytes(file);
  EXPECT_TRUE(parsed.info);
  if (!parsed.info) return std::nullopt;
  return zorvante::FindDamage(*parsed.info, zorvante::BytesReader(file));
}

// A 4x3 run-length 24-bit picture whose packets cross rows: a run of 6 (bytes 0-3), a raw packet of
// 3 (bytes 4-13), a run of 3 (bytes 14-17).
std::vector<std::uint8_t> CrossingPackets(std::size_t dataBytes, bool footer = false) {
  tgawriter::Options options;
  options.imageType = 10;
  // Encoded for its header alone: the resize below drops the pixel data, and the packets take its
  // place.
  std::vector<std::uint8_t> file = EncodeTga(Picture::Filled(4, 3, 0), options);
  file.resize(tgawriter::kHeaderBytes);
  // The three packets take 4 + 10 + 4 = 18 bytes and give 6 + 3 + 3 = 12 pixels, the whole of 4x3.
  // The argument dataBytes may be at most 18.
  const std::vector<std::uint8_t> data = {0x85, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x82, 13, 14, 15};
  file.insert(file.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(dataBytes));
  // Eight zero bytes and the signature with its terminating null, which sizeof counts: 8 + 18 = 26
  // bytes behind the data.
  if (footer) {
    const std::vector<std::uint8_t> tail(8, 0);
    file.insert(file.end(), tail.begin(), tail.end());
    const char signature[] = "TRUEVISION-XFILE.";
    file.insert(file.end(), signature, signature + sizeof signature);
  }
  return file;
}

// The row expected is that of the first pixel that is not whole, counted from 1: whole pixels / 4,
// rounded down, plus 1. With 4 bytes there are 6 whole pixels, 6 / 4 + 1 = row 2. With 13 bytes
// there are 8, which fill two rows exactly, so the answer is row 3.
TEST(Damage, RunLengthDataEndsInTheRowOfItsLastWholePixel) {
  struct Cut {
    std::size_t dataBytes;
    bool footer;
    std::optional<std::uint32_t> row;  // nullopt: whole
  };
  const Cut cuts[] = {
      {18, false, std::nullopt},
      {18, true, std::nullopt},
      {0, false, 1},
      {3, false, 1},
      {4, false, 2},
      {10, false, 2},  // the raw packet's first pixel is there: 7 pixels, row 2
      {13, false, 3},  // its third pixel lacks a byte
      {14, false, 3},
      {17, false, 3},
      {17, true, std::nullopt},  // the plug-in reads on into the footer: nothing is drawn black
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(testing::Message() << cut.dataBytes << " bytes, footer " << cut.footer);
    const auto damage = DamageOf(CrossingPackets(cut.dataBytes, cut.footer));
    ASSERT_EQ(damage.has_value(), cut.row.has_value());
    if (!damage) continue;
    EXPECT_EQ(damage->kind, DamageKind::kDataEnds);
    EXPECT_EQ(damage->row, *cut.row);
    EXPECT_EQ(damage->rows, 3u);
  }
}

// The same rule with 10 pixels to a row. A row and a byte short leaves 240 - 31 = 209 bytes, 69
// whole pixels, 69 / 10 + 1 = row 7. Exactly one row short leaves 70 pixels and gives row 8, the
// first row with nothing in it.
TEST(Damage, UncompressedDataEndsWhereTheFileDoes) {
  struct Case {
    const char* name;
    tgawriter::Options options;
    std::size_t cutFromEnd;
    std::optional<std::uint32_t> row;
  };
  tgawriter::Options mapped;
  mapped.imageType = 1;
  mapped.pixelDepth = 8;
  mapped.colourMap = std::vector<std::uint32_t>(200, 0x102030);
  tgawriter::Options unusedMap;  // a true-colour file with a colour map: its pixels follow the map
  unusedMap.colourMap = std::vector<std::uint32_t>(50, 0);
  tgawriter::Options withFooter;
  withFooter.footer = true;
  tgawriter::Options grey16;
  grey16.imageType = 3;
  grey16.pixelDepth = 16;
  // Cuts are counted in bytes, so they depend on the depth: a row is 30 bytes at 24 bits, 20 at 16
  // and 10 in the mapped picture. Cutting 10 * 8 + 1 bytes from the mapped file takes all its
  // pixels and the last byte of the map, which still reports row 1.
  const Case cases[] = {
      {"whole", {}, 0, std::nullopt},
      {"one byte short", {}, 1, 8},
      {"one row short", {}, 10 * 3, 8},
      {"a row and a byte short", {}, 10 * 3 + 1, 7},
      {"no pixel data", {}, 10 * 8 * 3, 1},
      {"mapped, whole", mapped, 0, std::nullopt},
      {"mapped, inside the map", mapped, 10 * 8 + 1, 1},
      {"mapped, half the pixels", mapped, 10 * 4, 5},
      {"an unused map, whole", unusedMap, 0, std::nullopt},
      {"an unused map, a row short", unusedMap, 10 * 3, 8},
      {"footer, whole", withFooter, 0, std::nullopt},
      {"16-bit grey, a row short", grey16, 10 * 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = EncodeTga(Picture::Filled(10, 8, 0x405060), c.options);
    file.resize(file.size() - c.cutFromEnd);
    const auto damage = DamageOf(file);
    ASSERT_EQ(damage.has_value(), c.row.has_value()) << (damage ? zorvante::DamageText(*damage) : "whole");
    if (damage) {
      EXPECT_EQ(damage->row, *c.row);
    }
  }
}

// The data is complete in these files; the pair of image type and depth alone makes them damaged.
TEST(Damage, DepthsThatDrawNothingAreDamageWhateverTheData) {
  for (const auto& [type, depth] :
       std::vector<std::pair<std::uint8_t, std::uint8_t>>{{2, 13}, {10, 8}, {3, 24}, {1, 32}}) {
    // The braces turn the bytes into numbers; a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "type " << int{type} << " depth " << int{depth});
    tgawriter::Options options;
    options.imageType = type;
    options.pixelDepth = depth;
    // A colour-mapped picture needs a map to be encoded; one entry is enough for a picture filled
    // with one value.
    if (type == 1) options.colourMap = {0x102030};
    const auto damage = DamageOf(EncodeTga(Picture::Filled(5, 4, 0), options));
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->kind, DamageKind::kNothingDrawn);
    EXPECT_EQ(zorvante::DamageText(*damage), "the plug-in draws nothing of " + std::to_string(depth) +
                                                 "-bit pixels of image type " + std::to_string(type) +
                                                 ": the picture is black");
  }
  tgawriter::Options refused;  // not a type the plug-in reads: it draws nothing, and says so itself
  refused.imageType = 7;
  EXPECT_FALSE(DamageOf(EncodeTga(Picture::Filled(5, 4, 0), refused)));
}

// The second and third values are the row and the number of rows, and the flag picks the wording:
// false counts from the bottom, true from the top. With row 1 and a fourth value of 0 the text
// speaks of the whole picture and names no row.
TEST(Damage, TextSaysWhereTheDataEnds) {
  EXPECT_EQ(zorvante::DamageText({DamageKind::kDataEnds, 212, 480, 135'000, false, 2, 24}),
            "its pixel data ends in row 212 of 480 from the bottom: the rest of the picture is black");
  EXPECT_EQ(zorvante::DamageText({DamageKind::kDataEnds, 212, 480, 135'000, true, 2, 24}),
            "its pixel data ends in row 212 of 480 from the top: the rest of the picture is black");
  EXPECT_EQ(zorvante::DamageText({DamageKind::kDataEnds, 1, 480, 0, false, 2, 24}),
            "its pixel data ends before its first pixel: the whole picture is black");
}

}  // namespace
