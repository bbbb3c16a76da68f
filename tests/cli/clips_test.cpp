// Clips at scale: export and sheet on several worker processes give what one process gives; export
// to standard output as one stream (PNG, PAM, Y4M) that FFmpeg reads back as the frames render
// draws; --frames at the clip's ends; grey pictures as grey PNG.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

namespace fs = std::filesystem;
using kerva_cli_test::Marked;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadNetpbm;
using kerva_cli_test::ReadPng;
using tgawriter::Picture;

// Runs a numbered clip of nine small Targa files through export, sheet, play and render, and
// compares the results with one another instead of with stored pictures. WriteClip makes the clip
// and returns its first file, --sequence takes in the rest, and Files or Rendered collects what
// came out. Summaries carry a run time, so Timeless goes over them before two are compared. The
// last test writes two single pictures of its own, one grey and one in colour.
constexpr int kFrames = 9;

using kerva_test::ReadFileText;

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> Files(const fs::path& folder) {
  // The map sorts by name, so two folders compare equal whatever order the directory is listed in,
  // and the names come out in frame order.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadFileText(entry.path());
  return files;
}

// The summary with its time taken out, which is all that may differ from one run to the next.
std::string Timeless(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(in [0-9.]+ s)"), "in T s");
}

class ClipsTest : public ProgramTest {
 protected:
  // S00.TGA to S08.TGA, each its own picture in a type and row order of its own.
  std::string WriteClip(int width = 23, int height = 17) {
    // Even frames are type 2 and odd ones type 10, and frames 0, 3 and 6 are stored top row first,
    // so frame 3 is both type 10 and top first. The last argument of Marked goes from 0 to 248 in
    // steps of 31.
    for (int k = 0; k < kFrames; ++k) {
      tgawriter::Options options;
      options.imageType = k % 2 == 0 ? 2 : 10;
      options.topFirst = k % 3 == 0;
      Write(fmt::format("in/S{:02}.TGA", k),
            Marked(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                   static_cast<std::uint32_t>(k * 31)),
            options);
    }
    return Path("in/S00.TGA").string();
  }
  // Frame k as render draws it, RGB.
  std::vector<std::uint8_t> Rendered(const std::string& clip, int frame) {
    const std::string out = Path(fmt::format("render{}.pam", frame)).string();
    const Outcome outcome = Run({"render", clip, "--sequence", "--frame", std::to_string(frame), "--out", out});
    // EXPECT and not ASSERT, which can be used only in a function returning void. A failed read
    // gives an empty frame, and the caller's count of samples then falls short.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto picture = ReadNetpbm(out);
    return picture ? picture->samples : std::vector<std::uint8_t>{};
  }
};

TEST_F(ClipsTest, ManyWorkersWriteWhatOneWrites) {
  const std::string clip = WriteClip();
  // A frame cut short in the middle: reported in its place, the others drawn, its status at the end.
  const std::string broken = ReadFileText(Path("in/S04.TGA"));
  // Ten bytes are fewer than the 18 of a Targa header, so nothing of frame 4 can be drawn.
  Write("in/S04.TGA", std::vector<std::uint8_t>(broken.begin(), broken.begin() + 10));

  const Outcome one = Run({"export", clip, "--sequence", "--out", Path("one").string(), "-j", "1"});
  const Outcome many = Run({"export", clip, "--sequence", "--out", Path("many").string(), "-j", "8"});
  EXPECT_EQ(one.status, 5) << one.err;
  EXPECT_EQ(many.status, one.status);
  EXPECT_EQ(many.err, one.err);
  EXPECT_NE(one.err.find("S04.TGA"), std::string::npos) << one.err;
  // The summary names the output folder, which has to differ, so one path is exchanged for the
  // other. Were the folder not named, find would give npos and replace would throw
  // std::out_of_range, failing the test.
  EXPECT_EQ(Timeless(many.out), Timeless(one.out).replace(Timeless(one.out).find(Path("one").string()),
                                                          Path("one").string().size(), Path("many").string()));
  const auto files = Files(Path("one"));
  EXPECT_EQ(files.size(), kFrames - 1u);
  EXPECT_EQ(Files(Path("many")), files);

  for (const char* format : {"png", "pam", "y4m"}) {
    SCOPED_TRACE(format);
    const Outcome streamOne = Run({"export", clip, "--sequence", "--out", "-", "--format", format, "-j", "1"});
    const Outcome streamMany = Run({"export", clip, "--sequence", "--out", "-", "--format", format, "-j", "8"});
    EXPECT_FALSE(streamOne.out.empty());
    EXPECT_EQ(streamMany.out, streamOne.out);
    // With the picture stream on standard output the summary goes to standard error, so here it is
    // err that has its time taken out.
    EXPECT_EQ(Timeless(streamMany.err), Timeless(streamOne.err));
  }

  const Outcome sheetOne = Run({"sheet", clip, "--sequence", "--out", Path("one.png").string(), "-j", "1"});
  const Outcome sheetMany = Run({"sheet", clip, "--sequence", "--out", Path("many.png").string(), "-j", "8"});
  EXPECT_EQ(sheetOne.status, 5);
  EXPECT_EQ(sheetMany.status, 5);
  EXPECT_EQ(sheetMany.err, sheetOne.err);
  EXPECT_EQ(ReadFileText(Path("many.png")), ReadFileText(Path("one.png")));
}

TEST_F(ClipsTest, StreamsReadByFfmpegHoldTheFramesRenderDraws) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ffmpeg is not installed: the streams are not read back";
  const std::string clip = WriteClip();
  // All nine frames end to end, 23 * 17 * 3 = 1173 bytes each and 10557 together, in the layout of
  // FFmpeg's rgb24 raw video.
  std::vector<std::uint8_t> rendered;
  for (int k = 0; k < kFrames; ++k) {
    const auto frame = Rendered(clip, k);
    rendered.insert(rendered.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(rendered.size(), std::size_t{23} * 17 * 3 * kFrames);

  const struct {
    const char* format;
    const char* demuxer;
    int tolerance;  // Y4M goes through full-range BT.601 and back
  } cases[] = {{"png", "png_pipe", 0}, {"pam", "pam_pipe", 0}, {"y4m", "yuv4mpegpipe", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const Outcome outcome = Run({"export", clip, "--sequence", "--out", "-", "--format", c.format});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("exported 9 of 9 frames of 23x17"), std::string::npos) << outcome.err;
    const fs::path stream = Path(fmt::format("stream.{}", c.format));
    const fs::path decoded = Path(fmt::format("decoded.{}.rgb", c.format));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // FFmpeg opens it.
    std::ofstream(stream, std::ios::binary) << outcome.out;
    const std::string command = fmt::format("ffmpeg -nostdin -v error -y -f {} -i '{}' -f rawvideo -pix_fmt rgb24 '{}'",
                                            c.demuxer, stream.string(), decoded.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = ReadFileText(decoded);
    ASSERT_EQ(bytes.size(), rendered.size());
    int worst = 0;
    // char may be signed: without the cast, byte 240 could count as -16 and be 256 away from its
    // equal.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      worst = std::max(worst, std::abs(static_cast<std::uint8_t>(bytes[i]) - rendered[i]));
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST_F(ClipsTest, FrameRangesAtTheClipsEnds) {
  const std::string clip = WriteClip(5, 4);
  // Frames run from 0 to 8. Status 7 is for a well-formed range that goes past the end, and 3-9 is
  // then refused whole, not cut to 3-8. Status 2 is for text that is no range, the backward 5-3
  // included. An open side means the clip's first or last frame, so -2 is 0, 1 and 2.
  const struct {
    const char* frames;
    int status;
    std::vector<int> written;
  } cases[] = {
      {"0-8", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"-0", 0, {0}},
      {"8-", 0, {8}},
      {"8", 0, {8}},
      {"0", 0, {0}},
      {"7-8", 0, {7, 8}},
      {"-2", 0, {0, 1, 2}},
      {"9", 7, {}},
      {"9-", 7, {}},
      {"3-9", 7, {}},
      {"5-3", 2, {}},
      {"-", 2, {}},
      {"x", 2, {}},
      {"1-2-3", 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const fs::path out = Path(fmt::format("out{}", c.frames));
    const Outcome exported = Run({"export", clip, "--sequence", "--out", out.string(), "--frames", c.frames});
    EXPECT_EQ(exported.status, c.status) << exported.err;
    std::vector<std::string> names;
    for (int k : c.written) names.push_back(fmt::format("S{:02}.png", k));
    std::vector<std::string> found;
    // A refused range may leave no folder or an empty one; both count as nothing written.
    if (fs::exists(out))
      for (const auto& [name, bytes] : Files(out)) found.push_back(name);
    EXPECT_EQ(found, names);

    const Outcome played = Run({"play", clip, "--sequence", "--frames", c.frames});
    EXPECT_EQ(played.status, c.status) << played.err;
    const Outcome sheet = Run({"sheet", clip, "--sequence", "--frames", c.frames, "--out", (out.string() + ".png")});
    EXPECT_EQ(sheet.status, c.status) << sheet.err;
    if (c.status != 0) continue;
    // rfind with position 0 asks whether the text starts with this. The phrase stops at "frame" so
    // that it fits both one and several.
    EXPECT_EQ(played.out.rfind(fmt::format("played {} frame", c.written.size()), 0), 0u) << played.out;
    EXPECT_EQ(sheet.out.find(fmt::format("sheet of {} frame", c.written.size())) != std::string::npos, true)
        << sheet.out;
  }
}

TEST_F(ClipsTest, GreyPicturesAreWrittenAsGreyPng) {
  // An 8-bit grey file keeps the low byte of each pixel, its blue, as the grey level.
  Picture grey = Marked(9, 6);
  // Red and green are set to the blue level too, so the picture kept for comparison is one the
  // grey file can hold.
  for (std::uint32_t& pixel : grey.pixels) {
    const auto level = static_cast<std::uint8_t>(pixel & 0xFF);
    pixel = tgawriter::Bgra(level, level, level);
  }
  tgawriter::Options greyFile;
  greyFile.imageType = 3;
  greyFile.pixelDepth = 8;
  Write("grey.tga", grey, greyFile);
  Write("colour.tga", Marked(9, 6));
  for (const auto& [name, isGrey] : {std::pair{"grey", true}, std::pair{"colour", false}}) {
    SCOPED_TRACE(name);
    const std::string out = Path(fmt::format("{}.png", name)).string();
    const Outcome outcome = Run({"render", Path(fmt::format("{}.tga", name)).string(), "--out", out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto png = ReadPng(out);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->grey, isGrey);
    EXPECT_EQ(png->samples, kerva_cli_test::RgbOf(isGrey ? grey : Marked(9, 6)));
  }
}

}  // namespace
