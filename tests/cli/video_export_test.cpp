// export -o FILE.mp4|.mov|.mkv|.webm: each file read back with the video libraries (codec, pixel
// format, frame count, rate, colour tags), FFV1 equal to the PAM frames byte for byte, ProRes 4444's
// alpha within a level of the host's, H.264 close to the frames; and the host's promises: nothing
// under the final name when a run stops or fails.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_test.h"

namespace {

namespace fs = std::filesystem;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadNetpbm;
using kerva_cli_test::ReadVideo;

// Peak signal-to-noise ratio in decibels over all the samples of a, alpha included. b must be at
// least as long as a, since only a's length bounds the loop. Equal pictures would divide by zero,
// so they give 99. A mean squared error of 6.5, about 2.5 levels a sample, gives 40.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A smooth picture that moves from frame to frame, as a clip's frames do, with an alpha that
// falls off from a disc (32-bit frames).
tgawriter::Picture Frame(int k, std::uint16_t width, std::uint16_t height) {
  // The disc's centre starts in the middle and moves 3 pixels to the right with each k, so that
  // successive frames differ. Size and k alone decide the picture, which lets a test write the
  // same clip again.
  tgawriter::Picture picture = tgawriter::Picture::Filled(width, height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - (width / 2.0 + 3 * k);
      const double dy = y - height / 2.0;
      // Distance is counted in half heights: 0 at the centre, 1 at the top edge straight above it.
      const double distance = std::sqrt(dx * dx + dy * dy) / (height / 2.0);
      // Alpha is full up to a distance of 0.2 and reaches 0 at 1.2. In a 64x48 frame 0 the centre
      // gives 306, clamped to 255, and the middle of the left edge, at 32 / 24 = 1.33, gives a
      // negative value, clamped to 0. Without the clamp the cast to eight bits would be undefined
      // for such values.
      const auto alpha = static_cast<std::uint8_t>(std::clamp(255.0 * (1.2 - distance), 0.0, 255.0));
      // The ramps stay below 255 because x and y stay below the sizes: x = 63 of 64 gives 251. The
      // sine term runs from 28 to 228, so it fits a byte without a clamp.
      picture.at(x, y) =
          tgawriter::Bgra(static_cast<std::uint8_t>((x * 255) / width), static_cast<std::uint8_t>((y * 255) / height),
                          static_cast<std::uint8_t>(128 + 100 * std::sin((x + y + 4 * k) / 9.0)), alpha);
    }
  }
  return picture;
}

// Length of the clips WriteClip makes. The tests of broken frames expect "3 of 6" and "6 of 6" as
// literal text, and the test of several encoders needs kFrames - 1 to be odd, so a change here has
// to reach them too.
constexpr int kFrames = 6;

// Write and Path are made public because WriteBigClip, a free function, calls them on the fixture
// it is handed.
class VideoExportTest : public ProgramTest {
 public:
  using ProgramTest::Path;
  using ProgramTest::Write;

 protected:
  // V00.TGA to V05.TGA: 24-bit, or 32-bit with alpha (attributes type 3 in the extension area).
  std::string WriteClip(bool alpha, std::uint16_t width = 64, std::uint16_t height = 48) {
    // The folder depends on alpha alone: a second clip of the same kind in one test replaces the
    // first one's files, whatever its size.
    const std::string folder = alpha ? "alpha" : "opaque";
    for (int k = 0; k < kFrames; ++k) {
      tgawriter::Options options;
      // Type 10 is run-length encoded true colour, so the length of a frame's file depends on its
      // picture.
      options.imageType = 10;
      options.pixelDepth = alpha ? 32 : 24;
      options.alphaBits = alpha ? 8 : 0;
      Write(fmt::format("{}/V{:02}.TGA", folder, k), Frame(k, width, height), options);
    }
    // Only the first frame's path is returned; the tests pass it with --sequence, which makes the
    // program take the numbered files after it as well.
    return Path(folder + "/V00.TGA").string();
  }
  // The frames as export --format pam writes them, top row first.
  std::vector<kerva_cli_test::Decoded> PamFrames(const std::string& clip, const std::string& folder,
                                                 const std::vector<std::string>& more = {}) {
    // The extra options go at the end, so a caller can give the same list here and to the video
    // export and compare two results of one scaling.
    std::vector<std::string> arguments = {"export", clip, "--sequence", "--format", "pam", "-o", Path(folder).string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Outcome outcome = Run(arguments);
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that
    // return void.
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<kerva_cli_test::Decoded> frames;
    for (int k = 0; k < kFrames; ++k) {
      auto frame = ReadNetpbm(Path(fmt::format("{}/V{:02}.pam", folder, k)));
      EXPECT_TRUE(frame.has_value());
      // A frame that cannot be read is left out, so the vector may be shorter than kFrames; check
      // its size before indexing it.
      if (frame) frames.push_back(std::move(*frame));
    }
    return frames;
  }
};

// Brings a PAM frame to the four samples a pixel that ReadVideo's frames have. Any channel count
// other than 4 is taken to be 3, and each such pixel gets an alpha of 255.
std::vector<std::uint8_t> Rgba(const kerva_cli_test::Decoded& picture) {
  if (picture.channels == 4) return picture.samples;
  std::vector<std::uint8_t> rgba;
  for (std::size_t i = 0; i < picture.samples.size(); i += 3) {
    rgba.insert(rgba.end(), picture.samples.begin() + static_cast<long>(i),
                picture.samples.begin() + static_cast<long>(i) + 3);
    rgba.push_back(255);
  }
  return rgba;
}

// Large enough frames that a run is still encoding when a signal comes or a limit is reached: one
// file under many names.
std::string WriteBigClip(VideoExportTest& test, int frames) {
  // The first file has to exist before the links are made to it. As every name shares its data,
  // 300 frames take the disk space of one.
  test.Write("big/B000.TGA", Frame(0, 1024, 768));
  for (int k = 1; k < frames; ++k)
    fs::create_hard_link(test.Path("big/B000.TGA"), test.Path(fmt::format("big/B{:03}.TGA", k)));
  // The output folder is made here because the tests list it while the export runs, and a
  // directory_iterator throws on a folder that does not exist.
  fs::create_directories(test.Path("out"));
  return test.Path("big/B000.TGA").string();
}

// The exporter's unfinished file is recognised by a name that starts with a dot, in the folder of
// the final name. Keep other dot files, such as captured output, out of the folder passed here.
bool HasTemporaryFile(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().front() == '.') return true;
  return false;
}

// Reports each leftover by its path, where HasTemporaryFile only answers yes or no.
void ExpectNoTemporaryFile(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file is left: " << entry.path();
}

TEST_F(VideoExportTest, EachContainerHoldsItsCodecAtTheRateAndTagsAsked) {
  const std::string opaque = WriteClip(false);
  const std::string alpha = WriteClip(true);
  // clip points at one of the two strings above, so a row chooses its source without copying the
  // path; extra holds the options that only that row needs.
  const struct {
    const std::string* clip;
    const char* name;
    std::vector<std::string> extra;
    const char* codec;
    // ProRes 4444 decodes to 12 bits here, although InfoSaysWhatExportWouldWrite expects
    // yuva444p10le as the format written. FFV1 shows the lack of alpha as bgr0 and its presence as
    // bgra.
    const char* pixels;  // as decoded
    // The YUV rows expect SMPTE 170M for these 64x48 frames, while the info test expects BT.709 at
    // 1280x720. FFV1 keeps RGB, hence the RGB matrix and the full range.
    AVColorSpace matrix;
    AVColorRange range;
  } cases[] = {
      {&opaque, "clip.mp4", {}, "h264", "yuv420p", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {&opaque, "clip.mov", {}, "prores", "yuv422p10le", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {&alpha, "alpha.mov", {}, "prores", "yuva444p12le", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {&opaque, "clip.mkv", {}, "ffv1", "bgr0", AVCOL_SPC_RGB, AVCOL_RANGE_JPEG},
      {&alpha, "alpha.mkv", {}, "ffv1", "bgra", AVCOL_SPC_RGB, AVCOL_RANGE_JPEG},
      {&opaque, "clip.webm", {}, "vp9", "yuv420p", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {&alpha, "alpha.webm", {}, "vp9", "yuva420p", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {&opaque, "h264.mkv", {"--codec", "h264"}, "h264", "yuv420p", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
      {&alpha, "alpha.mp4", {}, "h264", "yuv420p", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"export", *c.clip,     "--sequence", "-o", Path(c.name).string(),
                                     "--rate", "30000/1001"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = Run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The {0} is used twice, so the text looked for is "exported 6 of 6 frames of 64x48 as ". It
    // stops before the format's name, which differs from row to row.
    EXPECT_NE(outcome.out.find(fmt::format("exported {0} of {0} frames of 64x48 as ", kFrames)), std::string::npos)
        << outcome.out;
    const auto back = ReadVideo(Path(c.name));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->codec, c.codec);
    EXPECT_EQ(back->pixels, c.pixels);
    EXPECT_EQ(back->frames.size(), std::size_t{kFrames});
    EXPECT_EQ(back->width, 64);
    EXPECT_EQ(back->height, 48);
    // Cross-multiplied, so that a rate stored unreduced, such as 60000/2002, still equals
    // 30000/1001.
    EXPECT_EQ(back->rate.num * 1001, back->rate.den * 30000) << back->rate.num << "/" << back->rate.den;
    EXPECT_EQ(back->matrix, c.matrix);
    EXPECT_EQ(back->range, c.range);
  }
  // H.264 holds no alpha: said, and the video is written without it.
  const Outcome dropped = Run({"export", alpha, "--sequence", "-o", Path("said.mp4").string()});
  // The table's alpha.mp4 row already proves that the file has no alpha plane; this run only looks
  // for the notice on standard error.
  EXPECT_NE(dropped.err.find("H.264 holds no alpha"), std::string::npos) << dropped.err;
}

TEST_F(VideoExportTest, LosslessAndAlphaCodecsGiveBackTheHostsPixels) {
  const std::string alpha = WriteClip(true);
  const auto pam = PamFrames(alpha, "pam");
  ASSERT_EQ(pam.size(), std::size_t{kFrames});
  // The alpha loop further down starts at sample 3 and steps by 4, which is only right for four
  // channels.
  ASSERT_EQ(pam[0].channels, 4);

  ASSERT_EQ(Run({"export", alpha, "--sequence", "-o", Path("a.mkv").string()}).status, 0);
  const auto ffv1 = ReadVideo(Path("a.mkv"));
  ASSERT_TRUE(ffv1.has_value());
  ASSERT_EQ(ffv1->frames.size(), pam.size());
  // Whole frames are compared, colour and alpha, with no tolerance: FFV1 is lossless and stores
  // RGB, so no colour conversion can round a sample.
  for (int k = 0; k < kFrames; ++k) EXPECT_EQ(ffv1->frames[k], Rgba(pam[k])) << "FFV1 frame " << k;

  ASSERT_EQ(Run({"export", alpha, "--sequence", "-o", Path("a.mov").string()}).status, 0);
  const auto prores = ReadVideo(Path("a.mov"));
  ASSERT_TRUE(prores.has_value());
  ASSERT_EQ(prores->frames.size(), pam.size());
  int worstAlpha = 0;
  // Only the alpha samples are compared, since ProRes is lossy and its colours go through YUV. The
  // subtraction is done in int, so a difference in either direction counts.
  for (int k = 0; k < kFrames; ++k)
    for (std::size_t i = 3; i < pam[k].samples.size(); i += 4)
      worstAlpha = std::max(worstAlpha, std::abs(prores->frames[k][i] - pam[k].samples[i]));
  EXPECT_LE(worstAlpha, 1);

  const std::string opaque = WriteClip(false);
  const auto pamOpaque = PamFrames(opaque, "pam-opaque");
  ASSERT_EQ(Run({"export", opaque, "--sequence", "-o", Path("o.mp4").string()}).status, 0);
  const auto h264 = ReadVideo(Path("o.mp4"));
  ASSERT_TRUE(h264.has_value());
  ASSERT_EQ(h264->frames.size(), pamOpaque.size());
  // 40 dB leaves room for lossy coding and for 4:2:0, which keeps one colour sample for each 2x2
  // pixels. A swapped channel or a frame out of order would fall far below it.
  for (int k = 0; k < kFrames; ++k) EXPECT_GE(Psnr(h264->frames[k], Rgba(pamOpaque[k])), 40.0) << "frame " << k;
}

// Where there are processors for them, FFV1's frames are coded on several encoders at once: the
// file is byte for byte the one a single encoder coding every frame in turn writes (the run held to
// one processor), its header and index included.
TEST_F(VideoExportTest, FramesCodedAtOnceMakeTheFileOfOneEncoder) {
  // The processors this process may use, kept for two purposes: to choose one of them for the
  // single run, and to restore the mask afterwards.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: one encoder either way";
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "opaque");
    const std::string clip = WriteClip(alpha, 320, 256);
    // An odd number of frames, so that the last is not the last encoder's.
    fs::remove(Path(fmt::format("{}/V{:02}.TGA", alpha ? "alpha" : "opaque", kFrames - 1)));
    const std::string many = Path(alpha ? "many-alpha.mkv" : "many.mkv").string();
    const std::string one = Path(alpha ? "one-alpha.mkv" : "one.mkv").string();
    ASSERT_EQ(Run({"export", clip, "--sequence", "-o", many}).status, 0);
    cpu_set_t first;
    CPU_ZERO(&first);
    // Takes the first processor that is allowed and not simply number 0, which may be outside the
    // mask: with 2 and 3 allowed it picks 2.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &first);
        break;
      }
    // A child process inherits the affinity mask, so narrowing this process's own mask before Run
    // holds the exporter to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
    const Outcome single = Run({"export", clip, "--sequence", "-o", one});
    // The mask is restored before the run's status is asserted. A failed ASSERT leaves the
    // function at once, and the later tests of this process would then stay on one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(single.status, 0) << single.err;
    const std::string bytes = kerva_test::ReadFileText(one);
    // Two empty or nearly empty files would also be equal, so the size is checked first.
    ASSERT_GT(bytes.size(), std::size_t{10000});
    // Compared inside EXPECT_TRUE so that a failure does not print both binary files.
    EXPECT_TRUE(kerva_test::ReadFileText(many) == bytes) << "the files differ";
  }
}

// A video made at another size is scaled as the picture exports are: through the filter asked for
// (area averaging by default for a reduction), so FFV1 gives back the PAM frames of the same options.
TEST_F(VideoExportTest, AReducedVideoIsScaledThroughTheFilterAsThePicturesAre) {
  const std::string alpha = WriteClip(true);
  // Each list begins with an option and its value, which the trace message prints. 0.5 of 64x48 is
  // 32x24, so the first two cases share a size and differ in filter.
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "32x24"}, {"--scale", "0.5", "--filter", "lanczos"}, {"--size", "40x30", "--filter", "point"}};
  // The same reduction as case 0, but by nearest sample, to show that the default filter is a
  // different one.
  const auto nearest = PamFrames(alpha, "pam-point", {"--size", "32x24", "--filter", "point"});
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(fmt::format("{} {}", cases[c][0], cases[c][1]));
    const auto pam = PamFrames(alpha, fmt::format("pam{}", c), cases[c]);
    ASSERT_EQ(pam.size(), std::size_t{kFrames});
    // Without this check, a default that fell back to nearest sample in both the PAM and the video
    // export would go unnoticed, as the two would still agree.
    if (c == 0) {
      EXPECT_NE(pam[0].samples, nearest[0].samples) << "area averaging and nearest sample draw alike";
    }
    const std::string video = Path(fmt::format("reduced{}.mkv", c)).string();
    std::vector<std::string> arguments = {"export", alpha, "--sequence", "-o", video};
    arguments.insert(arguments.end(), cases[c].begin(), cases[c].end());
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto back = ReadVideo(video);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, pam[0].width);
    ASSERT_EQ(back->frames.size(), pam.size());
    for (int k = 0; k < kFrames; ++k) EXPECT_EQ(back->frames[k], Rgba(pam[k])) << "frame " << k;
  }
}

TEST_F(VideoExportTest, OddSizesAreMadeEvenAndSaid) {
  const std::string opaque = WriteClip(false, 65, 47);
  // H.264 is written as yuv420p, whose colour planes have half the width and height, so both sides
  // must be even: 65x47 becomes 64x46 by cropping, not by scaling.
  const Outcome outcome = Run({"export", opaque, "--sequence", "-o", Path("odd.mp4").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("the video is 64x46, the last column and row of 65x47 left out"), std::string::npos)
      << outcome.err;
  const auto back = ReadVideo(Path("odd.mp4"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 64);
  EXPECT_EQ(back->height, 46);
  // FFV1 takes any size.
  ASSERT_EQ(Run({"export", opaque, "--sequence", "-o", Path("odd.mkv").string()}).status, 0);
  EXPECT_EQ(ReadVideo(Path("odd.mkv"))->width, 65);
}

TEST_F(VideoExportTest, MistakesAreRefusedBeforeAnythingIsWritten) {
  const std::string opaque = WriteClip(false);
  const struct {
    std::vector<std::string> extra;
    const char* output;
    const char* says;
  } cases[] = {
      {{"--codec", "h264"}, "x.webm", "--codec h264: a WebM file (.webm) holds vp9"},
      {{"--codec", "prores"}, "x.mp4", "--codec prores: a MP4 file (.mp4) holds h264 or vp9"},
      {{"--quality", "20"}, "x.mov", "--quality: ProRes 422 HQ takes no quality setting"},
      {{"--quality", "60"}, "x.mp4", "--quality 60: expected 0 (best) to 51 (smallest) for H.264"},
      {{"--format", "pam"}, "x.mkv", "--format pam: a video file's format is its extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"export", opaque, "--sequence", "-o", Path(c.output).string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = Run(args);
    // Status 2 goes with a mistake in the arguments. The clip itself is sound, so the refusal can
    // only come from the options.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(Path(c.output)));
  }
}

TEST_F(VideoExportTest, AFailedOrStoppedRunLeavesNothingUnderTheName) {
  const std::string opaque = WriteClip(false);
  // A frame cut short in its header: the video is not written, the old file stays.
  const std::string kept = "an older file of that name";
  // An older file already has the final name, so the test can tell a video replaced only on
  // success from one overwritten at the start.
  Write("out/old.mp4", std::vector<std::uint8_t>(kept.begin(), kept.end()));
  const std::string broken = kerva_test::ReadFileText(Path("opaque/V03.TGA"));
  // A TGA header is 18 bytes long, so 10 bytes leave frame 3 without a readable size. Frames 0, 1
  // and 2 come before it, hence "3 of 6" in the message.
  Write("opaque/V03.TGA", std::vector<std::uint8_t>(broken.begin(), broken.begin() + 10));
  const Outcome failed = Run({"export", opaque, "--sequence", "-o", Path("out/old.mp4").string()});
  EXPECT_EQ(failed.status, 5) << failed.err;
  EXPECT_NE(failed.err.find("not written: 3 of 6 frames encoded before it stopped"), std::string::npos) << failed.err;
  EXPECT_EQ(kerva_test::ReadFileText(Path("out/old.mp4")), kept);
  ExpectNoTemporaryFile(Path("out"));
}

TEST_F(VideoExportTest, AFrameCutShortIsEncodedWithItsWarningAndTheDamagedStatus) {
  const std::string opaque = WriteClip(false);
  const std::string whole = kerva_test::ReadFileText(Path("opaque/V02.TGA"));
  // Half of the file keeps the header whole and ends within the pixel data. Unlike a cut header,
  // this does not stop the run: all six frames are encoded and the video is kept, and only the
  // status and the warning tell of the damage.
  Write("opaque/V02.TGA",
        std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
  fs::create_directories(Path("out"));
  const Outcome outcome = Run({"export", opaque, "--sequence", "-o", Path("out/cut.mkv").string()});
  EXPECT_EQ(outcome.status, 9) << outcome.err;
  // The text stops before the row's number, which depends on where the run-length data happens to
  // end.
  EXPECT_NE(outcome.err.find("V02.TGA): its pixel data ends in row"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.out.find("exported 6 of 6 frames"), std::string::npos) << outcome.out;
  EXPECT_TRUE(fs::exists(Path("out/cut.mkv")));
}

TEST_F(VideoExportTest, AFullDiskIsSaidAndLeavesNothing) {
  const std::string clip = WriteBigClip(*this, 20);
  // A file size limit of 1 MB stands for a full disk: the write fails as one would.
  kerva_test::ProcessOptions process;
  // The captured output goes beside the out folder and not into it, as its name starts with a dot
  // and would count as a leftover.
  process.capture = Path(".capture-full");
  // bash counts ulimit -f in blocks of 1024 bytes, so 1024 of them make 1 MiB. exec puts the
  // program in the shell's place, under the same limit, and its status comes back directly. The
  // paths stand in single quotes, so they must not contain one.
  const Outcome outcome =
      kerva_test::RunProcess({"/bin/bash", "-c",
                              fmt::format("ulimit -f 1024; exec '{}' --plugin '{}' export '{}' --sequence -o '{}'",
                                          KERVA_ZORVANTE_PATH, KERVA_PLUGIN_PATH, clip, Path("out/full.mkv").string())},
                             process);
  EXPECT_EQ(outcome.status, 8) << outcome.err;
  // "File too large" is the system's text for EFBIG. A write past the limit also raises SIGXFSZ,
  // which by default ends the process, so this message shows that the program outlived the signal
  // and could clean up.
  EXPECT_NE(outcome.err.find("full.mkv: cannot write: File too large"), std::string::npos) << outcome.err;
  EXPECT_FALSE(fs::exists(Path("out/full.mkv")));
  ExpectNoTemporaryFile(Path("out"));
}

TEST_F(VideoExportTest, AStopSignalRemovesTheUnfinishedVideo) {
  const std::string clip = WriteBigClip(*this, 300);
  kerva_test::ProcessOptions process;
  process.capture = directory_;
  // Started without waiting for it, so that this process can watch the folder and send the signal
  // while the export runs.
  const pid_t child = kerva_test::StartProcess({KERVA_ZORVANTE_PATH, "--plugin", KERVA_PLUGIN_PATH, "export", clip,
                                                "--sequence", "-o", Path("out/big.mov").string()},
                                               process);
  ASSERT_GT(child, 0);
  // The signal comes once the video is being written: its temporary file is there (the deadline
  // only ends a wait that would hang).
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!HasTemporaryFile(Path("out")) && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG, waitpid gives 0 while the child runs and its id once it has ended, so an
    // export that fails early ends the wait at once.
    ASSERT_NE(waitpid(child, &status, WNOHANG), child) << "the export ended before its video was begun";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Not fatal on purpose: even after the deadline the child still has to be signalled and waited
  // for, or it would outlive the test.
  EXPECT_TRUE(HasTemporaryFile(Path("out"))) << "no video begun in two minutes";
  kill(child, SIGINT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const Outcome outcome = kerva_test::Captured(kerva_test::ShellStatus(status), process);
  // 130 is the shell's way of giving an end by signal: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(outcome.status, 130) << outcome.err;
  EXPECT_FALSE(fs::exists(Path("out/big.mov")));
  ExpectNoTemporaryFile(Path("out"));
}

TEST_F(VideoExportTest, InfoSaysWhatExportWouldWrite) {
  // Large enough that BT.709 is expected here, where the 64x48 clips get SMPTE 170M.
  const std::string alpha = WriteClip(true, 1280, 720);
  const struct {
    const char* output;
    const char* says;
  } cases[] = {
      {"x.mov", "export     ProRes 4444 in QuickTime (yuva444p10le, BT.709 limited range), 1280x720, alpha kept"},
      {"x.mp4", "export     H.264 holds no alpha: the clip's alpha is dropped"},
      {"x.mkv", "export     FFV1 in Matroska (bgra, RGB, lossless), 1280x720, alpha kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The output is a bare name and not a Path in the test's folder: info takes the container from
    // the extension.
    const Outcome outcome = Run({"info", alpha, "--sequence", "--export", c.output});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
  }
  const Outcome json = Run({"info", alpha, "--sequence", "--export", "x.webm", "--json"});
  // The text is matched with its spacing and its comma, so a change in how the JSON is laid out,
  // or in which key comes last, fails here too.
  EXPECT_NE(json.out.find(R"("pixelFormat": "yuva420p",)"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(R"("alpha": "kept",)"), std::string::npos) << json.out;
}

}  // namespace
