// The program as people who use other image and video tools expect it: the command and what it
// prints or writes, for each habit they bring (mistyped options named, sizes as image tools write
// them, frame rates as video tools take them, output patterns, no pictures on a terminal, ...).
#include <gtest/gtest.h>
#include <png.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Marked;
using kerva_cli_test::OneFailureLine;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadPng;

// The exit status for mistakes on the command line, as opposed to files that are missing (3) or
// refused.
constexpr int kUsage = 2;

class PeerConventionsTest : public ProgramTest {
 protected:
  // Write belongs to the base, so the base is set up before it is called.
  void SetUp() override {
    ProgramTest::SetUp();
    wide_ = Write("WIDE.TGA", Marked(32, 18));
  }

  std::string wide_;  // 32x18, the shape of a television picture
};

// What a command prints: its status and a line it must hold, on standard output or error.
struct Said {
  // The arguments after the program's name, subcommand included.
  std::vector<std::string> args;
  // Also decides which stream is searched: standard output for 0, standard error for the rest.
  int status;
  // May be just part of a line; it is looked for as a substring.
  std::string line;
};

// The stream is chosen by the expected status, not the actual one, so a wrong status usually fails
// the text check too. A failing command must besides keep to one failure line.
void ExpectSaid(const Said& c, const Outcome& outcome) {
  EXPECT_EQ(outcome.status, c.status) << outcome.err;
  const std::string& text = c.status == 0 ? outcome.out : outcome.err;
  EXPECT_NE(text.find(c.line), std::string::npos) << text;
  if (c.status != 0) {
    EXPECT_TRUE(OneFailureLine(outcome));
  }
}

TEST_F(PeerConventionsTest, MistypedOptionsAndSubcommandsAreNamedWithWhatWasMeant) {
  const std::string png = Path("a.png").string();
  const std::string folder = Path("out").string();
  // --frame and --frames are each right in the other subcommand, so a suggestion has to look at
  // the options of the one in use. An option that belongs elsewhere is answered with its owners,
  // as for --size and --rate. In the bundle -qx only x is unknown, and only it is named.
  const Said cases[] = {
      {{"render", "--frames", "5", wide_, "-o", png},
       kUsage,
       "zorvante: render: unknown option --frames: did you mean --frame? (see zorvante render --help)\n"},
      {{"export", wide_, "--frame", "5", "-o", folder},
       kUsage,
       "export: unknown option --frame: did you mean --frames?"},
      {{"render", wide_, "--output", png}, kUsage, "render: unknown option --output: did you mean --out?"},
      {{"render", wide_, "-O", png}, kUsage, "render: unknown option -O: did you mean -o?"},
      {{"sheet", wide_, "--size", "3x3", "-o", png},
       kUsage,
       "sheet: unknown option --size: --size is an option of render, export or play"},
      {{"play", wide_, "--rate", "25"}, kUsage, "play: unknown option --rate: --rate is an option of export"},
      {{"info", "--bogus"}, kUsage, "info: unknown option --bogus (see zorvante info --help)"},
      {{"render", wide_, "-qx", "-o", png}, kUsage, "render: unknown option -x"},
      {{"rendr", wide_}, kUsage, "rendr is not a subcommand: did you mean render? (see zorvante --help)"},
      {{"help", "nothing"}, kUsage, "help nothing: no such subcommand"},
      {{"-V"}, 0, "zorvante "},
      {{"help"}, 0, "Subcommands:"},
      {{"help", "info"}, 0, "Usage: zorvante info [OPTIONS] path..."},
  };
  for (const Said& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    ExpectSaid(c, Run(c.args));
  }
  // help SUBCOMMAND is that subcommand's --help, word for word.
  EXPECT_EQ(Run({"help", "export"}).out, Run({"export", "--help"}).out);
  EXPECT_EQ(Run({"help"}).out, Run({"--help"}).out);
}

TEST_F(PeerConventionsTest, SizesAreImageToolGeometry) {
  // Results are rounded to whole pixels from the 32x18 source. For 64x20 the height limits the
  // scale to 20/18, so the width is 35.6, shown as 36. For 16x16^ the larger scale counts, 16/18,
  // giving 28.4 and so 28. For 8x8> and for 0.25 the height is 18 / 4 = 4.5, which rounds up to 5.
  const struct {
    std::vector<std::string> size;
    int width;
    int height;
  } cases[] = {
      {{"--size", "16x16"}, 16, 9},    // fitted inside, its shape kept
      {{"--size", "64x20"}, 36, 20},   // the height is the tighter side
      {{"--size", "16x16!"}, 16, 16},  // exactly
      {{"--size", "16x16^"}, 28, 16},  // filling the box
      {{"--size", "8x8>"}, 8, 5},      // larger than the box: shrunk
      {{"--size", "64x64>"}, 32, 18},  // inside it already: kept
      {{"--size", "64x64<"}, 64, 36},  // smaller than the box: enlarged
      {{"--size", "16x"}, 16, 9},     {{"--size", "x9"}, 16, 9},   {{"--size", "50%"}, 16, 9},
      {{"--size", "150%"}, 48, 27},   {{"--scale", "50%"}, 16, 9}, {{"--scale", "0.25"}, 8, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.size, " ")));
    std::vector<std::string> args = {"render", wide_, "-o", Path("sized.png").string()};
    args.insert(args.end(), c.size.begin(), c.size.end());
    const Outcome outcome = Run(args);
    // Every pass writes the same sized.png. Stopping at a failed run keeps the lines below from
    // reading the picture left by the pass before.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The size is checked twice, in the summary line and in the PNG itself, so the two cannot
    // drift apart.
    EXPECT_NE(outcome.out.find(fmt::format("at {}x{}", c.width, c.height)), std::string::npos) << outcome.out;
    const auto png = ReadPng(Path("sized.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, c.width);
    EXPECT_EQ(png->height, c.height);
  }
  // A flag given twice, filling with just one side known, a scale of zero, a percent sign without
  // a number, and a percentage put on a box. The message must repeat the value as typed and list
  // the accepted forms.
  for (const char* bad : {"16x16!!", "x16^", "0%", "%", "16x16%"}) {
    SCOPED_TRACE(bad);
    const Outcome outcome = Run({"render", wide_, "-o", Path("bad.png").string(), "--size", bad});
    EXPECT_EQ(outcome.status, kUsage);
    EXPECT_NE(outcome.err.find(fmt::format("--size {}: expected WxH, WxH!, WxH^", bad)), std::string::npos)
        << outcome.err;
  }
}

TEST_F(PeerConventionsTest, FrameRatesAreVideoToolRates) {
  // Rounded decimals stand for the exact fractions: 24000/1001 is 23.976..., so 23.976 and 23.98
  // both give F24000:1001. Other decimals are taken as they are and reduced, 12.5 becoming 25:2.
  const struct {
    const char* rate;
    const char* header;
  } cases[] = {
      {"23.976", "F24000:1001"}, {"23.98", "F24000:1001"}, {"29.97", "F30000:1001"},      {"59.94", "F60000:1001"},
      {"12.5", "F25:2"},         {"25", "F25:1"},          {"30000/1001", "F30000:1001"}, {"ntsc", "F30000:1001"},
      {"pal", "F25:1"},          {"film", "F24:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // The stream goes to standard output, where its header is a line of text followed by the
    // frame's bytes. Only the part before the first newline is compared.
    const Outcome outcome = Run({"-q", "export", wide_, "--format", "y4m", "--rate", c.rate, "-o", "-"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')),
              fmt::format("YUV4MPEG2 W32 H18 {} Ip A1:1 C444 XCOLORRANGE=FULL", c.header));
  }
  // Zero in two spellings, a decimal with seven places, a unit after the number, and a fraction
  // without its upper part.
  for (const char* bad : {"0", "0.0", "1.2345678", "24fps", "/2"}) {
    SCOPED_TRACE(bad);
    const Outcome outcome = Run({"export", wide_, "--format", "y4m", "--rate", bad, "-o", "-"});
    EXPECT_EQ(outcome.status, kUsage);
    EXPECT_TRUE(OneFailureLine(outcome));
  }
}

TEST_F(PeerConventionsTest, PicturesAreNotWrittenToATerminal) {
  const std::vector<std::vector<std::string>> commands = {
      {"render", wide_, "-o", "-"},
      {"sheet", wide_, "-o", "-"},
      {"export", wide_, "-o", "-"},
      {"export", wide_, "--format", "y4m", "-o", "-"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    // outputTerminal is what matters here: the other tests write to "-" without it and succeed.
    const Outcome outcome = Run(args, {.directory = {}, .terminal = true, .outputTerminal = true});
    EXPECT_EQ(outcome.status, kUsage);
    EXPECT_NE(outcome.err.find("zorvante: --out -: standard output is a terminal, and pictures are not written to "
                               "one: redirect it to a file (> out.png)"),
              std::string::npos)
        << outcome.err;
    // A PNG file has the capitals PNG in its first bytes and a Y4M stream starts with YUV4MPEG2,
    // so finding neither shows that no picture got into this text. The refusal's own "out.png" is
    // in small letters and does not match.
    EXPECT_EQ(outcome.err.find("PNG"), std::string::npos);
    EXPECT_EQ(outcome.err.find("YUV4MPEG2"), std::string::npos);
  }
}

TEST_F(PeerConventionsTest, SummariesAreOneLineNamingTheFrameFileWithIndexesStated) {
  // The file numbers start at 0, so here a frame's index and its file's number are the same: frame
  // 2 is SHOT02.TGA.
  for (int k = 0; k < 3; ++k) Write(fmt::format("SHOT{:02}.TGA", k), Marked(4, 3, static_cast<std::uint32_t>(k)));
  const std::string first = Path("SHOT00.TGA").string();
  const std::string png = Path("f.png").string();
  // Indexes are named only when a sequence is read; the still in wide_ gets none. Frame 3 is one
  // past the last index of a clip of three and fails with status 7 instead of falling back to
  // frame 2.
  const Said cases[] = {
      {{"render", first, "--sequence", "--frame", "2", "-o", png},
       0,
       fmt::format("rendered {} (frame 2 of 0-2) at 4x3 to {}\n", Path("SHOT02.TGA").string(), png)},
      {{"render", wide_, "-o", png}, 0, fmt::format("rendered {} at 32x18 to {}\n", wide_, png)},
      {{"render", wide_, "-v", "-o", png},
       0,
       fmt::format("rendered {} at 32x18 to {} as PNG RGB (the plug-in reports depth 24", wide_, png)},
      {{"export", first, "--sequence", "--frames", "1-2", "-o", Path("part").string()}, 0, "frames (1-2 of 0-2)"},
      {{"export", first, "--sequence", "--frames", "1", "-o", Path("one").string()}, 0, "frame (frame 1 of 0-2)"},
      {{"export", first, "--sequence", "--frames", "1-2", "-o", Path("part.mkv").string()}, 0, "frames (1-2 of 0-2)"},
      {{"export", first, "--sequence", "--frames", "1", "-o", Path("one.mkv").string()}, 0, "frame (frame 1 of 0-2)"},
      {{"render", first, "--sequence", "--frame", "3", "-o", png},
       7,
       "frame 3 is past the end: the clip has 3 frames, 0 to 2"},
  };
  for (const Said& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Outcome outcome = Run(c.args);
    ExpectSaid(c, outcome);
    if (c.status == 0) {
      // Counts the newlines to hold a summary to a single line, the longer one of -v included.
      // Failures are already held to one line by ExpectSaid.
      EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
    }
  }
}

TEST_F(PeerConventionsTest, AlphaKeptOnAFileWithoutAlphaIsOpaque) {
  const Outcome outcome = Run({"render", wide_, "--alpha", "keep", "-o", Path("kept.png").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("with opaque alpha: the file has none"), std::string::npos) << outcome.out;
  const auto png = ReadPng(Path("kept.png"));
  ASSERT_TRUE(png);
  // The loop below steps through the samples by four, so the channel count has to be certain
  // first.
  ASSERT_EQ(png->channels, 4);
  // Starts at the fourth sample, the alpha of pixel 0; i / 4 in the message is the pixel's index.
  for (std::size_t i = 3; i < png->samples.size(); i += 4) ASSERT_EQ(png->samples[i], 0xFF) << i / 4;
  EXPECT_EQ(png->Rgb(), kerva_cli_test::RgbOf(Marked(32, 18)));
  // A file whose pixels hold alpha keeps its own bytes.
  tgawriter::Picture clear = Marked(4, 3);
  // Clears the alpha and leaves the colours.
  for (auto& pixel : clear.pixels) pixel &= 0x00FFFFFFu;
  tgawriter::Options thirtyTwo;
  thirtyTwo.pixelDepth = 32;
  thirtyTwo.alphaBits = 8;
  const std::string withAlpha = Write("CLEAR.TGA", clear, thirtyTwo);
  ASSERT_EQ(Run({"render", withAlpha, "--alpha", "keep", "-o", Path("clear.png").string()}).status, 0);
  const auto zero = ReadPng(Path("clear.png"));
  ASSERT_TRUE(zero);
  ASSERT_EQ(zero->channels, 4);
  // Zero alpha must be kept even when the whole picture has it. Treating such a file as one
  // without alpha would give 255 here.
  for (std::size_t i = 3; i < zero->samples.size(); i += 4) ASSERT_EQ(zero->samples[i], 0) << i / 4;
}

// Export says what render says of an alpha written opaque: kept as 255 for files whose pixels hold
// none, or dropped by an output that holds none; nothing when the alpha is written as drawn.
TEST_F(PeerConventionsTest, ExportSaysWhenTheAlphaIsWrittenOpaqueInRendersWords) {
  tgawriter::Options thirtyTwo;
  thirtyTwo.pixelDepth = 32;
  thirtyTwo.alphaBits = 8;
  // Two clips of two frames with the same colours. The first is written with the default options
  // and has no alpha, the second has 32-bit pixels.
  for (std::uint32_t k = 0; k < 2; ++k) {
    Write(fmt::format("opaque/O{:02}.TGA", k), Marked(16, 8, k));
    tgawriter::Picture translucent = Marked(16, 8, k);
    // Half-transparent, so alpha that is kept, dropped or made opaque can be told apart.
    for (auto& pixel : translucent.pixels) pixel = (pixel & 0x00FFFFFFu) | 0x80000000u;
    Write(fmt::format("alpha/A{:02}.TGA", k), translucent, thirtyTwo);
  }
  const std::string opaque = Path("opaque/O00.TGA").string();
  const std::string alpha = Path("alpha/A00.TGA").string();
  // The leading " s" is the end of the duration. A case that expects nothing more than " s"
  // therefore checks that no remark on alpha follows. With --frames 1 the remark speaks of one
  // file, otherwise of files.
  const struct {
    std::vector<std::string> args;
    const char* ending;  // of the summary line
  } cases[] = {
      {{opaque, "--alpha", "keep", "-o", Path("kept").string()}, " s, with opaque alpha: the files have none"},
      {{opaque, "--alpha", "keep", "--frames", "1", "-o", Path("one.mkv").string()},
       " s, with opaque alpha: the file has none"},
      {{alpha, "-o", Path("dropped.mp4").string()}, " s, its alpha dropped: H.264 holds none"},
      {{alpha, "--format", "y4m", "-o", "-"}, " s, its alpha dropped: YUV4MPEG2 holds none"},
      {{alpha, "-o", Path("alpha").string() + "-kept"}, " s"},
      {{alpha, "-o", Path("alpha.mkv").string()}, " s"},
      {{opaque, "-o", Path("opaque.mkv").string()}, " s"},
  };
  // The output must be the last argument of each case, because the choice of stream below reads it
  // from there.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"export", "--sequence"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const Outcome outcome = Run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // With -o - the pictures take standard output, so the summary moves to standard error.
    const std::string& said = c.args.back() == "-" ? outcome.err : outcome.out;
    const std::size_t start = said.find("exported ");
    ASSERT_NE(start, std::string::npos) << said;
    // Cuts out the summary from "exported " to the end of its line, so that ends_with looks at the
    // line's end and not at the end of all output.
    const std::string summary = said.substr(start, said.find('\n', start) - start);
    EXPECT_TRUE(summary.ends_with(c.ending)) << summary;
  }
}

TEST_F(PeerConventionsTest, ExportNamesFramesByPatterns) {
  // The numbers start at 7, so that indexes and file numbers differ: --frames 1-2 means SHOT08 and
  // SHOT09.
  for (int k = 7; k < 10; ++k) Write(fmt::format("SHOT{:02}.TGA", k), Marked(4, 3, static_cast<std::uint32_t>(k)));
  const std::string first = Path("SHOT07.TGA").string();
  // Each file with the number of the frame file it holds.
  using Files = std::vector<std::pair<std::string, std::uint32_t>>;
  // The number in an output name is that of the source file, not the index in the clip. Four
  // hashes pad like %04d, %d does not pad, and %% gives a plain percent sign. A fixed name is
  // accepted when just one frame is written, and a folder keeps the source names.
  const struct {
    std::vector<std::string> out;
    Files files;
  } cases[] = {
      {{"-o", "frames/%04d.png"}, {{"frames/0007.png", 7}, {"frames/0008.png", 8}, {"frames/0009.png", 9}}},
      {{"-o", "out.####.png"}, {{"out.0007.png", 7}, {"out.0008.png", 8}, {"out.0009.png", 9}}},
      {{"-o", "f%d.pam"}, {{"f7.pam", 7}, {"f8.pam", 8}, {"f9.pam", 9}}},
      {{"-o", "100%%-%03d.png", "--frames", "1-2"}, {{"100%-008.png", 8}, {"100%-009.png", 9}}},
      {{"-o", "one.png", "--frames", "2"}, {{"one.png", 9}}},
      {{"-o", "folder"}, {{"folder/SHOT07.png", 7}, {"folder/SHOT08.png", 8}, {"folder/SHOT09.png", 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out[1]);
    std::vector<std::string> args = {"export", first, "--sequence"};
    args.insert(args.end(), c.out.begin(), c.out.end());
    const Outcome outcome = Run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    for (const auto& [file, number] : c.files) {
      // The reader follows the file's extension, as the two formats need different ones.
      const auto picture = file.ends_with(".pam") ? kerva_cli_test::ReadNetpbm(Path(file)) : ReadPng(Path(file));
      ASSERT_TRUE(picture) << file;
      // The number given to Marked goes into the picture, so a frame written under another frame's
      // name is caught here.
      EXPECT_EQ(picture->Rgb(), kerva_cli_test::RgbOf(Marked(4, 3, number))) << file;
    }
  }
  // A pattern needs exactly one number, in the file name and not in a folder. An extension that
  // contradicts --format is refused rather than overruled.
  const Said refused[] = {
      {{"export", first, "--sequence", "-o", Path("x.png").string()},
       kUsage,
       fmt::format("--out {0}.png: one file cannot hold 3 frames: give a pattern that numbers them ({0}%04d.png or "
                   "{0}.####.png) or a folder",
                   Path("x").string())},
      {{"export", first, "--sequence", "-o", "a%x.png"}, kUsage, "a % starts %d or %0Nd"},
      {{"export", first, "--sequence", "-o", "a%d/%d.png"}, kUsage, "the frame's number may come only once"},
      {{"export", first, "--sequence", "-o", "%d/a.png"}, kUsage, "goes in the file name, not a folder"},
      {{"export", first, "--sequence", "-o", "a%d.png", "--format", "pam"},
       kUsage,
       "names png files, but --format is pam"},
  };
  for (const Said& c : refused) {
    // Index 4 is the output in each of these cases; a new case has to keep that order or change
    // the trace.
    SCOPED_TRACE(c.args[4]);
    ExpectSaid(c, Run(c.args));
  }
  // The refusal has to come before the output is opened, or an empty x.png would be left behind.
  EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
}

// Rings whose frequency grows outwards (a phase apart in each channel) and a checkered square: fine
// detail that a reduction by nearest sample turns to noise.
tgawriter::Picture Rings(std::uint16_t side) {
  tgawriter::Picture picture = tgawriter::Picture::Filled(side, side, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // The squared distance from the centre. As the wave's phase is r2 * pi / side, it advances
      // by 2 * r * pi / side per pixel: at r = side / 2 that is pi, a full swing from one pixel to
      // the next, the finest detail a picture can hold.
      const double r2 = (x - side / 2.0) * (x - side / 2.0) + (y - side / 2.0) * (y - side / 2.0);
      std::array<std::uint8_t, 3> rgb{};
      // The cosine is scaled to 0 to 255, so the result fits a byte. The shift of 2.1 radians is
      // about a third of a turn between channels.
      for (std::size_t c = 0; c < 3; ++c)
        rgb[c] = static_cast<std::uint8_t>(std::lround(127.5 + 127.5 * std::cos(r2 * M_PI / side + 2.1 * double(c))));
      // Covers 80 x 80 pixels with checks of 8. The side must be at least 330 for the square to be
      // there in full.
      if (x >= 40 && x < 120 && y >= 250 && y < 330) rgb.fill((x / 8 + y / 8) % 2 != 0 ? 255 : 0);
      // Bgra takes blue first, hence the reversed indexes.
      picture.at(x, y) = tgawriter::Bgra(rgb[2], rgb[1], rgb[0]);
    }
  return picture;
}

// The exact reduction by averaging factor x factor blocks, as RGB.
std::vector<std::uint8_t> BoxReduced(const std::vector<std::uint8_t>& rgb, int side, int factor) {
  // The side should be a multiple of factor; pixels left over at the right and bottom are not
  // used.
  const int small = side / factor;
  std::vector<std::uint8_t> out;
  for (int y = 0; y < small; ++y)
    for (int x = 0; x < small; ++x)
      for (int c = 0; c < 3; ++c) {
        // Summed as int, since a block of bytes soon passes 255.
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy)
          for (int dx = 0; dx < factor; ++dx)
            sum += rgb[(std::size_t(y * factor + dy) * side + std::size_t(x * factor + dx)) * 3 + std::size_t(c)];
        // Adding half the block's size rounds to the nearest value: with factor 2 a sum of 10
        // gives (10 + 2) / 4 = 3, where plain division would give 2.
        out.push_back(static_cast<std::uint8_t>((sum + factor * factor / 2) / (factor * factor)));
      }
  return out;
}

// The likeness of two pictures in decibels, higher being closer: a mean squared error of 1 gives
// about 48.1. Both must have the same length and not be empty.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double error = 0;
  for (std::size_t i = 0; i < a.size(); ++i) error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  error /= double(a.size());
  // Equal pictures would divide by zero, so they get 99, above what the comparisons below ask for.
  return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / error);
}

TEST_F(PeerConventionsTest, ReductionsAreFilteredAsCloseToABoxReductionAsImageToolsAre) {
  // Divides evenly by both factors, into 192 and 96, as BoxReduced needs.
  constexpr int kSide = 384;
  const std::string rings = Write("RINGS.TGA", Rings(kSide));
  const std::vector<std::uint8_t> source = kerva_cli_test::RgbOf(Rings(kSide));
  // PSNR against the box reduction of `convert RINGS.TGA -resize 96x96` (and 192x192), ImageMagick
  // 6.9.11 with its default filter, measured once on this picture.
  const struct {
    int factor;
    double convert;
  } cases[] = {{2, 22.09}, {4, 26.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.factor);
    const int small = kSide / c.factor;
    const std::vector<std::uint8_t> box = BoxReduced(source, kSide, c.factor);
    // Renders the rings at the reduced size with the extra options and returns the PSNR against
    // the box reduction. It checks with EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    const auto reduced = [&](std::vector<std::string> more) {
      std::vector<std::string> args = {
          "render", rings, "-q", "--size", fmt::format("{}x{}", small, small), "-o", Path("small.png").string()};
      args.insert(args.end(), more.begin(), more.end());
      EXPECT_EQ(Run(args).status, 0);
      const auto png = ReadPng(Path("small.png"));
      EXPECT_TRUE(png && png->width == small && png->height == small);
      return png ? Psnr(png->Rgb(), box) : 0.0;
    };
    // One decibel of room below the measured figure: at least 21.09 for factor 2 and 25.01 for
    // factor 4. The first call takes the default filter, the second names lanczos.
    EXPECT_GE(reduced({}), c.convert - 1);
    EXPECT_GE(reduced({"--filter", "lanczos"}), c.convert - 1);
    // The plug-in's nearest sample aliases.
    EXPECT_LT(reduced({"--filter", "point"}), 15);
  }
  // Enlargements stay the plug-in's own, pixel for pixel.
  ASSERT_EQ(Run({"render", wide_, "-q", "--size", "64x36", "-o", Path("big.png").string()}).status, 0);
  const auto big = ReadPng(Path("big.png"));
  ASSERT_TRUE(big);
  // 64x36 is exactly twice the source, and the comparison allows no difference at all.
  EXPECT_EQ(big->Rgb(), kerva_cli_test::ScaledRgb(Marked(32, 18), 64, 36));
}

TEST_F(PeerConventionsTest, InfoGivesOneHintForFramesOfOneClipAndNoneBesideJson) {
  std::vector<std::string> frames;
  for (int k = 0; k < 5; ++k) frames.push_back(Write(fmt::format("CLIP{:02}.TGA", k), Marked(4, 3)));
  std::vector<std::string> args = {"info"};
  args.insert(args.end(), frames.begin(), frames.end());
  // All five frames are named, yet one hint is expected, for the first of them.
  const Outcome text = Run(args);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err,
            "zorvante: hint: CLIP00.TGA looks like the first frame of a numbered sequence of 5 frames: add "
            "--sequence\n");
  for (const char* json : {"--json", "--json-lines"}) {
    SCOPED_TRACE(json);
    // A copy, so the second pass does not carry the first pass's option as well.
    std::vector<std::string> withJson = args;
    withJson.push_back(json);
    const Outcome outcome = Run(withJson);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Beside JSON the hint moves into the answer under its own key, and standard error stays
    // empty.
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("\"hint\":"), std::string::npos);
  }
  // Numbered names of pictures of other sizes, types or depths are no clip.
  tgawriter::Options fifteen;
  fifteen.pixelDepth = 15;
  tgawriter::Options sixteen;
  sixteen.pixelDepth = 16;
  tgawriter::Options runLength;
  runLength.imageType = 10;
  // The names in each pair are numbered like a clip, and one property differs: the size, the pixel
  // depth or the image type. That alone must stop the hint.
  const struct {
    const char* name;
    std::string first;
    std::string second;
  } unrelated[] = {
      {"other sizes", Write("lena1.tga", Marked(4, 3)), Write("lena2.tga", Marked(8, 6))},
      {"other depths", Write("rgb15.tga", Marked(4, 3), fifteen), Write("rgb16.tga", Marked(4, 3), sixteen)},
      {"other types", Write("T1.TGA", Marked(4, 3)), Write("T2.TGA", Marked(4, 3), runLength)},
  };
  for (const auto& c : unrelated) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run({"info", c.first, c.second});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
  }
}

// The tEXt keywords and texts of a PNG file and its tIME, as libpng reads them.
struct PngText {
  // A list and not a map, because a keyword may come twice and the order counts.
  std::vector<std::pair<std::string, std::string>> texts;
  // Empty when the file has no tIME chunk.
  std::optional<std::array<int, 6>> time;  // year, month, day, hour, minute, second
};

// Gives nothing when the file cannot be opened or libpng reports an error, so callers can tell
// that apart from a PNG without text.
std::optional<PngText> ReadPngText(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngText result;
  bool read = false;
  // libpng reports an error by jumping back here with a value other than 0. The block is then
  // skipped and control goes on to the clean-up.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    // Reads the file to its end, so text chunks placed after the pixels are found too.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_textp texts = nullptr;
    const int count = png_get_text(png, info, &texts, nullptr);
    // Copies the strings, as the originals belong to libpng and go with the structs below.
    for (int i = 0; i < count; ++i) result.texts.emplace_back(texts[i].key, texts[i].text);
    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) != 0)
      result.time = std::array<int, 6>{time->year, time->month, time->day, time->hour, time->minute, time->second};
    // Set last, so a jump out of the reading leaves it false and the partial result is dropped.
    read = true;
  }
  // Reached after success and after an error alike, so neither the structs nor the file leak.
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  if (!read) return std::nullopt;
  return result;
}

TEST_F(PeerConventionsTest, PngFilesCarryTheFilesTextAndDate) {
  tgawriter::Options described;
  const std::string id = "SHOT frame 07";
  described.imageId.assign(id.begin(), id.end());
  tgawriter::Extension extension;
  extension.author = "A. Colourist";
  extension.comments = "Grade 2";
  extension.software = "Painter";
  extension.softwareVersion = 210;
  extension.versionLetter = 'b';
  // Month first: 17 May 1994, which the PNG gives with the year in front.
  extension.stamp = {5, 17, 1994, 10, 30, 5};
  described.extension = extension;
  const std::string file = Write("SHOT07.TGA", Marked(4, 3), described);
  // Compared in this order. Comment comes twice, first for the image ID and then for the
  // extension's comments, so neither may replace the other.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"Comment", "SHOT frame 07"},
      {"Author", "A. Colourist"},
      {"Comment", "Grade 2"},
      {"Software", "Painter 2.10b"},
      {"Creation Time", "1994-05-17 10:30:05"},
  };
  // Render and export must write the same text. Export names its file 07.png after the number in
  // SHOT07.TGA, even without --sequence.
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"render", file, "-o", Path("one.png").string()},
           std::vector<std::string>{"export", file, "-o", Path("frames/%02d.png").string()},
       }) {
    SCOPED_TRACE(args[0]);
    ASSERT_EQ(Run(args).status, 0);
    const auto png = ReadPngText(args[0] == "render" ? Path("one.png") : Path("frames/07.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->texts, texts);
    ASSERT_TRUE(png->time);
    EXPECT_EQ(*png->time, (std::array<int, 6>{1994, 5, 17, 10, 30, 5}));
  }
  // A file that says nothing of itself gives a PNG without text; a date stamp that is no date, no time.
  extension.stamp = {13, 40, 1994, 25, 0, 0};
  tgawriter::Options badDate;
  badDate.extension = extension;
  ASSERT_EQ(Run({"render", Write("DATE.TGA", Marked(4, 3), badDate), "-o", Path("date.png").string()}).status, 0);
  const auto dated = ReadPngText(Path("date.png"));
  ASSERT_TRUE(dated);
  EXPECT_FALSE(dated->time);
  ASSERT_EQ(Run({"render", wide_, "-o", Path("plain.png").string()}).status, 0);
  const auto plain = ReadPngText(Path("plain.png"));
  ASSERT_TRUE(plain);
  // wide_ was written with neither an image ID nor an extension area.
  EXPECT_TRUE(plain->texts.empty());
  EXPECT_FALSE(plain->time);
}

TEST_F(PeerConventionsTest, StandardInputAndPatternsAreInputs) {
  // "-" reads a still from standard input.
  const Outcome piped = Run({"render", "-", "-o", Path("piped.png").string()}, {.directory = {}, .input = wide_});
  ASSERT_EQ(piped.status, 0) << piped.err;
  // The summary names the source in words, as there is no path to show.
  EXPECT_EQ(piped.out, fmt::format("rendered standard input at 32x18 to {}\n", Path("piped.png").string()));
  const auto png = ReadPng(Path("piped.png"));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->Rgb(), kerva_cli_test::RgbOf(Marked(32, 18)));
  const Outcome info = Run({"info", "-", "--json-lines"}, {.directory = {}, .input = wide_});
  EXPECT_EQ(info.status, 0) << info.err;
  // Searched as raw text, so it also fixes that width and height stand side by side without
  // spaces.
  EXPECT_NE(info.out.find("\"width\":32,\"height\":18"), std::string::npos) << info.out;
  const Said refused[] = {
      {{"render", "-", "--sequence", "-o", Path("x.png").string()}, kUsage, "holds one picture"},
      {{"info", "-"}, 5, "standard input: "},  // nothing piped in: no Targa header
  };
  for (const Said& c : refused) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    // No input is passed, so the refusal of info is for the empty standard input, with status 5.
    ExpectSaid(c, Run(c.args));
  }

  // A pattern names a sequence by its first frame, the file of its lowest number.
  for (int k = 3; k < 6; ++k) Write(fmt::format("SHOT{:02}.TGA", k), Marked(4, 3, static_cast<std::uint32_t>(k)));
  // The numbers in the names have two digits. %02d and ## ask for that width, and a bare %d has to
  // match them as well. None of the runs gives --sequence: the pattern itself makes it a clip of 3
  // frames.
  for (const char* pattern : {"SHOT%02d.TGA", "SHOT##.TGA", "SHOT%d.TGA"}) {
    SCOPED_TRACE(pattern);
    const Outcome outcome = Run({"info", Path(pattern).string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(Path("SHOT03.TGA").string()), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("frames     3\n"), std::string::npos) << outcome.out;
  }
  // No file matches, which fails like a missing file, with status 3.
  const Outcome none = Run({"info", Path("TAKE%03d.TGA").string()});
  EXPECT_EQ(none.status, 3);
  EXPECT_TRUE(OneFailureLine(none));
}

TEST_F(PeerConventionsTest, SheetLabelsAStillByItsFileName) {
  // The labels' pixels (the label colour, 0xE8 grey) under the one cell: their width tells the text.
  const auto labelWidth = [this](const std::vector<std::string>& label) {
    std::vector<std::string> args = {"sheet", wide_, "-q", "-o", Path("still.png").string()};
    args.insert(args.end(), label.begin(), label.end());
    EXPECT_EQ(Run(args).status, 0);
    const auto png = ReadPng(Path("still.png"));
    // No expected width is negative, so a sheet that could not be read fails the comparison.
    if (!png) return -1;
    // Starts as an empty span, with left past the last column and right before the first, so the
    // first label pixel sets both. If none is found, right stays -1 and the width is 0.
    int left = png->width;
    int right = -1;
    // Below the cell: the sheet's margin of 12 and the 160x90 cell.
    for (int y = 12 + 90; y < png->height; ++y)
      for (int x = 0; x < png->width; ++x)
        if (png->at(x, y) == std::vector<std::uint8_t>{0xE8, 0xE8, 0xE8}) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    // Both ends count, hence the + 1.
    return right < 0 ? 0 : right - left + 1;
  };
  // "WIDE.TGA": 8 characters 5 wide and 1 apart, drawn twice their size under a 160-wide cell.
  EXPECT_EQ(labelWidth({}), (8 * 6 - 1) * 2);
  // The last character has no gap after it: one character is (6 - 1) * 2 = 10 wide, and the eight
  // of the file name are (48 - 1) * 2 = 94.
  EXPECT_EQ(labelWidth({"--label", "index"}), 5 * 2);  // "0"
  EXPECT_EQ(labelWidth({"--label", "none"}), 0);
}

}  // namespace
