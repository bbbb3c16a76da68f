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

struct AlphaCase {
  const char* name;
  std::uint8_t imageType;
  std::uint8_t pixelDepth;
  std::optional<std::uint8_t> attributes;
  std::uint8_t alpha;  // every pixel's alpha (or grey alpha)
  const char* shown;   // what info says
  // The first pixel as written: RGB, or RGBA.
  std::vector<std::uint8_t> pixel;
};

class AlphaTest : public ProgramTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaTest, InfoSaysWhatTheWrittenPictureDoes) {
  const AlphaCase& c = GetParam();
  Picture picture = Picture::Filled(3, 2, 0);
  const bool grey = c.imageType == 3 || c.imageType == 11;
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

INSTANTIATE_TEST_SUITE_P(
    Files, AlphaTest,
    ::testing::Values(
        AlphaCase{"Rgb24", 2, 24, std::nullopt, 0, "dropped, the picture is opaque: the plug-in reports depth 24",
                  {0x60, 0x40, 0x20}},
        AlphaCase{"Rgba32", 2, 32, std::nullopt, 0x80, "kept: the plug-in reports depth 32", {0x60, 0x40, 0x20, 0x80}},
        AlphaCase{"Rgba32RunLength", 10, 32, std::nullopt, 0x10, "kept: the plug-in reports depth 32",
                  {0x60, 0x40, 0x20, 0x10}},
        AlphaCase{"AlphaAllZero", 2, 32, std::nullopt, 0, "dropped, the picture is opaque: the plug-in reports depth 32, but every alpha byte",
                  {0x60, 0x40, 0x20}},
        AlphaCase{"AttributesNone", 2, 32, 0, 0x80, "dropped, the picture is opaque: the plug-in reports depth 32, but the extension area's attributes type 0",
                  {0x60, 0x40, 0x20}},
        AlphaCase{"AttributesIgnore", 2, 32, 1, 0x80, "dropped", {0x60, 0x40, 0x20}},
        AlphaCase{"AttributesRetain", 2, 32, 2, 0x80, "dropped", {0x60, 0x40, 0x20}},
        AlphaCase{"AttributesAlpha", 2, 32, 3, 0x80, "kept: the plug-in reports depth 32, and attributes type 3",
                  {0x60, 0x40, 0x20, 0x80}},
        // Premultiplied colours are divided by alpha, rounded: 0x60 at alpha 0x80 is 0xBF straight.
        AlphaCase{"Premultiplied", 2, 32, 4, 0x80, "kept, premultiplied colours divided out", {0xBF, 0x80, 0x40, 0x80}},
        AlphaCase{"Grey16", 3, 16, std::nullopt, 0x90, "kept: the file is 16-bit grey with alpha", {0x50, 0x50, 0x50, 0x90}},
        AlphaCase{"Grey16RunLength", 11, 16, std::nullopt, 0x90, "kept", {0x50, 0x50, 0x50, 0x90}},
        AlphaCase{"Grey16AllZero", 3, 16, std::nullopt, 0, "dropped", {0x50, 0x50, 0x50}},
        AlphaCase{"Grey8", 3, 8, std::nullopt, 0, "dropped", {0x50, 0x50, 0x50}}),
    [](const ::testing::TestParamInfo<AlphaCase>& param) { return std::string(param.param.name); });

}  // namespace
