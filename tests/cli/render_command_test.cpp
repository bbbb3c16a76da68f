// zorvante render run as a program: the picture files it writes are read back and compared with
// the picture the fixture was written from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pixel_model.h"
#include "program_test.h"
#include "tgawriter/tga_writer.h"
#include "zorvante/picture_io.h"

namespace kerva_test {
namespace {

class RenderCommandTest : public kerva_cli_test::ProgramTest {
 protected:
  // Checks that the file reads and that its kind is the expected one. Both checks let the test go
  // on, so a failed read returns a default picture instead of touching an empty optional.
  zorvante::RgbaPicture Read(const std::string& name, zorvante::PictureFileKind kind) {
    const zorvante::PictureRead read = zorvante::ReadPictureFile(Path(name));
    EXPECT_TRUE(read.picture.has_value()) << name << ": " << read.error;
    EXPECT_EQ(read.kind, kind) << name;
    return read.picture.value_or(zorvante::RgbaPicture{});
  }
};

// A 24-bit writer picture as 0xRRGGBBAA values, opaque.
std::vector<std::uint32_t> Opaque(const tgawriter::Picture& picture) {
  std::vector<std::uint32_t> out;
  // Drops the top byte, moves the colour up by eight bits and sets alpha to full: 0x00123456
  // becomes 0x123456FF.
  for (std::uint32_t v : picture.pixels) out.push_back((v & 0xFFFFFF) << 8 | 0xFF);
  return out;
}

// Goes row by row from the top, the order in which Opaque lists the writer's pixels, so the two
// vectors can be compared as they are.
std::vector<std::uint32_t> PixelsOf(const zorvante::RgbaPicture& picture) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x) out.push_back(picture.At(x, y));
  return out;
}

TEST_F(RenderCommandTest, WritesThePictureInEachFormat) {
  const tgawriter::Picture picture = TestPicture(23, 19, 0xFFFFFF);
  tgawriter::Options options;
  options.imageType = 10;
  const std::string file = Write("shot.tga", picture, options);
  // The output format is chosen by the extension alone. The upper-case name checks that its case
  // does not matter.
  const struct {
    const char* out;
    zorvante::PictureFileKind kind;
  } kCases[] = {{"a.png", zorvante::PictureFileKind::kPng},
                {"a.pam", zorvante::PictureFileKind::kPam},
                {"A.PPM", zorvante::PictureFileKind::kPpm}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.out);
    // The output name is relative and lands in the test's folder, because Run starts the program
    // there and Read looks there.
    const Outcome outcome = Run({"render", file, "--out", c.out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(outcome.err.empty()) << outcome.err;
    const zorvante::RgbaPicture written = Read(c.out, c.kind);
    EXPECT_EQ(written.width, 23u);
    EXPECT_EQ(written.height, 19u);
    // The source has no alpha, so none may be reported, even for PNG and PAM, which could hold it.
    EXPECT_FALSE(written.alpha);
    EXPECT_EQ(PixelsOf(written), Opaque(picture));
  }
}

// Alpha is written where the file holds it, unless every alpha byte is 0: a picture never comes
// out invisible.
TEST_F(RenderCommandTest, KeepsAlphaOnlyWhereItShows) {
  tgawriter::Picture withAlpha = TestPicture(9, 7, 0xFFFFFFFF);
  withAlpha.at(0, 0) |= 0x01000000;  // at least one alpha byte that is not 0
  tgawriter::Options depth32;
  depth32.pixelDepth = 32;
  tgawriter::Options grey16;
  grey16.imageType = 3;
  grey16.pixelDepth = 16;
  const tgawriter::Picture grey = TestPicture(9, 7, 0xFFFF);
  // The second case is the exception to the rule: its mask leaves the top byte of each value 0,
  // and the file still stores 32 bits a pixel. The last column says whether the PNG should have
  // alpha.
  const struct {
    const char* name;
    tgawriter::Picture picture;
    tgawriter::Options options;
    bool alpha;
  } kCases[] = {
      {"32-bit with alpha", withAlpha, depth32, true},
      {"32-bit, every alpha byte 0", TestPicture(9, 7, 0xFFFFFF), depth32, false},
      {"16-bit grey with alpha", grey, grey16, true},
      {"24-bit", TestPicture(9, 7, 0xFFFFFF), tgawriter::Options{}, false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write("alpha" + std::to_string(n) + ".tga", c.picture, c.options);
    // The number goes up only here, so input and output of a case share it, such as alpha0.tga and
    // alpha0.png.
    const std::string out = "alpha" + std::to_string(n++) + ".png";
    const Outcome outcome = Run({"render", file, "--out", out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const zorvante::RgbaPicture written = Read(out, zorvante::PictureFileKind::kPng);
    EXPECT_EQ(written.alpha, c.alpha);
    // The model's format follows from the options the file was written with. The image type is
    // tested first, as the grey case is told by its type and the others by depth.
    const auto format = c.options.imageType == 3     ? Format::kGrey16
                        : c.options.pixelDepth == 32 ? Format::kTrue32
                                                     : Format::kTrue24;
    for (std::uint32_t y = 0; y < written.height; ++y) {
      for (std::uint32_t x = 0; x < written.width; ++x) {
        const Bgra p = ExpectedPixel(format, c.picture.at(static_cast<int>(x), static_cast<int>(y)), nullptr, 0);
        // Where no alpha is expected the pixel must be opaque with its colour kept. A 32-bit pixel
        // of red 0x12, green 0x34, blue 0x56 and alpha 0 should come out as 0x123456FF.
        const std::uint32_t want =
            std::uint32_t{p.r} << 24 | std::uint32_t{p.g} << 16 | std::uint32_t{p.b} << 8 | (c.alpha ? p.a : 0xFFu);
        // Stops at the first wrong pixel, so a broken picture does not print a failure for each
        // one.
        ASSERT_EQ(written.At(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST_F(RenderCommandTest, DrawsAtTheSizeAsked) {
  const tgawriter::Picture picture = TestPicture(10, 6, 0xFFFFFF);
  const std::string file = Write("small.tga", picture, {});
  // The size stretches the picture by 3 across and 2 down, so it also checks that the proportions
  // are given up when the size ends in "!".
  const Outcome outcome = Run({"render", file, "--size", "30x12!", "--out", "big.png"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const zorvante::RgbaPicture written = Read("big.png", zorvante::PictureFileKind::kPng);
  ASSERT_EQ(written.width, 30u);
  ASSERT_EQ(written.height, 12u);
  const std::vector<std::uint32_t> source = Opaque(picture);
  // Each source pixel covers a block 3 wide and 2 high. The last pixel, (29, 11), comes from row 5
  // and column 9, which is index 59 of 60.
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) ASSERT_EQ(written.At(x, y), source[(y / 2) * 10 + x / 3]) << x << "," << y;
}

TEST_F(RenderCommandTest, SequenceFrameByNumberOrTime) {
  // The fill colour tells which frame was drawn: 0x102030, 0x204060 and 0x306090 for frames 0, 1
  // and 2.
  for (int k = 0; k < 3; ++k)
    Write("clip0" + std::to_string(k) + ".tga", tgawriter::Picture::Filled(4, 3, 0x102030u * (k + 1)), {});
  // With neither option the first frame is expected. If the frames last equally long, 599 falling
  // in frame 0 and 1300 in frame 2 mean that a frame lasts more than 599 and at most 650, in the
  // units of --time.
  const struct {
    std::vector<std::string> pick;
    int frame;
  } kCases[] = {{{}, 0}, {{"--frame", "2"}, 2}, {{"--time", "1300"}, 2}, {{"--time", "599"}, 0}, {{"--frame", "1"}, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pick.empty() ? "no frame" : c.pick[0] + " " + c.pick[1]);
    // Only the first file is named, so the program has to find the others itself. Each case writes
    // to the same frame.png, so a run must also replace an existing picture.
    std::vector<std::string> args = {"render", Path("clip00.tga").string(), "--sequence", "--out", "frame.png"};
    args.insert(args.end(), c.pick.begin(), c.pick.end());
    const Outcome outcome = Run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(PixelsOf(Read("frame.png", zorvante::PictureFileKind::kPng)),
              Opaque(tgawriter::Picture::Filled(4, 3, 0x102030u * (c.frame + 1))));
  }
}

// Failures print one line and leave no picture behind.
TEST_F(RenderCommandTest, FailuresSayWhyInOneLine) {
  const std::string file = Write("one.tga", tgawriter::Picture::Filled(4, 3, 0x123456), {});
  tgawriter::Options badType;
  badType.imageType = 2;
  std::vector<std::uint8_t> notTarga = tgawriter::EncodeTga(tgawriter::Picture::Filled(4, 3, 0), badType);
  // Changing the type byte after encoding leaves the rest of the file as it was, so the type is
  // the only reason for refusing it.
  notTarga[tgawriter::kOffsetImageType] = 7;
  ASSERT_TRUE(tgawriter::WriteFile(Path("seven.tga"), notTarga));
  // The statuses tell the causes apart: 2 for arguments that are refused, 3 for a missing input, 4
  // for a type that is not Targa and 7 for a position past the end. A negative time counts as a
  // bad argument, not as a position. Time 0 and frame 0 are given together so that neither is out
  // of range by itself.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
  } kCases[] = {
      {"frame past the end", {"render", file, "--sequence", "--frame", "3", "--out", "x.png"}, 7},
      {"time past the end", {"render", file, "--sequence", "--time", "2000", "--out", "x.png"}, 7},
      {"negative time", {"render", file, "--sequence", "--time", "-1", "--out", "x.png"}, 2},
      {"unknown output extension", {"render", file, "--out", "x.gif"}, 2},
      {"both --time and --frame", {"render", file, "--time", "0", "--frame", "0", "--out", "x.png"}, 2},
      {"missing input", {"render", Path("none.tga").string(), "--out", "x.png"}, 3},
      {"not a Targa type", {"render", Path("seven.tga").string(), "--out", "x.png"}, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(outcome.err.rfind("zorvante: ", 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    // The cases share this name and none may create it, so a picture left by one case also fails
    // those after it.
    EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
  }
}

}  // namespace
}  // namespace kerva_test
