// Alpha decided frame by frame through every output: in a clip of mixed files each frame keeps
// alpha by its own file, not by the first frame's depth the plug-in reports for the clip; and
// premultiplied colours come out divided by their alpha wherever the alpha is not written.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Decoded;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadNetpbm;
using kerva_cli_test::ReadPng;
using kerva_cli_test::ReadVideo;
using tgawriter::Bgra;
using tgawriter::Picture;

constexpr std::uint16_t kSide = 16;

// One file of a mixed clip, filled with one stored value.
struct MixedFile {
  const char* what;
  tgawriter::Options options;
  std::uint32_t value;
  std::vector<std::uint8_t> rgb;      // as drawn
  std::optional<std::uint8_t> alpha;  // what the host keeps of its alpha left to itself
  std::uint8_t kept;                  // its alpha with --alpha keep
};

tgawriter::Options Kind(std::uint8_t imageType, std::uint8_t pixelDepth, std::uint8_t alphaBits = 0) {
  tgawriter::Options options;
  options.imageType = imageType;
  options.pixelDepth = pixelDepth;
  options.alphaBits = alphaBits;
  return options;
}

std::vector<MixedFile> MixedFiles() {
  tgawriter::Options mapped = Kind(1, 8);
  mapped.colourMap = {Bgra(0x66, 0x55, 0x44)};
  tgawriter::Options noAlpha = Kind(2, 32, 8);
  tgawriter::Extension extension;
  extension.attributesType = 0;
  noAlpha.extension = extension;
  return {
      {"32-bit with alpha", Kind(2, 32, 8), Bgra(0x20, 0x40, 0x60, 0x80), {0x60, 0x40, 0x20}, 0x80, 0x80},
      {"24-bit", Kind(2, 24), 0x112233, {0x11, 0x22, 0x33}, std::nullopt, 0xFF},
      {"16-bit without an attribute bit",
       Kind(2, 16),
       tgawriter::Rgb555(31, 0, 31),
       {0xF8, 0x00, 0xF8},
       std::nullopt,
       0xFF},
      {"colour-mapped, 24-bit entries", mapped, 0, {0x44, 0x55, 0x66}, std::nullopt, 0xFF},
      {"8-bit grey", Kind(3, 8), 0x70, {0x70, 0x70, 0x70}, std::nullopt, 0xFF},
      {"run-length 24-bit", Kind(10, 24), 0xA0B0C0, {0xA0, 0xB0, 0xC0}, std::nullopt, 0xFF},
      // Alpha bytes the extension area says are none: kept only when asked for.
      {"32-bit, attributes type 0", noAlpha, Bgra(0x01, 0x02, 0x03, 0x90), {0x03, 0x02, 0x01}, std::nullopt, 0x90},
  };
}

// The clip's frames in the order given (indexes into MixedFiles()).
struct ClipOrder {
  const char* name;
  std::vector<int> files;
};

const ClipOrder kOrders[] = {
    {"alpha first", {0, 1, 2, 3, 4, 5, 6}},
    {"opaque first", {1, 0, 2, 3, 4, 5, 6}},
};

// What a frame's picture is to be: its samples, 3 or 4 a pixel.
std::vector<std::uint8_t> Expected(const MixedFile& file, bool keep) {
  std::vector<std::uint8_t> pixel = file.rgb;
  if (keep)
    pixel.push_back(file.kept);
  else if (file.alpha)
    pixel.push_back(*file.alpha);
  return pixel;
}

class FrameAlphaTest : public ProgramTest {
 protected:
  // MIX00.TGA on, in the order's folder; gives frame 0's path.
  std::string WriteClip(const ClipOrder& order) {
    const std::vector<MixedFile> files = MixedFiles();
    const std::string folder = order.files.front() == 0 ? "first-alpha" : "first-opaque";
    for (std::size_t k = 0; k < order.files.size(); ++k) {
      const MixedFile& file = files[static_cast<std::size_t>(order.files[k])];
      Write(fmt::format("{}/MIX{:02}.TGA", folder, k), Picture::Filled(kSide, kSide, file.value), file.options);
    }
    return Path(folder + "/MIX00.TGA").string();
  }
};

// Each road that writes pictures, as the files it gives for frame k.
struct PictureRoad {
  const char* name;
  // The arguments after the clip's path, with {out} for the folder or file.
  std::vector<std::string> arguments;
  const char* written;  // frame k's file below {out}, with {k}; empty: render, one run a frame
  bool png;
};

const PictureRoad kRoads[] = {
    {"export to PAM files", {"export", "--sequence", "--format", "pam", "-o", "{out}"}, "MIX{k:02}.pam", false},
    {"export to PNG files", {"export", "--sequence", "-o", "{out}"}, "MIX{k:02}.png", true},
    {"render of each frame", {"render", "--sequence", "--frame", "{k}", "-o", "{out}/F{k}.pam"}, "F{k}.pam", false},
};

TEST_F(FrameAlphaTest, EachFrameKeepsAlphaByItsOwnFileOnEveryPictureRoad) {
  const std::vector<MixedFile> files = MixedFiles();
  for (const ClipOrder& order : kOrders) {
    const std::string clip = WriteClip(order);
    for (const PictureRoad& road : kRoads)
      for (const char* choice : {"auto", "keep"}) {
        SCOPED_TRACE(fmt::format("{}, {}, --alpha {}", order.name, road.name, choice));
        const std::string out = Path(fmt::format("{}, {}, {}", order.name, road.name, choice)).string();
        const auto fill = [&](const std::string& text, std::size_t k) {
          return fmt::format(fmt::runtime(text), fmt::arg("out", out), fmt::arg("k", k));
        };
        const bool render = road.arguments[0] == std::string("render");
        std::filesystem::create_directories(out);
        for (std::size_t k = 0; k < order.files.size(); ++k) {
          if (!render && k > 0) break;
          std::vector<std::string> arguments = {road.arguments[0], clip};
          for (std::size_t i = 1; i < road.arguments.size(); ++i) arguments.push_back(fill(road.arguments[i], k));
          arguments.insert(arguments.end(), {"--alpha", choice});
          const Outcome outcome = Run(arguments);
          ASSERT_EQ(outcome.status, 0) << outcome.err;
        }
        for (std::size_t k = 0; k < order.files.size(); ++k) {
          const MixedFile& file = files[static_cast<std::size_t>(order.files[k])];
          SCOPED_TRACE(fmt::format("frame {}: {}", k, file.what));
          const std::string path = out + "/" + fill(road.written, k);
          const std::optional<Decoded> picture = road.png ? ReadPng(path) : ReadNetpbm(path);
          ASSERT_TRUE(picture.has_value()) << path;
          const std::vector<std::uint8_t> expected = Expected(file, std::string(choice) == "keep");
          ASSERT_EQ(picture->channels, static_cast<int>(expected.size()));
          EXPECT_EQ(picture->at(0, 0), expected);
          EXPECT_EQ(picture->at(kSide - 1, kSide - 1), expected);
        }
      }
  }
}

// The sheet shows a cell whose alpha is kept over a checkerboard: a frame whose file has none is
// shown in its own colours, whatever the first frame is.
TEST_F(FrameAlphaTest, TheSheetShowsFramesWithoutAlphaInTheirColours) {
  constexpr int kMargin = 12;
  constexpr int kGap = 12;
  constexpr int kBelow = 4 + 14 + kGap;  // the label's gap and height, and the gap under it
  constexpr int kColumns = 4;
  const std::vector<MixedFile> files = MixedFiles();
  for (const ClipOrder& order : kOrders) {
    const std::string clip = WriteClip(order);
    for (const char* choice : {"auto", "keep"}) {
      SCOPED_TRACE(fmt::format("{}, --alpha {}", order.name, choice));
      const std::string out = Path(fmt::format("sheet-{}-{}.png", order.files.front(), choice)).string();
      const Outcome outcome =
          Run({"sheet", clip, "--sequence", "--out", out, "--columns", std::to_string(kColumns), "--thumb",
               fmt::format("{}x{}", kSide, kSide), "--label", "index", "--alpha", choice});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const auto sheet = ReadPng(out);
      ASSERT_TRUE(sheet.has_value());
      for (std::size_t k = 0; k < order.files.size(); ++k) {
        const MixedFile& file = files[static_cast<std::size_t>(order.files[k])];
        const std::vector<std::uint8_t> expected = Expected(file, std::string(choice) == "keep");
        if (expected.size() == 4 && expected[3] != 0xFF) continue;  // shown over the checkerboard
        SCOPED_TRACE(fmt::format("frame {}: {}", k, file.what));
        const int left = kMargin + static_cast<int>(k % kColumns) * (kSide + kGap);
        const int top = kMargin + static_cast<int>(k / kColumns) * (kSide + kBelow);
        for (const auto& [x, y] : {std::pair{left, top}, std::pair{left + kSide - 1, top + kSide - 1}}) {
          const auto shown = sheet->at(x, y);
          EXPECT_EQ(std::vector<std::uint8_t>(shown.begin(), shown.begin() + 3), file.rgb);
        }
      }
    }
  }
}

// Video files that hold alpha: each frame whose file holds none has alpha 255, frame 0 its own.
TEST_F(FrameAlphaTest, VideoWithAlphaGivesFramesWithoutAlphaAnOpaqueOne) {
  const std::vector<MixedFile> files = MixedFiles();
  const ClipOrder& order = kOrders[0];
  const std::string clip = WriteClip(order);
  const struct {
    const char* name;
    int alphaError;   // the most a frame's alpha may differ from the host's
    int colourError;  // and its colours
  } videos[] = {{"a.mkv", 0, 0}, {"a.mov", 1, 4}, {"a.webm", 2, 6}};
  for (const auto& video : videos)
    for (const char* choice : {"auto", "keep"}) {
      SCOPED_TRACE(fmt::format("{}, --alpha {}", video.name, choice));
      const bool keep = std::string(choice) == "keep";
      const Outcome outcome = Run({"export", clip, "--sequence", "--alpha", choice, "-o", Path(video.name).string()});
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const auto back = ReadVideo(Path(video.name));
      ASSERT_TRUE(back.has_value());
      ASSERT_EQ(back->frames.size(), order.files.size());
      for (std::size_t k = 0; k < order.files.size(); ++k) {
        const MixedFile& file = files[static_cast<std::size_t>(order.files[k])];
        SCOPED_TRACE(fmt::format("frame {}: {}", k, file.what));
        const std::vector<std::uint8_t>& frame = back->frames[k];
        const std::size_t middle = (std::size_t{kSide} * (kSide / 2) + kSide / 2) * 4;
        EXPECT_LE(std::abs(frame[middle + 3] - (keep ? file.kept : file.alpha.value_or(0xFF))), video.alphaError);
        for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(frame[middle + c] - file.rgb[c]), video.colourError) << c;
      }
    }
}

// A premultiplied clip: smooth straight colours under a smooth alpha of 0x40 and more, stored
// multiplied by it (attributes type 4).
constexpr int kPremultipliedFrames = 3;
constexpr std::uint16_t kWidth = 48;
constexpr std::uint16_t kHeight = 32;

std::uint8_t Straight(int x, int y, int k, int channel) {
  return static_cast<std::uint8_t>(40 + 2 * x + 2 * y + 25 * channel + 4 * k);
}

std::uint8_t AlphaAt(int x, int y, int k) { return static_cast<std::uint8_t>(0x40 + 3 * x + y + 5 * k); }

class PremultipliedTest : public ProgramTest {
 protected:
  std::string WriteClip() {
    tgawriter::Options options = Kind(2, 32, 8);
    tgawriter::Extension extension;
    extension.attributesType = 4;
    options.extension = extension;
    for (int k = 0; k < kPremultipliedFrames; ++k) {
      Picture picture = Picture::Filled(kWidth, kHeight, 0);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const int a = AlphaAt(x, y, k);
          const auto times = [&](int channel) {
            return static_cast<std::uint8_t>((Straight(x, y, k, channel) * a + 127) / 255);
          };
          picture.at(x, y) = Bgra(times(2), times(1), times(0), static_cast<std::uint8_t>(a));
        }
      Write(fmt::format("pre/P{:02}.TGA", k), picture, options);
    }
    return Path("pre/P00.TGA").string();
  }

  // What render writes to PPM, which holds no alpha, for each frame: RGB.
  std::vector<std::vector<std::uint8_t>> RenderedRgb(const std::string& clip) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (int k = 0; k < kPremultipliedFrames; ++k) {
      const std::string out = Path(fmt::format("render{}.ppm", k)).string();
      const Outcome outcome = Run({"render", clip, "--sequence", "--frame", std::to_string(k), "-o", out});
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      const auto picture = ReadNetpbm(out);
      EXPECT_TRUE(picture.has_value());
      frames.push_back(picture ? picture->Rgb() : std::vector<std::uint8_t>{});
    }
    return frames;
  }
};

std::vector<std::uint8_t> RgbOfRgba(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return rgb;
}

int WorstError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return a.size() == b.size() ? worst : 256;
}

double MeanError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(a[i] - b[i]);
  return a.size() == b.size() && !a.empty() ? sum / static_cast<double>(a.size()) : 256;
}

TEST_F(PremultipliedTest, EveryOutputWithoutAlphaHasTheColoursRenderWritesWithoutIt) {
  const std::string clip = WriteClip();
  const auto rendered = RenderedRgb(clip);
  ASSERT_EQ(rendered.size(), std::size_t{kPremultipliedFrames});
  // The colours render writes are the straight ones, not those stored.
  for (int k = 0; k < kPremultipliedFrames; ++k) {
    std::vector<std::uint8_t> straight;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) straight.push_back(Straight(x, y, k, c));
    EXPECT_LE(WorstError(rendered[static_cast<std::size_t>(k)], straight), 2) << "frame " << k;
  }

  struct Road {
    const char* name;
    std::vector<std::string> arguments;  // after export CLIP --sequence
    const char* video;                   // the file read back as a video, or null
    int worst;                           // the most a sample may differ from render's
    double mean;                         // and on average
  };
  const Road roads[] = {
      {"Y4M", {"--format", "y4m", "-o", "-"}, "out.y4m", 2, 0.6},
      {"H.264", {"-o", Path("out.mp4").string()}, "out.mp4", 40, 2.5},
      {"ProRes 422 HQ, alpha dropped", {"--alpha", "drop", "-o", Path("out.mov").string()}, "out.mov", 12, 1.5},
      {"FFV1, alpha dropped", {"--alpha", "drop", "-o", Path("out.mkv").string()}, "out.mkv", 0, 0},
      {"PNG, alpha dropped", {"--alpha", "drop", "-o", Path("png").string()}, nullptr, 0, 0},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::vector<std::string> arguments = {"export", clip, "--sequence"};
    arguments.insert(arguments.end(), road.arguments.begin(), road.arguments.end());
    const Outcome outcome = Run(arguments);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::vector<std::uint8_t>> frames;
    if (road.video == nullptr) {
      for (int k = 0; k < kPremultipliedFrames; ++k) {
        const auto png = ReadPng(Path(fmt::format("png/P{:02}.png", k)));
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->channels, 3);
        frames.push_back(png->samples);
      }
    } else {
      if (road.arguments.back() == "-")
        Write(road.video, {reinterpret_cast<const std::uint8_t*>(outcome.out.data()), outcome.out.size()});
      const auto back = ReadVideo(Path(road.video));
      ASSERT_TRUE(back.has_value());
      for (const auto& frame : back->frames) frames.push_back(RgbOfRgba(frame));
    }
    ASSERT_EQ(frames.size(), std::size_t{kPremultipliedFrames});
    for (int k = 0; k < kPremultipliedFrames; ++k) {
      SCOPED_TRACE(fmt::format("frame {}", k));
      EXPECT_LE(WorstError(frames[static_cast<std::size_t>(k)], rendered[static_cast<std::size_t>(k)]), road.worst);
      EXPECT_LE(MeanError(frames[static_cast<std::size_t>(k)], rendered[static_cast<std::size_t>(k)]), road.mean);
    }
  }

  // The sheet with the alpha dropped shows each frame in those colours (a cell of the frame's size).
  {
    const Outcome outcome =
        Run({"sheet", clip, "--sequence", "--alpha", "drop", "--thumb", fmt::format("{}x{}", kWidth, kHeight),
             "--columns", "1", "--label", "index", "-o", Path("sheet.png").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto sheet = ReadPng(Path("sheet.png"));
    ASSERT_TRUE(sheet.has_value());
    constexpr int kMargin = 12;
    std::vector<std::uint8_t> cell;
    for (int y = kMargin; y < kMargin + kHeight; ++y)
      for (int x = kMargin; x < kMargin + kWidth; ++x) {
        const auto pixel = sheet->at(x, y);
        cell.insert(cell.end(), pixel.begin(), pixel.begin() + 3);
      }
    EXPECT_EQ(cell, rendered[0]);
  }

  // render itself with the alpha dropped, to PNG and to PPM: the same colours.
  for (const char* out : {"drop.png", "drop.ppm"}) {
    SCOPED_TRACE(out);
    const Outcome outcome = Run({"render", clip, "--alpha", "drop", "-o", Path(out).string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto picture = std::string(out).ends_with(".png") ? ReadPng(Path(out)) : ReadNetpbm(Path(out));
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->channels, 3);
    EXPECT_EQ(picture->samples, rendered[0]);
  }
}

}  // namespace
