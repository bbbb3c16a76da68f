// zorvante sheet: every frame drawn by the plug-in into its cell of one picture, numbered.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Decoded;
using kerva_cli_test::Marked;
using kerva_cli_test::OneFailureLine;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadPng;
using kerva_cli_test::ScaledRgb;
using tgawriter::Picture;

// The sheet's layout: margins and gaps of 12, labels 4 below a cell, 7 rows of glyph pixels
// drawn 2 high (1 when the widest label does not fit the cell).
constexpr int kMargin = 12;
// Lies between neighbouring cells in both directions; the outer edges have kMargin instead.
constexpr int kGap = 12;
constexpr int kLabelGap = 4;
constexpr int kLabelHeight = 14;
const std::vector<std::uint8_t> kBackground = {0x30, 0x30, 0x30};
const std::vector<std::uint8_t> kLabel = {0xE8, 0xE8, 0xE8};

// The pixel rectangle of one thumbnail in the sheet, without the label strip below it.
struct Cell {
  int left, top, width, height;
};

// Cells fill row by row, and a row is as high as thumbnail, label gap, label and gap together.
// With 3 columns of 16x12, frame 4 is in column 1 of row 1: left 12 + 28 = 40, top 12 + 42 = 54.
Cell CellOf(int frame, int columns, int width, int height) {
  return {kMargin + (frame % columns) * (width + kGap),
          kMargin + (frame / columns) * (height + kLabelGap + kLabelHeight + kGap), width, height};
}

// Collects the cell from the top row down and from left to right, as a flat list to compare with
// ScaledRgb. Only the first three channels of a pixel are kept.
std::vector<std::uint8_t> CellRgb(const Decoded& sheet, const Cell& cell) {
  std::vector<std::uint8_t> rgb;
  for (int y = cell.top; y < cell.top + cell.height; ++y)
    for (int x = cell.left; x < cell.left + cell.width; ++x) {
      const auto pixel = sheet.at(x, y);
      rgb.insert(rgb.end(), pixel.begin(), pixel.begin() + 3);
    }
  return rgb;
}

// The label strip under a cell, as a string of '#' (label colour) and '.' (background); any other
// colour is '?'.
std::string LabelPattern(const Decoded& sheet, const Cell& cell) {
  std::string pattern;
  // The strip is as wide as the cell and has no line breaks in the pattern, so patterns compare
  // meaningfully only between cells of equal width.
  for (int y = cell.top + cell.height + kLabelGap; y < cell.top + cell.height + kLabelGap + kLabelHeight; ++y)
    for (int x = cell.left; x < cell.left + cell.width; ++x) {
      const auto pixel = sheet.at(x, y);
      pattern += pixel == kLabel ? '#' : pixel == kBackground ? '.' : '?';
    }
  return pattern;
}

// Adds a maker of numbered frames to the program fixture. Tests keep the pictures it returns and
// work out from them what a cell should hold.
class SheetTest : public ProgramTest {
 protected:
  // Names run from SEQ00.TGA without gaps, so opening the first with --sequence reaches all of
  // them. The returned pictures are in frame order.
  std::vector<Picture> WriteSequence(int count, int width, int height) {
    std::vector<Picture> pictures;
    for (int k = 0; k < count; ++k) {
      pictures.push_back(Marked(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                static_cast<std::uint32_t>(k * 37)));
      tgawriter::Options options;
      // Odd frames are stored with the top row first and even ones are not, so a sequence of two
      // or more covers both row orders. The picture returned is the same either way.
      options.topFirst = k % 2 == 1;
      Write(fmt::format("SEQ{:02}.TGA", k), pictures.back(), options);
    }
    return pictures;
  }
};

TEST_F(SheetTest, EachCellHoldsItsFrameAsThePlugInScaledItAndANumberBelow) {
  // Five frames in three columns leave the sixth cell free, which the last check below uses.
  const auto pictures = WriteSequence(5, 8, 6);
  const std::string out = Path("sheet.png").string();
  const Outcome outcome = Run({"sheet", Path("SEQ00.TGA").string(), "--sequence", "--out", out, "--columns", "3",
                               "--thumb", "16x12", "--label", "index"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            fmt::format("{}: sheet of 5 frames (5 drawn) in 3 columns, thumbnails 16x12, 96x96 pixels\n", out));

  const auto sheet = ReadPng(out);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->channels, 3);
  // 24 for the margins, 48 for three cells and 24 for two gaps make 96.
  ASSERT_EQ(sheet->width, 2 * kMargin + 3 * 16 + 2 * kGap);
  // Each of the two rows takes 12 + 4 + 14 = 30, so 24 + 60 + 12 also makes 96. The last row has
  // its label strip too.
  ASSERT_EQ(sheet->height, 2 * kMargin + 2 * (12 + kLabelGap + kLabelHeight) + kGap);

  std::set<std::string> labels;
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Cell cell = CellOf(k, 3, 16, 12);
    EXPECT_EQ(CellRgb(*sheet, cell), ScaledRgb(pictures[static_cast<std::size_t>(k)], 16, 12));
    const std::string label = LabelPattern(*sheet, cell);
    EXPECT_EQ(label.find('?'), std::string::npos) << label;
    EXPECT_NE(label.find('#'), std::string::npos) << label;
    labels.insert(label);
  }
  // The set drops equal patterns, so five entries mean that no two frames have the same label.
  EXPECT_EQ(labels.size(), 5u);
  EXPECT_EQ(sheet->at(0, 0), kBackground);
  EXPECT_EQ(sheet->at(sheet->width - 1, sheet->height - 1), kBackground);
  // A single pixel of the background colour scaled to 16x12 stands for an empty cell, so nothing
  // may be drawn where a sixth frame would go.
  EXPECT_EQ(CellRgb(*sheet, CellOf(5, 3, 16, 12)), ScaledRgb(Picture::Filled(1, 1, 0x303030), 16, 12));
}

TEST_F(SheetTest, DefaultThumbnailsKeepThePictureShape) {
  WriteSequence(4, 32, 8);
  const Outcome outcome = Run({"sheet", Path("SEQ00.TGA").string(), "--sequence", "--out", Path("s.png").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The frames are 32x8, four times as wide as high, and 160x40 keeps that shape.
  EXPECT_NE(outcome.out.find("in 2 columns, thumbnails 160x40"), std::string::npos) << outcome.out;
}

TEST_F(SheetTest, TransparentPartsShowACheckerboardAndOpaqueOnesTheirColour) {
  Picture picture = Picture::Filled(16, 16, 0);
  // The left half has alpha 0 but a colour that is not black, so it would show up if alpha were
  // ignored. The right half is fully opaque.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      picture.at(x, y) = x < 8 ? tgawriter::Bgra(0, 0, 200, 0) : tgawriter::Bgra(0, 200, 0, 255);
  tgawriter::Options options;
  options.pixelDepth = 32;
  options.alphaBits = 8;
  Write("ALPHA.TGA", picture, options);
  // The thumbnail has the picture's own size, so a picture pixel at (x, y) is found at (kMargin +
  // x, kMargin + y).
  const Outcome outcome =
      Run({"sheet", Path("ALPHA.TGA").string(), "--out", Path("a.png").string(), "--thumb", "16x16"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto sheet = ReadPng(Path("a.png"));
  ASSERT_TRUE(sheet);
  const std::vector<std::uint8_t> light = {0x99, 0x99, 0x99};
  const std::vector<std::uint8_t> dark = {0x66, 0x66, 0x66};
  EXPECT_EQ(sheet->at(kMargin, kMargin), light);
  // Eight rows further down in the transparent half the other shade of the checkerboard is
  // expected.
  EXPECT_EQ(sheet->at(kMargin, kMargin + 8), dark);
  EXPECT_EQ(sheet->at(kMargin + 8, kMargin), (std::vector<std::uint8_t>{0, 200, 0}));
}

TEST_F(SheetTest, AFrameThatFailsIsMarkedAndTheSheetIsStillWritten) {
  const auto pictures = WriteSequence(3, 8, 6);
  auto cut = tgawriter::EncodeTga(pictures[1], {});
  // Ten bytes are less than the 18 of a TGA header, so the frame cannot be read. The file replaces
  // the good SEQ01.TGA, and the sequence keeps its three names.
  cut.resize(10);
  Write("SEQ01.TGA", cut);
  const Outcome outcome = Run({"sheet", Path("SEQ00.TGA").string(), "--sequence", "--out", Path("f.png").string(),
                               "--thumb", "16x12", "--columns", "3"});
  // The run reports failure although the picture is written, so a caller cannot take a nonzero
  // status to mean that there is no sheet.
  EXPECT_EQ(outcome.status, 5);
  EXPECT_TRUE(OneFailureLine(outcome));
  EXPECT_NE(outcome.err.find("frame 1 ("), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("too short"), std::string::npos) << outcome.err;
  const auto sheet = ReadPng(Path("f.png"));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(CellRgb(*sheet, CellOf(0, 3, 16, 12)), ScaledRgb(pictures[0], 16, 12));
  // Only says that the cell does not show the frame; how the mark looks is left open. The cells on
  // either side must be untouched by the failure.
  EXPECT_NE(CellRgb(*sheet, CellOf(1, 3, 16, 12)), ScaledRgb(pictures[1], 16, 12));
  EXPECT_EQ(CellRgb(*sheet, CellOf(2, 3, 16, 12)), ScaledRgb(pictures[2], 16, 12));
}

TEST_F(SheetTest, StandardOutputGetsThePngAlone) {
  WriteSequence(2, 4, 4);
  const Outcome outcome = Run({"sheet", Path("SEQ00.TGA").string(), "--sequence", "--out", "-", "--thumb", "4x4"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // All of standard output goes to the decoder, with no summary line stripped first.
  const auto sheet = kerva_cli_test::DecodePng(
      std::span(reinterpret_cast<const std::uint8_t*>(outcome.out.data()), outcome.out.size()));
  ASSERT_TRUE(sheet);
  // Two frames get two columns by default: 24 + 8 + 12 = 44 pixels.
  EXPECT_EQ(sheet->width, 2 * kMargin + 2 * 4 + kGap);
}

TEST_F(SheetTest, ASheetTooLargeIsRefusedBeforeAnythingIsDrawn) {
  WriteSequence(2, 4, 4);
  const Outcome outcome = Run(
      {"sheet", Path("SEQ00.TGA").string(), "--sequence", "--out", Path("big.png").string(), "--thumb", "8192x8192"});
  // Status 2, unlike the 5 for a frame that fails to draw, and no file is left behind.
  EXPECT_EQ(outcome.status, 2);
  EXPECT_TRUE(OneFailureLine(outcome));
  EXPECT_FALSE(std::filesystem::exists(Path("big.png")));
}

// Labels are the number in each frame's own file name, or its index, or nothing.
TEST_F(SheetTest, LabelsNameEachFrameAsItsFileDoes) {
  for (int k = 0; k < 27; ++k) Write(fmt::format("IDX{:02}.TGA", k), Marked(8, 6, static_cast<std::uint32_t>(k)));
  // In this set the file number and the frame index differ: NAME24 is frame 0. In the IDX set they
  // are equal, so its index labels show how 24, 25 and 26 should look.
  for (int k = 24; k < 27; ++k) Write(fmt::format("NAME{}.TGA", k), Marked(8, 6, static_cast<std::uint32_t>(k)));
  // Every call writes the same s.png, so the sheet is decoded before the next call replaces it.
  const auto sheetOf = [&](const std::string& first, std::vector<std::string> more) {
    std::vector<std::string> args = {
        "sheet", Path(first).string(), "--sequence", "-o", Path("s.png").string(), "--thumb",
        "16x12", "--columns",          "3"};
    args.insert(args.end(), more.begin(), more.end());
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return ReadPng(Path("s.png"));
  };
  const auto named = sheetOf("NAME24.TGA", {});
  // The range picks frames 24 to 26, which take the first three cells, so both sheets are compared
  // at the same places.
  const auto indexed = sheetOf("IDX00.TGA", {"--label", "index", "--frames", "24-26"});
  const auto unlabelled = sheetOf("NAME24.TGA", {"--label", "none"});
  ASSERT_TRUE(named && indexed && unlabelled);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Cell cell = CellOf(k, 3, 16, 12);
    EXPECT_EQ(LabelPattern(*named, cell), LabelPattern(*indexed, cell));
    EXPECT_NE(LabelPattern(*named, cell).find('#'), std::string::npos);
  }
  // Without labels the strip and its gap are left out as well: 24 + 12 = 36 pixels.
  EXPECT_EQ(unlabelled->height, 2 * kMargin + 12);
}

// A box of another shape than the frame holds the frame fitted into it, centred on the background;
// one side alone gives a box of the frame's shape, for --thumb as for --size.
TEST_F(SheetTest, ThumbnailsFitTheirBoxAndOneSideKeepsTheShape) {
  const Picture picture = Marked(16, 9);
  Write("WIDE.TGA", picture);
  const std::string wide = Path("WIDE.TGA").string();
  const Outcome boxed = Run({"sheet", wide, "-o", Path("box.png").string(), "--thumb", "20x20", "--label", "none"});
  ASSERT_EQ(boxed.status, 0) << boxed.err;
  const auto sheet = ReadPng(Path("box.png"));
  ASSERT_TRUE(sheet);
  // At 20 wide a 16x9 frame is 20 * 9 / 16 = 11.25 high, drawn as 11. Of the 9 rows left over, 4
  // lie above and 5 below, so the frame fills rows 4 to 14 of the box.
  EXPECT_EQ(CellRgb(*sheet, {kMargin, kMargin + 4, 20, 11}), ScaledRgb(picture, 20, 11));
  // Rows 0 and 3 are the ends of the band above the frame, 15 and 19 those of the band below.
  for (const int y : {0, 3, 15, 19}) EXPECT_EQ(sheet->at(kMargin + 10, kMargin + y), kBackground) << y;

  // The missing side follows from 16:9: 32 wide gives 18 high, 27 high gives 48 wide and 90 high
  // gives 160 wide. For 1 wide the height would be 0.5625, and a whole pixel is expected.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"sheet", wide, "-o", Path("a.png").string(), "--thumb", "32x"}, "thumbnails 32x18"},
      {{"sheet", wide, "-o", Path("a.png").string(), "--thumb", "x27"}, "thumbnails 48x27"},
      {{"render", wide, "-o", Path("a.png").string(), "--size", "32x"}, "at 32x18"},
      {{"render", wide, "-o", Path("a.png").string(), "--size", "x90"}, "at 160x90"},
      {{"render", wide, "-o", Path("a.png").string(), "--size", "1x"}, "at 1x1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
  }
  // The width worked out from 8000 high is about 14222, so a size can be refused for the side that
  // was not given.
  const Outcome tooLarge = Run({"render", wide, "-o", Path("a.png").string(), "--size", "x8000"});
  EXPECT_EQ(tooLarge.status, 2);
  EXPECT_TRUE(OneFailureLine(tooLarge));
}

}  // namespace
