// The row converters and run-length decoders on their own: every format in both pixel orders,
// checked byte for byte with guard bytes around the destination rows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "render/rows.h"
#include "render_test_util.h"
#include "tgawriter/tga_writer.h"

namespace kerva_test {
namespace {

using kerva::RleCarry;

// File bytes of known pixel values are drawn through the row dispatch into a GuardedRow, by
// Convert for uncompressed rows and by Decode for run-length ones, and ExpectRow compares the
// result with pixels written out by hand or worked out by ExpectedPixel. Decode also takes a carry
// and returns the bytes used: rows of one picture must share the carry and be decoded in order,
// each starting where the last one stopped. The later tests check short data, the choice of kernel
// sets, and the dispatch table against the format table.
constexpr std::uint16_t kLeftToRight = 0;
constexpr std::uint16_t kRightToLeft = 0x10;

std::int32_t PixelBytes(const FormatInfo& info) { return tga::BytesOfDepth(info.depth); }

// The file bytes of pixel values, each its low (depth + 7) / 8 bytes, little-endian.
std::vector<std::uint8_t> FileBytes(const FormatInfo& info, const std::vector<std::uint32_t>& values) {
  // Bits above the pixel's own bytes are dropped. The 16-bit value 0x012C becomes 0x2C, 0x01.
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v : values)
    for (std::int32_t i = 0; i < PixelBytes(info); ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return bytes;
}

// The result refers to an element of kFormats, so callers may keep the reference. A format with no
// entry gets the first one.
const FormatInfo& InfoOf(Format format) {
  for (const FormatInfo& info : kFormats)
    if (info.format == format) return info;
  return kFormats[0];
}

// The uncompressed row of a format; count is the row length in bytes.
void Convert(Format format, const std::uint8_t* source, GuardedRow& row, std::int32_t count,
             const kerva::PaletteEntry* palette, std::uint16_t mapFirst, std::uint16_t descriptor) {
  // The width is worked out from the byte count, so 390 bytes of a 24-bit format make a row of 130
  // pixels, and a count of 0 makes a width of 0.
  const FormatInfo& info = InfoOf(format);
  (void)DrawRow(info.imageType, info.depth, source, count, row.pixels(), row.alpha(), count / PixelBytes(info), palette,
                mapFirst, descriptor);
}

// The run-length row of a format; count is the row's width in pixels.
std::int32_t Decode(Format format, const std::uint8_t* source, std::int32_t sourceBytes, GuardedRow& row,
                    std::int32_t count, const kerva::PaletteEntry* palette, std::uint16_t mapFirst,
                    std::uint16_t descriptor, RleCarry& carry) {
  // Adding 8 to the uncompressed image type gives its run-length type. The carry is changed in
  // place: a row that stands alone needs a fresh one, and the rows of a picture need the same one.
  const FormatInfo& info = InfoOf(format);
  return DrawRow(static_cast<std::uint8_t>(info.imageType + 8), info.depth, source, sourceBytes, row.pixels(),
                 row.alpha(), count, palette, mapFirst, descriptor, &carry);
}

// What a row must hold: the expected pixels, and alpha bytes left unwritten for formats without alpha.
void ExpectRow(const GuardedRow& row, const FormatInfo& info, const std::vector<Bgra>& expected) {
  EXPECT_TRUE(row.GuardsIntact());
  // This is a copy, so clearing alpha below changes only what is compared, not the row itself.
  std::vector<Bgra> actual = row.Pixels();
  if (!info.alpha) {
    for (Bgra& p : actual) {
      // The fill value must still be there. Alpha is then set to 0 because the expected pixels of
      // these formats are written with alpha 0.
      EXPECT_EQ(p.a, GuardedRow::kUnwritten) << "a format without alpha wrote the alpha row";
      p.a = 0;
    }
  }
  EXPECT_EQ(actual, expected);
}

std::vector<Bgra> Expected(const FormatInfo& info, const std::vector<std::uint32_t>& values,
                           const kerva::PaletteEntry* palette, std::uint16_t mapFirst) {
  std::vector<Bgra> out;
  for (std::uint32_t v : values) out.push_back(ExpectedPixel(info.format, v, palette, mapFirst));
  return out;
}

// Values for a format: for colour-mapped ones around mapFirst, so that some fall outside the map.
std::vector<std::uint32_t> RowValues(const FormatInfo& info, std::int32_t width, std::uint16_t mapFirst) {
  // The 16-bit mapped format is given 0x13F and a base 32 below mapFirst, 268 for a mapFirst of
  // 300. The subtraction is unsigned, so mapFirst must be at least 32 for this format. The others
  // use their full value mask from 0.
  const bool wide = info.format == Format::kMapped16;
  const tgawriter::Picture picture =
      TestPicture(static_cast<std::uint16_t>(width), 1, wide ? 0x13F : info.valueMask, wide ? mapFirst - 32u : 0);
  return picture.pixels;
}

class ConverterTest : public ::testing::TestWithParam<FormatInfo> {};

TEST_P(ConverterTest, ConvertsEveryPixelInBothOrders) {
  ForEachRowKernels([&] {
    const FormatInfo& info = GetParam();
    const auto palette = TestPalette();
    constexpr std::uint16_t kMapFirst = 300;
    for (std::int32_t width : {1, 2, 7, 130}) {
      SCOPED_TRACE("width " + std::to_string(width));
      const std::vector<std::uint32_t> values = RowValues(info, width, kMapFirst);
      // One expected row serves both directions, because the file bytes are turned round below for
      // the right-to-left case.
      const std::vector<Bgra> expected = Expected(info, values, palette.data(), kMapFirst);
      // The first pixel in a right-to-left file lands at the right end of the row, so the values
      // are stored last to first to give the same picture.
      std::vector<std::uint32_t> reversed(values.rbegin(), values.rend());
      // Convert counts in bytes, not pixels: 7 pixels of a 32-bit format are a count of 28.
      const std::int32_t count = width * PixelBytes(info);

      GuardedRow leftToRight(width);
      const std::vector<std::uint8_t> forward = FileBytes(info, values);
      Convert(info.format, forward.data(), leftToRight, count, palette.data(), kMapFirst, kLeftToRight);
      ExpectRow(leftToRight, info, expected);

      GuardedRow rightToLeft(width);
      const std::vector<std::uint8_t> backward = FileBytes(info, reversed);
      Convert(info.format, backward.data(), rightToLeft, count, palette.data(), kMapFirst, kRightToLeft);
      ExpectRow(rightToLeft, info, expected);
    }
  });
}

// A count of zero reads nothing (the source is null) and writes nothing.
TEST_P(ConverterTest, ZeroCountTouchesNothing) {
  const FormatInfo& info = GetParam();
  const auto palette = TestPalette();
  for (std::uint16_t descriptor : {kLeftToRight, kRightToLeft}) {
    // The row has room for four pixels although none are asked for, so a stray write would change
    // bytes that are compared below.
    GuardedRow row(4);
    const std::vector<std::uint8_t> before = row.PixelBytes();
    const std::vector<std::uint8_t> alphaBefore = row.AlphaBytes();
    Convert(info.format, nullptr, row, 0, palette.data(), 0, descriptor);
    EXPECT_EQ(row.PixelBytes(), before);
    EXPECT_EQ(row.AlphaBytes(), alphaBefore);

    // A fresh carry has no pixels pending, so with a width of 0 there is neither a packet to go on
    // with nor a reason to read a header.
    RleCarry carry;
    EXPECT_EQ(Decode(info.format, nullptr, 0, row, 0, palette.data(), 0, descriptor, carry), 0);
    EXPECT_EQ(row.PixelBytes(), before);
    EXPECT_EQ(row.AlphaBytes(), alphaBefore);
  }
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores only, so
// the name of each entry in kFormats has to keep to that.
INSTANTIATE_TEST_SUITE_P(Formats, ConverterTest, ::testing::ValuesIn(kFormats),
                         [](const auto& param) { return std::string(param.param.name); });

// Single pixels whose value matters, through the converter and as a run and a raw packet, both ways.
TEST(PixelValues, BecomeTheirStripPixel) {
  ForEachRowKernels([&] {
    const auto palette = TestPalette();
    // Palette colours are expected with alpha 0, as for the other formats that leave the alpha row
    // alone.
    auto entry = [&](int k) { return Bgra{palette[k].blue, palette[k].green, palette[k].red, 0}; };
    // Expected pixels are in the order blue, green, red, alpha. A five-bit field becomes its value
    // times 8: the word 0x82A0 holds 21 in bits 5 to 9, which gives green 168. An 8-bit index
    // wraps, so 9 with mapFirst 10 is entry 255. A 16-bit index does not: with mapFirst 300,
    // 0x022B is 555 and gives entry 255, while 556 and 299 both fall outside and are black.
    const struct {
      const char* name;
      Format format;
      std::vector<std::uint8_t> bytes;
      std::uint16_t mapFirst;
      Bgra expected;
    } kCases[] = {
        {"word 7FFF is white", Format::kTrue16, {0xFF, 0x7F}, 0, {248, 248, 248, 0}},
        {"bit 15 is ignored", Format::kTrue16, {0x00, 0x80}, 0, {0, 0, 0, 0}},
        {"bits 0-4 are blue", Format::kTrue16, {0x1F, 0x00}, 0, {248, 0, 0, 0}},
        {"bits 5-9 are green", Format::kTrue16, {0xE0, 0x03}, 0, {0, 248, 0, 0}},
        {"bits 10-14 are red", Format::kTrue16, {0x00, 0x7C}, 0, {0, 0, 248, 0}},
        {"green spans both bytes", Format::kTrue16, {0xA0, 0x82}, 0, {0, 168, 0, 0}},
        {"15-bit is 16-bit", Format::kTrue15, {0x1F, 0xFC}, 0, {248, 0, 248, 0}},
        {"24-bit bytes unchanged", Format::kTrue24, {1, 2, 3}, 0, {1, 2, 3, 0}},
        {"32-bit fourth byte is alpha", Format::kTrue32, {10, 20, 30, 40}, 0, {10, 20, 30, 40}},
        {"grey g is g,g,g", Format::kGrey8, {77}, 0, {77, 77, 77, 0}},
        {"grey16 high byte is alpha", Format::kGrey16, {0x80, 0x40}, 0, {0x80, 0x80, 0x80, 0x40}},
        {"index mapFirst is entry 0", Format::kMapped8, {10}, 10, entry(0)},
        {"index below mapFirst wraps", Format::kMapped8, {9}, 10, entry(255)},
        {"mapFirst counts modulo 256", Format::kMapped8, {10}, 266, entry(0)},
        {"16-bit index mapFirst is entry 0", Format::kMapped16, {0x2C, 0x01}, 300, entry(0)},
        {"16-bit index mapFirst+255", Format::kMapped16, {0x2B, 0x02}, 300, entry(255)},
        {"16-bit index past the palette is black", Format::kMapped16, {0x2C, 0x02}, 300, {}},
        {"16-bit index below mapFirst is black", Format::kMapped16, {0x2B, 0x01}, 300, {}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      const FormatInfo& info = InfoOf(c.format);
      // The size of the byte list is the pixel's size in the file, so each case must list exactly
      // one whole pixel.
      const auto bpp = static_cast<std::int32_t>(c.bytes.size());
      // All pixels of a row are alike here, so the same expectation holds in both directions.
      for (std::uint16_t descriptor : {kLeftToRight, kRightToLeft}) {
        GuardedRow converted(1);
        Convert(c.format, c.bytes.data(), converted, bpp, palette.data(), c.mapFirst, descriptor);
        ExpectRow(converted, info, {c.expected});

        // Both headers stand for three pixels: 0x82 is a run with one stored pixel, 0x02 a raw
        // packet with three.
        for (std::uint8_t header : {std::uint8_t{0x82}, std::uint8_t{0x02}}) {
          std::vector<std::uint8_t> packet{header};
          for (int i = 0; i < (header == 0x82 ? 1 : 3); ++i)
            packet.insert(packet.end(), c.bytes.begin(), c.bytes.end());
          GuardedRow decoded(3);
          RleCarry carry;
          // The packet fills the row exactly, so every one of its bytes must be reported as taken:
          // for a 16-bit pixel 3 for the run and 7 for the raw packet.
          EXPECT_EQ(Decode(c.format, packet.data(), static_cast<std::int32_t>(packet.size()), decoded, 3,
                           palette.data(), c.mapFirst, descriptor, carry),
                    static_cast<std::int32_t>(packet.size()));
          ExpectRow(decoded, info, {c.expected, c.expected, c.expected});
        }
      }
    }
  });
}

TEST(Copy32Split, ConvertsWholePixelsOnly) {
  ForEachRowKernels([&] {
    const std::vector<std::uint8_t> source = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The count is in bytes. Three bytes are less than one 32-bit pixel, so they must write as
    // little as a count of zero does.
    for (std::int32_t count : {0, 3}) {
      GuardedRow row(2);
      kerva::Copy32Split(source.data(), row.pixels(), row.alpha(), count);
      EXPECT_EQ(row.PixelBytes(), std::vector<std::uint8_t>(6, GuardedRow::kUnwritten)) << count;
      EXPECT_TRUE(row.GuardsIntact());
    }
    GuardedRow row(2);
    // Eight bytes are two pixels: bytes 4 and 8 go to the alpha row and the other six to the pixel
    // row. The ninth byte lies past the count and must not show up in either.
    kerva::Copy32Split(source.data(), row.pixels(), row.alpha(), 8);
    EXPECT_EQ(row.PixelBytes(), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
    EXPECT_EQ(row.AlphaBytes(), (std::vector<std::uint8_t>{4, 8}));
    EXPECT_TRUE(row.GuardsIntact());
  });
}

// Rows of given packets: the pixels and the bytes each row took.
TEST(RleRows, PacketsGiveTheirPixelsAndBytes) {
  ForEachRowKernels([&] {
    const auto palette = TestPalette();
    const Bgra a{50, 50, 50, 0};
    const Bgra b{60, 60, 60, 0};
    // The first packet is a run of 128 with the value 9, and 0x47 starts a raw packet of 72, so
    // the row has 200 pixels. It takes 2 + 1 + 72 = 75 bytes.
    std::vector<std::uint8_t> grey200 = {0xFF, 9, 0x47};
    std::vector<Bgra> grey200Pixels(128, Bgra{9, 9, 9, 0});
    for (int i = 0; i < 72; ++i) {
      grey200.push_back(static_cast<std::uint8_t>(i));
      grey200Pixels.push_back(
          {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0});
    }
    // The last number of each case is the bytes taken, which can be fewer than the bytes given: in
    // the last case the first run fills the row, so the second packet is left for a later row.
    // Right to left, the first packet's pixels stand at the right end, so a run of two and then
    // one raw pixel read b, a, a.
    const struct {
      const char* name;
      Format format;
      std::int32_t count;
      std::uint16_t descriptor;
      std::uint16_t mapFirst;
      std::vector<std::uint8_t> bytes;
      std::vector<Bgra> expected;
      std::int32_t taken;
    } kCases[] = {
        {"24-bit run of 128",
         Format::kTrue24,
         128,
         kLeftToRight,
         0,
         {0xFF, 1, 2, 3},
         std::vector<Bgra>(128, Bgra{1, 2, 3, 0}),
         4},
        {"16-bit raw of 3",
         Format::kTrue16,
         3,
         kLeftToRight,
         0,
         {0x02, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C},
         {{248, 0, 0, 0}, {0, 248, 0, 0}, {0, 0, 248, 0}},
         7},
        {"32-bit raw of 2",
         Format::kTrue32,
         2,
         kLeftToRight,
         0,
         {0x01, 1, 2, 3, 4, 5, 6, 7, 8},
         {{1, 2, 3, 4}, {5, 6, 7, 8}},
         9},
        {"grey run and raw, 200 pixels", Format::kGrey8, 200, kLeftToRight, 0, grey200, grey200Pixels, 75},
        {"run then raw, left to right", Format::kGrey8, 3, kLeftToRight, 0, {0x81, 50, 0x00, 60}, {a, a, b}, 4},
        {"run then raw, right to left", Format::kGrey8, 3, kRightToLeft, 0, {0x81, 50, 0x00, 60}, {b, a, a}, 4},
        {"mapped run below mapFirst",
         Format::kMapped8,
         2,
         kLeftToRight,
         10,
         {0x81, 9},
         std::vector<Bgra>(2, Bgra{palette[255].blue, palette[255].green, palette[255].red, 0}),
         2},
        {"bytes behind the row stay unread",
         Format::kGrey8,
         2,
         kLeftToRight,
         0,
         {0x81, 5, 0x81, 6},
         std::vector<Bgra>(2, Bgra{5, 5, 5, 0}),
         2},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      GuardedRow row(c.count);
      // Each case is a row of its own, so nothing may be left over from the packets of the case
      // before.
      RleCarry carry;
      const std::vector<std::uint8_t> source = c.bytes;  // exactly the bytes held
      EXPECT_EQ(Decode(c.format, source.data(), static_cast<std::int32_t>(source.size()), row, c.count, palette.data(),
                       c.mapFirst, c.descriptor, carry),
                c.taken);
      ExpectRow(row, InfoOf(c.format), c.expected);
    }
  });
}

// Packets that cross the end of a row go on in the next one; each row's result is the bytes it
// took, so the next row begins where its own pixels are.
TEST(RleRows, PacketsCarryIntoTheNextRow) {
  ForEachRowKernels([&] {
    const auto g = [](std::uint8_t v) { return Bgra{v, v, v, 0}; };
    // The run of 5 takes 2 bytes in the first row and leaves two pixels, which cost the second row
    // nothing, so its 2 bytes are the next packet. The raw 5 takes its header and three pixels,
    // then the other two pixels and the next packet, 4 bytes each time. The run of 128 covers 50,
    // 50 and 28 pixels, and only the first row takes bytes.
    const struct {
      const char* name;
      std::uint16_t descriptor;
      std::vector<std::uint8_t> stream;
      std::vector<std::vector<Bgra>> rows;
      std::vector<std::int32_t> taken;
    } kCases[] = {
        {"run of 5 over rows of 3", kLeftToRight, {0x84, 7, 0x00, 8}, {{g(7), g(7), g(7)}, {g(7), g(7), g(8)}}, {2, 2}},
        {"raw of 5 over rows of 3",
         kLeftToRight,
         {0x04, 1, 2, 3, 4, 5, 0x80, 6},
         {{g(1), g(2), g(3)}, {g(4), g(5), g(6)}},
         {4, 4}},
        {"raw of 5 over rows of 3, right to left",
         kRightToLeft,
         {0x04, 1, 2, 3, 4, 5, 0x80, 6},
         {{g(3), g(2), g(1)}, {g(6), g(5), g(4)}},
         {4, 4}},
        {"run of 128 over rows of 50",
         kLeftToRight,
         {0xFF, 9},
         {std::vector<Bgra>(50, g(9)), std::vector<Bgra>(50, g(9)), std::vector<Bgra>(28, g(9))},
         {2, 0, 0}},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      // One carry serves all rows of a case and must not be made anew inside the row loop, or the
      // second row would read pixel bytes as a header.
      RleCarry carry;
      std::size_t position = 0;
      for (std::size_t r = 0; r < c.rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        const auto width = static_cast<std::int32_t>(c.rows[r].size());
        // Each row gets the rest of the stream from where the last one stopped. For the run of 128
        // this is empty from the second row on, and the pixels come from the carry alone.
        const std::vector<std::uint8_t> held(c.stream.begin() + static_cast<std::ptrdiff_t>(position), c.stream.end());
        GuardedRow row(width);
        // Grey pixels need no palette, so none is given.
        const std::int32_t taken = Decode(Format::kGrey8, held.data(), static_cast<std::int32_t>(held.size()), row,
                                          width, nullptr, 0, c.descriptor, carry);
        EXPECT_EQ(taken, c.taken[r]);
        ExpectRow(row, InfoOf(Format::kGrey8), c.rows[r]);
        // The check of the count above does not stop the test, so a negative result is held at 0
        // here; cast to an unsigned type it would move the position far outside the stream.
        position += static_cast<std::size_t>(std::max(taken, 0));
      }
      // The rows of each case use up its last packet exactly, so no pixels may be left pending.
      EXPECT_EQ(carry.pending, 0);
    }
  });
}

// A row whose data ends early: the pixels that arrived are drawn, the rest black (alpha 0), and no
// byte past the data is read (the source buffers are exactly as long as the data).
TEST(RleRows, DataEndingEarlyLeavesTheRestBlack) {
  ForEachRowKernels([&] {
    const Bgra p{1, 2, 3, 4};
    const Bgra q{5, 6, 7, 8};
    // All four members are zero, so black here also means alpha 0, which is compared because
    // 32-bit rows write alpha.
    const Bgra black{};
    // The run header 0x83 needs four pixel bytes but has two, so not even the header is taken. The
    // raw packet with six bytes after its header gives one whole pixel: 1 + 4 = 5 bytes are taken
    // and the two left over are not. Right to left, the pixels that arrived fill the row from its
    // right end and the black ones are on the left.
    const struct {
      const char* name;
      std::uint16_t descriptor;
      std::vector<std::uint8_t> bytes;
      std::vector<Bgra> expected;
      std::int32_t taken;
    } kCases[] = {
        {"no data", kLeftToRight, {}, {black, black, black, black}, 0},
        {"run header without its pixel", kLeftToRight, {0x83, 1, 2}, {black, black, black, black}, 0},
        {"raw packet cut after one pixel", kLeftToRight, {0x03, 1, 2, 3, 4, 5, 6}, {p, black, black, black}, 5},
        {"raw packet cut, right to left", kRightToLeft, {0x03, 1, 2, 3, 4, 5, 6, 7, 8}, {black, black, q, p}, 9},
        {"run then nothing", kLeftToRight, {0x81, 1, 2, 3, 4}, {p, p, black, black}, 5},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      GuardedRow row(4);
      // The carry is not looked at afterwards; only the pixels and the byte count are fixed for a
      // row cut short.
      RleCarry carry;
      const std::vector<std::uint8_t> held = c.bytes;
      EXPECT_EQ(Decode(Format::kTrue32, held.data(), static_cast<std::int32_t>(held.size()), row, 4, nullptr, 0,
                       c.descriptor, carry),
                c.taken);
      ExpectRow(row, InfoOf(Format::kTrue32), c.expected);
    }
  });
}

// acrossRows says whether the writer may let a packet go on past the end of a row, which is what
// makes the decoder use its carry.
struct StreamCase {
  std::string name;
  FormatInfo info;
  tgawriter::Packets packets;
  bool acrossRows;
  bool rightToLeft;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StreamCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  const struct {
    tgawriter::Packets packets;
    const char* name;
  } kPackets[] = {{tgawriter::Packets::kMixed, "Mixed"},
                  {tgawriter::Packets::kRawOnly, "Raw"},
                  {tgawriter::Packets::kRunOnly, "Run"}};
  // Each format gets 3 kinds of packets, 2 settings for crossing rows and 2 directions, 12 cases
  // in all. The name is built from all four parts, as in a format's name followed by RawAcrossRtl,
  // which keeps it unique.
  for (const FormatInfo& info : kFormats)
    for (const auto& packets : kPackets)
      for (bool across : {false, true})
        for (bool rtl : {false, true})
          cases.push_back({std::string(info.name) + packets.name + (across ? "Across" : "") + (rtl ? "Rtl" : "Ltr"),
                           info, packets.packets, across, rtl});
  return cases;
}

class RleStreamTest : public ::testing::TestWithParam<StreamCase> {};

// A picture encoded by the Targa writer, decoded row by row as the fetch does (each row given the
// most that a row can take, never past the data): every row is the picture's row, and the bytes
// the rows took add up to the whole of the pixel data.
TEST_P(RleStreamTest, DecodesThePictureRowByRow) {
  ForEachRowKernels([&] {
    const StreamCase& c = GetParam();
    const auto palette = TestPalette();
    constexpr std::uint16_t kMapFirst = 40;
    for (std::uint16_t width : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{130}, std::uint16_t{300}}) {
      SCOPED_TRACE("width " + std::to_string(width));
      constexpr std::uint16_t kHeight = 5;
      // As in RowValues, the 16-bit mapped format starts 32 below the first index, here at 8, so
      // kMapFirst must not go below 32.
      const bool wide = c.info.format == Format::kMapped16;
      const tgawriter::Picture picture =
          TestPicture(width, kHeight, wide ? 0x13F : c.info.valueMask, wide ? kMapFirst - 32u : 0, width);
      tgawriter::Options options;
      options.imageType = static_cast<std::uint8_t>(c.info.imageType + 8);
      options.pixelDepth = c.info.depth;
      options.topFirst = true;
      options.rightToLeft = c.rightToLeft;
      options.packets = c.packets;
      options.packetsAcrossRows = c.acrossRows;
      tgawriter::Layout layout;
      const std::vector<std::uint8_t> file = tgawriter::EncodeTga(picture, options, &layout);
      // Only the pixel data is kept, so a position of 0 is the first packet's header and the end
      // of the vector is the end of the last packet.
      const std::vector<std::uint8_t> data(file.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
                                           file.begin() + static_cast<std::ptrdiff_t>(layout.dataEnd));

      // The costliest row has a header for each pixel, as with raw packets of one. For 130 pixels
      // of 24 bits that is 130 * 4 = 520 bytes.
      const std::int32_t mostPerRow = width * (PixelBytes(c.info) + 1);
      const std::uint16_t descriptor = c.rightToLeft ? kRightToLeft : kLeftToRight;
      // The carry lives as long as the picture and is new for each width, like the position beside
      // it.
      RleCarry carry;
      std::size_t position = 0;
      for (int y = 0; y < kHeight; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        // Near the end less than a full allowance is left, so the length is cut to what remains.
        const std::size_t length = std::min(data.size() - position, static_cast<std::size_t>(mostPerRow));
        const std::vector<std::uint8_t> held(data.begin() + static_cast<std::ptrdiff_t>(position),
                                             data.begin() + static_cast<std::ptrdiff_t>(position + length));
        GuardedRow row(width);
        const std::int32_t taken = Decode(c.info.format, held.data(), static_cast<std::int32_t>(held.size()), row,
                                          width, palette.data(), kMapFirst, descriptor, carry);
        ASSERT_GE(taken, 0);
        // These two checks stop the test at once, which keeps the position within the data; past
        // it, the subtraction above would wrap round.
        ASSERT_LE(static_cast<std::size_t>(taken), length);
        position += static_cast<std::size_t>(taken);
        // The picture's own row is expected in both directions, since the writer and the decoder
        // are told the same pixel order.
        const std::vector<std::uint32_t> values(picture.pixels.begin() + y * width,
                                                picture.pixels.begin() + (y + 1) * width);
        ExpectRow(row, c.info, Expected(c.info, values, palette.data(), kMapFirst));
      }
      // A count that is wrong by even one byte shows here, also when the last row's pixels came
      // out right.
      EXPECT_EQ(position, data.size());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Formats, RleStreamTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& param) { return param.param.name; });

// An uncompressed row whose data came short through the dispatch: what arrived is drawn in its
// place, the rest is black.
TEST(RowDispatch, ShortUncompressedRowIsBlackWhereNoDataArrived) {
  ForEachRowKernels([&] {
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7};  // two whole 24-bit pixels and one byte
    const Bgra black{};
    for (std::uint16_t descriptor : {kLeftToRight, kRightToLeft}) {
      GuardedRow row(4);
      kerva::RowArgs args;
      // The arguments are filled in by hand here because DrawRow takes no separate length for the
      // row in the file.
      args.source = data.data();
      args.sourceBytes = static_cast<std::int32_t>(data.size());
      args.pixelRow = row.pixels();
      args.alphaRow = row.alpha();
      args.width = 4;
      // Four pixels of 3 bytes would be 12 bytes in the file, while sourceBytes says that only 7
      // came.
      args.fileRowBytes = 12;
      args.descriptor = descriptor;
      // An uncompressed row reports its full length in the file, 12, and not the 7 bytes that
      // came. The seventh byte is only a part of the third pixel, so that pixel stays black.
      EXPECT_EQ(kerva::SelectRow(kerva::kTypeTrueColour, 24).proc(args), 12);
      const Bgra first{1, 2, 3, 0};
      const Bgra second{4, 5, 6, 0};
      ExpectRow(row, InfoOf(Format::kTrue24),
                descriptor == kLeftToRight ? std::vector<Bgra>{first, second, black, black}
                                           : std::vector<Bgra>{black, black, second, first});
    }
  });
}

// The portable set comes first and the set in use last, and every set that this build carries and
// this processor runs is offered, so that its kernels run here and are checked above.
TEST(RowKernels, PortableFirstThenEverySetTheProcessorRuns) {
  using kerva::cpu::InstructionSet;
  const auto sets = kerva::AvailableRowKernels();
  // An empty list has to end the test here, since front() and back() below need at least one
  // element.
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front()->set, InstructionSet::kPortable);
  // The addresses are compared, so the set in use must be the very object in the list and not one
  // equal to it.
  EXPECT_EQ(&kerva::RowKernelsInUse(), sets.back());
  std::vector<InstructionSet> offered;
  for (const kerva::RowKernels* set : sets) offered.push_back(set->set);
  // The two lists are compared element by element, so the sets must also be offered in the order
  // of kInstructionSets.
  std::vector<InstructionSet> runs;
  for (const InstructionSet set : kerva::cpu::kInstructionSets)
    if (kerva::cpu::Runs(set)) runs.push_back(set);
  EXPECT_EQ(offered, runs);
#if defined(__x86_64__) && !defined(KERVA_PORTABLE_ONLY)
  // The compiler's own processor query is a second source for the answer, so a mistake in Runs
  // cannot confirm itself. One early and one late extension are compared.
  EXPECT_EQ(kerva::cpu::Runs(InstructionSet::kSsse3), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(kerva::cpu::Runs(InstructionSet::kAvx512Vbmi), __builtin_cpu_supports("avx512vbmi") != 0);
#else
  // On other processors, and in a portable-only build, no vector set may be offered.
  EXPECT_EQ(offered, std::vector<InstructionSet>{InstructionSet::kPortable});
#endif
}

// The slots are given as member pointers, and auto lets each have its own type, so kernels with
// different signatures fit in one list. The list below is written by hand: a slot added to
// RowKernels is checked only once it is added there too.
template <auto... kSlots>
struct Slots {
  static bool AllFilled(const kerva::RowKernels& set) { return (((set.*kSlots).kernel != nullptr) && ...); }
  // Counts the slots whose kernels are different functions, so two sets that share all their
  // kernels give 0.
  static int Differing(const kerva::RowKernels& a, const kerva::RowKernels& b) {
    return (((a.*kSlots).kernel != (b.*kSlots).kernel ? 1 : 0) + ...);
  }
};
using RowKernelSlots =
    Slots<&kerva::RowKernels::expandGrey8, &kerva::RowKernels::split32, &kerva::RowKernels::widen16,
          &kerva::RowKernels::makePaletteTables, &kerva::RowKernels::convertMapped8,
          &kerva::RowKernels::decodeRleMapped8, &kerva::RowKernels::decodeRle24, &kerva::RowKernels::decodeRle32,
          &kerva::RowKernels::decodeRleGrey8, &kerva::RowKernels::decodeRle16>;

// Each set on its own: offered where this build carries it and this processor runs it, so that
// every test above runs it, and reported skipped where not. Every slot of a set is filled, and a
// set after the portable one takes at least one kernel over from the set before it.
class RowKernelSet : public ::testing::TestWithParam<kerva::cpu::InstructionSet> {};

TEST_P(RowKernelSet, OfferedWhereItRunsWithEverySlotFilled) {
  const kerva::cpu::InstructionSet set = GetParam();
  const std::string name(kerva::cpu::NameOf(set));
  // Built is asked before Runs so that the skip message gives the right reason. GTEST_SKIP returns
  // from the test, so the checks below see only sets that must be offered.
  if (!kerva::cpu::Built(set)) {
    GTEST_SKIP() << "this build carries no " << name << " kernels";
  }
  if (!kerva::cpu::Runs(set)) {
    GTEST_SKIP() << "this processor cannot run " << name;
  }
  const auto sets = kerva::AvailableRowKernels();
  std::size_t at = 0;
  while (at < sets.size() && sets[at]->set != set) ++at;
  // The search ends at size() when the set is missing, so this has to stop the test before the
  // list is indexed with it.
  ASSERT_LT(at, sets.size()) << name << " is not offered";
  EXPECT_TRUE(RowKernelSlots::AllFilled(*sets[at]));
  // The portable set has none before it to compare with. For a later set, no difference at all
  // would mean that it adds nothing to the one before.
  if (at > 0) {
    EXPECT_GT(RowKernelSlots::Differing(*sets[at - 1], *sets[at]), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, RowKernelSet, ::testing::ValuesIn(kerva::cpu::kInstructionSets),
                         [](const auto& param) { return std::string(kerva::cpu::NameOf(param.param)); });

// Every type and depth draws through the entry of its format table row, or black when it has none,
// and an entry's converter reads as many bytes a pixel as its row says the file holds.
TEST(RowDispatch, EveryFormatRowHasItsConverter) {
  // Every type code that fits its byte is tried. Depths go beyond 255 because they are 16 bits
  // wide, so 264, whose low byte is 8, is also looked up.
  for (int type = 0; type <= 255; ++type) {
    for (int depth = 0; depth <= 300; ++depth) {
      const auto code = static_cast<std::uint8_t>(type);
      const kerva::RowDispatch& entry = kerva::SelectRow(code, static_cast<std::uint16_t>(depth));
      // The pointers are compared, so both lookups must end at the same row of the format table,
      // or both at none.
      ASSERT_EQ(entry.format, tga::FindFormat(code, static_cast<std::uint16_t>(depth)))
          << "type " << type << " depth " << depth;
    }
  }
  for (const kerva::RowDispatch& entry : kerva::RowDispatchTable()) {
    // The name and the pixel size are read through this pointer next, so a null one has to end the
    // test.
    ASSERT_NE(entry.format, nullptr);
    SCOPED_TRACE(entry.format->name);
    // Two pixels of data draw two pixels, and with one byte less the second is black.
    constexpr std::int32_t kWidth = 2;
    const std::int32_t bytes = entry.format->pixelBytes;
    // A pixel whose first byte is 5 and the rest 0 is not black in any format; run-length data
    // gives each pixel a raw packet of its own.
    std::vector<std::uint8_t> data;
    // With 3-byte pixels the run-length data is 0, 5, 0, 0 twice, 8 bytes, and the uncompressed
    // data is the same without the headers, 6 bytes.
    for (int i = 0; i < kWidth; ++i) {
      if (entry.format->runLength) data.push_back(0x00);
      data.push_back(5);
      data.insert(data.end(), static_cast<std::size_t>(bytes - 1), 0);
    }
    const auto palette = TestPalette();
    for (const std::int32_t held : {2 * bytes, 2 * bytes - 1}) {
      GuardedRow row(kWidth);
      kerva::RowArgs args;
      args.source = data.data();
      // held counts pixel bytes only, so run-length data gets 2 more for its two headers: 8 and 7
      // bytes for 3-byte pixels, against 6 and 5 uncompressed.
      args.sourceBytes = entry.format->runLength ? held + 2 : held;
      args.pixelRow = row.pixels();
      args.alphaRow = row.alpha();
      args.width = kWidth;
      args.fileRowBytes = kWidth * bytes;
      args.palette = palette.data();
      const std::int32_t taken = entry.proc(args);
      // For 3-byte pixels, whole run-length data takes 8 bytes. One byte less takes only 4, since
      // the second header is not counted without its whole pixel. An uncompressed row returns 6
      // both times.
      EXPECT_EQ(taken, entry.format->runLength ? (held == 2 * bytes ? 2 * bytes + 2 : bytes + 1) : kWidth * bytes);
      EXPECT_TRUE(row.GuardsIntact());
      const Bgra second = row.Pixels()[1];
      // The second pixel must be black exactly when its last byte is missing. A converter that
      // read fewer bytes a pixel than the table says would still draw it from the shorter data.
      EXPECT_EQ(second.b == 0 && second.g == 0 && second.r == 0, held < 2 * bytes) << "held " << held;
    }
  }
}

}  // namespace
}  // namespace kerva_test
