// Tests that run the zorvante program itself: a fresh temporary folder for fixtures and outputs,
// the program run with its output captured (or its standard error on a terminal), and PNG and PAM
// files and videos decoded back for comparison.
#pragma once

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "process.h"
#include "tgawriter/tga_writer.h"

namespace kerva_cli_test {

using kerva_test::Outcome;

struct RunOptions {
  std::filesystem::path directory;   // the program's current folder; empty: the test's folder
  bool terminal = false;             // standard error on a terminal
  bool outputTerminal = false;       // standard output on it too (with terminal)
  std::filesystem::path input = {};  // standard input from this file; empty: /dev/null
};

// A decoded picture: 8-bit samples, top row first, 3 (RGB) or 4 (RGBA) a pixel (grey PNGs too).
struct Decoded {
  int width = 0;
  int height = 0;
  int channels = 0;
  bool grey = false;  // a grey PNG, its samples given as RGB
  std::vector<std::uint8_t> samples;

  // The pixel's samples (3 or 4 of them).
  std::vector<std::uint8_t> at(int x, int y) const;
  // The picture as RGB, alpha dropped.
  std::vector<std::uint8_t> Rgb() const;
};

std::optional<Decoded> DecodePng(std::span<const std::uint8_t> bytes);
std::optional<Decoded> ReadPng(const std::filesystem::path& path);
// A PAM of depth 3 or 4 (or a PPM), maxval 255.
std::optional<Decoded> ReadNetpbm(const std::filesystem::path& path);

// A video file as the video libraries read it back, its frames as 8-bit RGBA.
struct ReadBack {
  std::string codec;
  std::string pixels;
  int width = 0;
  int height = 0;
  AVRational rate{0, 1};
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  std::vector<std::vector<std::uint8_t>> frames;
};

// Reads every frame of the file with the decoder FFmpeg chooses (libvpx's for VP9, which reads its
// alpha), converted to RGBA with the file's own matrix and range.
std::optional<ReadBack> ReadVideo(const std::filesystem::path& path);

// A 24-bit writer picture as RGB samples, top row first.
std::vector<std::uint8_t> RgbOf(const tgawriter::Picture& picture);
// The same picture drawn at another size by nearest sample, as the host scales.
std::vector<std::uint8_t> ScaledRgb(const tgawriter::Picture& picture, int width, int height);

// A picture whose every pixel differs from its neighbours, so that a misplaced pixel shows.
tgawriter::Picture Marked(std::uint16_t width, std::uint16_t height, std::uint32_t seed = 0);

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Outcome Run(std::vector<std::string> args, const RunOptions& options = {});
  // Writes a file below the test's folder (folders made) and gives its path.
  std::string Write(const std::string& name, std::span<const std::uint8_t> bytes);
  std::string Write(const std::string& name, const tgawriter::Picture& picture, const tgawriter::Options& options = {});
  std::filesystem::path Path(const std::string& name) const { return directory_ / name; }

  std::filesystem::path directory_;
};

// The one line a failure prints: "zorvante: " and a message, nothing else.
::testing::AssertionResult OneFailureLine(const Outcome& outcome);

}  // namespace kerva_cli_test
