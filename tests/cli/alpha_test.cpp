// Whether written pictures keep the plug-in's alpha plane: info says what it decided and why, and
// the pictures written follow it. A picture must never come out invisible.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadPng;
using tgawriter::Bgra;
using tgawriter::Picture;

// Writes small Targa pictures, runs the program over them and checks that the alpha decision it
// reports agrees with the PNG it makes. The first suite varies pixel types and extension
// attributes, the second follows alpha held in a colour map through storage orders and scales, and
// the last sets --alpha against the decision. Write gives the input's path, Run gives status, out
// and err, and a PNG reader gives the pixels. Three channels mean that alpha was dropped, four
// that it was kept.
struct AlphaCase {
  const char* name;
  std::uint8_t imageType;
  std::uint8_t pixelDepth;
  // With no value the file gets no extension area at all, which is a different case from 0: Rgba32
  // keeps its alpha, while AttributesNone, with the same depth and alpha, loses it.
  std::optional<std::uint8_t> attributes;
  std::uint8_t alpha;  // every pixel's alpha (or grey alpha)
  // Matched as a piece of the output, so it may stop early: "dropped" alone is enough where the
  // reason is not under test.
  const char* shown;   // what info says
  // The first pixel as written: RGB, or RGBA.
  std::vector<std::uint8_t> pixel;
};

class AlphaTest : public ProgramTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaTest, InfoSaysWhatTheWrittenPictureDoes) {
  const AlphaCase& c = GetParam();
  Picture picture = Picture::Filled(3, 2, 0);
  const bool grey = c.imageType == 3 || c.imageType == 11;
  // A grey value holds the level in its low byte and alpha in the next, so alpha 0x90 gives
  // 0x9050. Bgra takes blue first, which is why 0x20, 0x40, 0x60 is expected back as 0x60, 0x40,
  // 0x20.
  for (std::uint32_t& value : picture.pixels)
    value = grey ? static_cast<std::uint32_t>(c.alpha << 8 | 0x50) : Bgra(0x20, 0x40, 0x60, c.alpha);
  tgawriter::Options options;
  options.imageType = c.imageType;
  options.pixelDepth = c.pixelDepth;
  if (c.attributes) {
    tgawriter::Extension extension;
    extension.attributesType = *c.attributes;
    options.extension = extension;
  }
  const std::string path = Write("PIC.TGA", picture, options);

  const Outcome info = Run({"info", path});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find(fmt::format("  alpha      {}", c.shown)), std::string::npos) << info.out;

  const Outcome exported = Run({"export", path, "--out", Path("out").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const auto png = ReadPng(Path("out/PIC.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->channels, static_cast<int>(c.pixel.size()));
  EXPECT_EQ(png->at(0, 0), c.pixel);
  EXPECT_EQ(png->at(2, 1), c.pixel);
}

// Types 10 and 11 are the run-length forms of 2 and 3. In the premultiplied case 0x40 at alpha
// 0x80 is 64 * 255 / 128 = 127.5, rounded to 0x80, and 0x20 gives 63.75, rounded to 0x40. The name
// becomes part of the test's name, so it must be unique in this list and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Files, AlphaTest,
    ::testing::Values(
        AlphaCase{"Rgb24",
                  2,
                  24,
                  std::nullopt,
                  0,
                  "dropped, the picture is opaque: the plug-in reports depth 24",
                  {0x60, 0x40, 0x20}},
        AlphaCase{"Rgba32", 2, 32, std::nullopt, 0x80, "kept: the plug-in reports depth 32", {0x60, 0x40, 0x20, 0x80}},
        AlphaCase{"Rgba32RunLength",
                  10,
                  32,
                  std::nullopt,
                  0x10,
                  "kept: the plug-in reports depth 32",
                  {0x60, 0x40, 0x20, 0x10}},
        AlphaCase{"AlphaAllZero",
                  2,
                  32,
                  std::nullopt,
                  0,
                  "dropped, the picture is opaque: the plug-in reports depth 32, but every alpha byte",
                  {0x60, 0x40, 0x20}},
        AlphaCase{
            "AttributesNone",
            2,
            32,
            0,
            0x80,
            "dropped, the picture is opaque: the plug-in reports depth 32, but the extension area's attributes type 0",
            {0x60, 0x40, 0x20}},
        AlphaCase{"AttributesIgnore", 2, 32, 1, 0x80, "dropped", {0x60, 0x40, 0x20}},
        AlphaCase{"AttributesRetain", 2, 32, 2, 0x80, "dropped", {0x60, 0x40, 0x20}},
        AlphaCase{"AttributesAlpha",
                  2,
                  32,
                  3,
                  0x80,
                  "kept: the plug-in reports depth 32, and attributes type 3",
                  {0x60, 0x40, 0x20, 0x80}},
        // Premultiplied colours are divided by alpha, rounded: 0x60 at alpha 0x80 is 0xBF straight.
        AlphaCase{"Premultiplied", 2, 32, 4, 0x80, "kept, premultiplied colours divided out", {0xBF, 0x80, 0x40, 0x80}},
        AlphaCase{
            "Grey16", 3, 16, std::nullopt, 0x90, "kept: the file is 16-bit grey with alpha", {0x50, 0x50, 0x50, 0x90}},
        AlphaCase{"Grey16RunLength", 11, 16, std::nullopt, 0x90, "kept", {0x50, 0x50, 0x50, 0x90}},
        AlphaCase{"Grey16AllZero", 3, 16, std::nullopt, 0, "dropped", {0x50, 0x50, 0x50}},
        AlphaCase{"Grey8", 3, 8, std::nullopt, 0, "dropped", {0x50, 0x50, 0x50}}),
    [](const ::testing::TestParamInfo<AlphaCase>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

using kerva_cli_test::Decoded;
using kerva_cli_test::DecodePng;

// A colour-mapped picture whose map entries are 32 bits: entry k has a colour of its own and
// alpha 255 - 9k, and the pixels run through the entries so that any misplaced alpha shows.
struct MappedCase {
  const char* name;
  std::uint8_t imageType;
  bool topFirst;
  bool rightToLeft;
  const char* scale;
};

class MapAlphaTest : public ProgramTest, public ::testing::WithParamInterface<MappedCase> {};

// Each written pixel is checked against itself: its blue tells which entry it came from, and its
// alpha must be that entry's. No written position has to be traced back to the file, whatever the
// scale or order.
TEST_P(MapAlphaTest, TheMapEntriesAlphaIsDrawnWhereTheirPixelsAre) {
  const MappedCase& c = GetParam();
  // Twenty entries keep the sums below inside a byte: the last, k = 19, has blue 190, green 105
  // and alpha 84. No alpha is 0, and no two entries share a blue.
  constexpr int kEntries = 20;
  tgawriter::Options options;
  options.imageType = c.imageType;
  options.pixelDepth = 8;
  options.mapEntrySize = 32;
  options.topFirst = c.topFirst;
  options.rightToLeft = c.rightToLeft;
  for (int k = 0; k < kEntries; ++k)
    options.colourMap.push_back(Bgra(static_cast<std::uint8_t>(10 * k), static_cast<std::uint8_t>(200 - 5 * k), 0x33,
                                     static_cast<std::uint8_t>(255 - 9 * k)));
  Picture picture = Picture::Filled(7, 5, 0);
  // Neighbours are three entries apart along a row and five apart down a column, so alpha shifted
  // by one pixel no longer fits its blue. The 35 pixels reach all 20 entries.
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) picture.at(x, y) = static_cast<std::uint32_t>((x * 3 + y * 5) % kEntries);
  const std::string path = Write("MAP.TGA", picture, options);

  const Outcome info = Run({"info", path});
  EXPECT_NE(info.out.find(
                "  alpha      kept: the file is colour-mapped with 32-bit map entries, whose fourth bytes are alpha\n"),
            std::string::npos)
      << info.out;
  // Point sampling copies whole pixels; a filter that blended neighbours would give blues that
  // name no entry.
  const Outcome rendered = Run({"render", path, "--scale", c.scale, "--filter", "point", "-o", "-"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const auto png = DecodePng({reinterpret_cast<const std::uint8_t*>(rendered.out.data()), rendered.out.size()});
  ASSERT_TRUE(png);
  ASSERT_EQ(png->channels, 4);
  for (int y = 0; y < png->height; ++y)
    for (int x = 0; x < png->width; ++x) {
      const auto pixel = png->at(x, y);
      // Blue 130 gives k = 13, whose alpha must be 255 - 117 = 138.
      const int k = pixel[2] / 10;  // blue names the entry
      ASSERT_EQ(pixel[3], 255 - 9 * k) << x << "," << y;
    }
}

// Between them the four cases take both storage forms, all four row and column orders, and scales
// that shrink, keep and enlarge.
INSTANTIATE_TEST_SUITE_P(Orders, MapAlphaTest,
                         ::testing::Values(MappedCase{"Raw", 1, false, false, "1"},
                                           MappedCase{"RawTopFirst", 1, true, false, "2"},
                                           MappedCase{"RunLength", 9, false, true, "0.5"},
                                           MappedCase{"RunLengthTopRight", 9, true, true, "3"}),
                         [](const ::testing::TestParamInfo<MappedCase>& param) {
                           return std::string(param.param.name);
                         });

// --alpha keep and drop override the host's decision, and the reason says so.
class AlphaOptionTest : public ProgramTest {};

TEST_F(AlphaOptionTest, KeepAndDropOverrideTheDecision) {
  // Two files with the same pixels, told apart by the extension area: attributes type 2 makes the
  // program drop the alpha of the first when the choice is left to it.
  tgawriter::Options retained;
  retained.pixelDepth = 32;
  tgawriter::Extension extension;
  extension.attributesType = 2;
  retained.extension = extension;
  const std::string withAttributes = Write("ATTR2.TGA", Picture::Filled(2, 2, Bgra(1, 2, 3, 0x70)), retained);
  tgawriter::Options plain32;
  plain32.pixelDepth = 32;
  const std::string rgba = Write("RGBA.TGA", Picture::Filled(2, 2, Bgra(1, 2, 3, 0x70)), plain32);
  const struct {
    std::string path;
    const char* choice;
    int channels;
    const char* says;
  } cases[] = {
      {withAttributes, "auto", 3,
       "(the plug-in reports depth 32, but the extension area's attributes type 2 says the alpha bytes"},
      {withAttributes, "keep", 4,
       "(--alpha keep asks for it, although left to itself the host would drop it: the plug-in"},
      {rgba, "drop", 3, "(--alpha drop asks for an opaque picture)"},
      {rgba, "keep", 4, "(--alpha keep asks for it, and the plug-in reports depth 32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.path, c.choice));
    const Outcome outcome = Run({"render", c.path, "--alpha", c.choice, "-v", "-o", Path("a.png").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
    const auto png = ReadPng(Path("a.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->channels, c.channels);
    // Only a four-channel pixel has an index 3; its alpha must come through as it was put in.
    if (c.channels == 4) {
      EXPECT_EQ(png->at(1, 1)[3], 0x70);
    }
  }
}

}  // namespace
