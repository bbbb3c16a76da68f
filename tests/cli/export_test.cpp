// zorvante export: every frame of a clip as its own file, named after the frame's source file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Marked;
using kerva_cli_test::OneFailureLine;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadNetpbm;
using kerva_cli_test::ReadPng;
using kerva_cli_test::RgbOf;
using kerva_cli_test::ScaledRgb;
using tgawriter::Picture;

// Runs the program's export command on small Targa files written into the test's folder and reads
// the results back to compare them with the pictures put in. WriteSequence builds a numbered clip
// and returns its pictures in frame order, so a test indexes them by k from 0 while the file names
// count from the clip's first number. The tests then look at the exit status, both output streams
// and the files present, for whole clips, a still, a frame that cannot be drawn and a folder that
// cannot be made.
class ExportTest : public ProgramTest {
 protected:
  // Frames first to first + count - 1 of NAME<number>.TGA, each a picture of its own.
  std::vector<Picture> WriteSequence(const std::string& stem, int first, int count, int width = 7, int height = 5) {
    std::vector<Picture> pictures;
    for (int k = 0; k < count; ++k) {
      pictures.push_back(Marked(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                static_cast<std::uint32_t>(k * 29)));
      tgawriter::Options options;
      // Four frames are enough for each pairing of image type and row order: k = 0 is type 2 with
      // topFirst, 1 is type 10 without, 2 is type 2 without, 3 is type 10 with.
      options.imageType = k % 2 == 0 ? 2 : 10;
      options.topFirst = k % 3 == 0;
      // The number has at least two digits: first 7 and count 4 give 07, 08, 09 and 10.
      Write(fmt::format("{}{:02}.TGA", stem, first + k), pictures.back(), options);
    }
    return pictures;
  }
};

TEST_F(ExportTest, EveryFrameIsWrittenUnderItsOwnNumberWithThePixelsDrawn) {
  const auto pictures = WriteSequence("in/SHOT", 7, 4);
  const Outcome outcome = Run({"export", Path("in/SHOT07.TGA").string(), "--sequence", "--out", Path("out").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  // rfind with position 0 matches at the very start or not at all, so this is a prefix test; what
  // follows "in " is left open.
  EXPECT_EQ(outcome.out.rfind(fmt::format("exported 4 of 4 frames of 7x5 as PNG to {}: SHOT07.png to SHOT10.png in ",
                                          Path("out").string()),
                              0),
            0u)
      << outcome.out;

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path("out"))) names.push_back(entry.path().filename());
  // A directory iterator gives names in no set order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"SHOT07.png", "SHOT08.png", "SHOT09.png", "SHOT10.png"}));
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const auto png = ReadPng(Path(fmt::format("out/SHOT{:02}.png", 7 + k)));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->channels, 3);
    EXPECT_EQ(png->width, 7);
    EXPECT_EQ(png->height, 5);
    // File SHOT07 belongs to pictures[0]: the name counts from 7, the vector from 0.
    EXPECT_EQ(png->samples, RgbOf(pictures[static_cast<std::size_t>(k)]));
  }
}

TEST_F(ExportTest, SizeScaleAndFormatApplyToEveryFrame) {
  // Frames of 6x4, so 12x8 doubles them, a scale of 0.5 gives 3x2, and 5x9 leaves their
  // proportions behind.
  const auto pictures = WriteSequence("S", 1, 3, 6, 4);
  const struct {
    std::vector<std::string> options;
    int width;
    int height;
    bool pam;
  } cases[] = {
      {{"--size", "12x8!"}, 12, 8, false},
      {{"--scale", "0.5", "--filter", "point"}, 3, 2, false},
      {{"--size", "5x9!", "--format", "pam", "--filter", "point"}, 5, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    // Each case has a folder named after its size, so no case can pass on files another one left.
    const std::string out = Path(fmt::format("out{}x{}", c.width, c.height)).string();
    std::vector<std::string> args = {"export", Path("S01.TGA").string(), "--sequence", "--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome outcome = Run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (int k = 0; k < 3; ++k) {
      const std::string file = fmt::format("{}/S{:02}.{}", out, k + 1, c.pam ? "pam" : "png");
      const auto picture = c.pam ? ReadNetpbm(file) : ReadPng(file);
      ASSERT_TRUE(picture) << file;
      EXPECT_EQ(picture->width, c.width);
      EXPECT_EQ(picture->height, c.height);
      EXPECT_EQ(picture->Rgb(), ScaledRgb(pictures[static_cast<std::size_t>(k)], c.width, c.height)) << file;
    }
  }
}

TEST_F(ExportTest, NumbersCarryAndKeepTheirWidth) {
  // The step from F0999 to F1000 carries through all four digits, while F0998 must keep its
  // leading zero in the output name.
  for (const char* name : {"F0998.TGA", "F0999.TGA", "F1000.TGA", "F1001.TGA"}) Write(name, Marked(2, 2));
  const Outcome outcome = Run({"export", Path("F0998.TGA").string(), "--sequence", "--out", Path("out").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const char* name : {"F0998.png", "F0999.png", "F1000.png", "F1001.png"})
    EXPECT_TRUE(std::filesystem::exists(Path("out") / name)) << name;
}

TEST_F(ExportTest, AStillIsOneFile) {
  const Picture picture = Marked(3, 3);
  Write("STILL07.TGA", picture);
  // The next number lies beside the still. Without --sequence it must not be taken as a second
  // frame.
  Write("STILL08.TGA", Marked(3, 3, 5));
  const Outcome outcome = Run({"export", Path("STILL07.TGA").string(), "--out", Path("out").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("exported 1 of 1 frame of 3x3 as PNG"), std::string::npos) << outcome.out;
  EXPECT_FALSE(std::filesystem::exists(Path("out/STILL08.png")));
  const auto png = ReadPng(Path("out/STILL07.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->samples, RgbOf(picture));
}

TEST_F(ExportTest, ProgressBarOnlyOnATerminal) {
  WriteSequence("P", 0, 5);
  const std::string first = Path("P00.TGA").string();
  const Outcome piped = Run({"export", first, "--sequence", "--out", Path("piped").string()});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");

  // The same clip again, now with standard error treated as a terminal. The searches run over all
  // the text captured, so the first and the last state of the bar are both found.
  const Outcome shown =
      Run({"export", first, "--sequence", "--out", Path("shown").string()}, {.directory = {}, .terminal = true});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.err.find("0/5 frames"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("5/5 frames"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("frames/s"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find(" left"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("[########################]"), std::string::npos) << shown.err;
  EXPECT_NE(shown.out.find("exported 5 of 5 frames"), std::string::npos) << shown.out;
}

TEST_F(ExportTest, AFrameThatCannotBeDrawnIsReportedAndTheRestAreWritten) {
  WriteSequence("B", 1, 3);
  auto broken = tgawriter::EncodeTga(Marked(7, 5), {});
  // Changed after encoding, so this one header byte is all that sets the file apart from a good
  // 7x5 frame.
  broken[tgawriter::kOffsetImageType] = 7;
  Write("B02.TGA", broken);
  const Outcome outcome = Run({"export", Path("B01.TGA").string(), "--sequence", "--out", Path("out").string()});
  EXPECT_EQ(outcome.status, 4);
  EXPECT_TRUE(OneFailureLine(outcome));
  // Frames are counted from 0, so B02, the second file, is frame 1.
  EXPECT_NE(outcome.err.find("frame 1 ("), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("image type 7"), std::string::npos) << outcome.err;
  EXPECT_TRUE(std::filesystem::exists(Path("out/B01.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("out/B02.png")));
  EXPECT_TRUE(std::filesystem::exists(Path("out/B03.png")));
  EXPECT_NE(outcome.out.find("exported 2 of 3 frames"), std::string::npos) << outcome.out;
}

TEST_F(ExportTest, AnOutputFolderThatCannotBeMadeFailsWithStatus8) {
  WriteSequence("U", 1, 2);
  // A regular file stands where the output path needs a folder, so blocker/out cannot be created.
  Write("blocker", std::vector<std::uint8_t>{1});
  const Outcome outcome =
      Run({"export", Path("U01.TGA").string(), "--sequence", "--out", Path("blocker/out").string()});
  EXPECT_EQ(outcome.status, 8);
  EXPECT_TRUE(OneFailureLine(outcome));
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
