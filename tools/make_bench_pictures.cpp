// make_bench_pictures DIR: writes the benchmark pictures into DIR. Photo-like content: smooth
// colour gradients, stepped so that neighbours often repeat, with patches of noise where they do
// not, so run-length packets are partly effective. Every file is the same on every run.
//
//   DIR/WxH-T-D.tga   W x H of 2048x2048, 1920x1080, 1024x1024, 512x512, 256x256 and 1x1 (for the
//                     fixed cost of a call), T/D of 2/24 2/32 2/16 10/24 10/32 1/8 9/8 3/8
//   DIR/sequence/SHOT000.TGA ... SHOT099.TGA   100 frames 1920x1080, type 2, 24-bit, the scene moving
//   DIR/clip720/CLIP000.TGA ... CLIP059.TGA    60 frames 1280x720, the same
//   DIR/tiny/T00000.TGA ... T32766.TGA         32767 frames of one pixel, the longest clip
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tgawriter/tga_writer.h"

namespace {

using tgawriter::Bgra;
using tgawriter::Options;
using tgawriter::Picture;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kSequenceFrames = 100;
constexpr std::uint16_t kSequenceWidth = 1920;
constexpr std::uint16_t kSequenceHeight = 1080;
// Columns the scene moves to the left from one frame to the next.
constexpr int kPanPerFrame = 7;
constexpr int kClipFrames = 60;
constexpr std::uint16_t kClipWidth = 1280;
constexpr std::uint16_t kClipHeight = 720;
constexpr int kTinyFrames = 32767;

constexpr int kOpaque = 255;
constexpr int kPaletteEntries = 256;
// Gradients are stepped to multiples of this, so smooth areas hold runs of equal pixels.
constexpr int kColourStep = 8;
constexpr int kNoiseAmplitude = 6;
constexpr int kAlphaStep = 16;

struct Size {
  std::uint16_t width;
  std::uint16_t height;
};
constexpr std::array<Size, 6> kSizes = {{{2048, 2048}, {1920, 1080}, {1024, 1024}, {512, 512}, {256, 256}, {1, 1}}};

struct Kind {
  std::uint8_t imageType;
  std::uint8_t pixelDepth;
};
constexpr std::array<Kind, 8> kKinds = {{{2, 24}, {2, 32}, {2, 16}, {10, 24}, {10, 32}, {1, 8}, {9, 8}, {3, 8}}};

// xorshift32: a fixed seed gives the same noise everywhere.
class Noise {
 public:
  int Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<int>(state_ % (2 * kNoiseAmplitude + 1)) - kNoiseAmplitude;
  }

 private:
  std::uint32_t state_ = 0x9E3779B9u;
};

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, kOpaque)); }
int Step(double value) { return static_cast<int>(value) / kColourStep * kColourStep; }

// The scene as separable tables: each channel is a wave across the columns plus one down the rows,
// and noise lies where the two texture waves are both high.
struct Scene {
  std::vector<double> red, green, blue, textureX;
  std::vector<double> redY, greenY, blueY, textureY;

  Scene(Size size, int pan) {
    const double tau = 2 * std::numbers::pi;
    for (int x = 0; x < size.width; ++x) {
      const double fx = static_cast<double>(x + pan) / size.width;
      red.push_back(70 * std::sin(tau * 0.8 * fx));
      green.push_back(60 * std::sin(tau * 1.3 * fx + 1.0));
      blue.push_back(50 * std::cos(tau * 0.6 * fx));
      textureX.push_back(std::sin(tau * 2.5 * fx));
    }
    for (int y = 0; y < size.height; ++y) {
      const double fy = static_cast<double>(y) / size.height;
      redY.push_back(128 + 50 * std::cos(tau * 0.7 * fy));
      greenY.push_back(120 + 55 * std::sin(tau * 0.9 * fy + 0.5));
      blueY.push_back(110 + 60 * std::sin(tau * 1.1 * fy));
      textureY.push_back(std::sin(tau * 1.7 * fy + 0.3));
    }
  }

  bool Textured(int x, int y) const { return textureX[x] * textureY[y] > 0.15; }
};

struct Sample {
  int red, green, blue;
  bool textured;
};

template <class Draw>
Picture Paint(Size size, int pan, Draw draw) {
  const Scene scene(size, pan);
  Noise noise;
  Picture picture{size.width, size.height, std::vector<std::uint32_t>(std::size_t{size.width} * size.height)};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      Sample sample{Step(scene.redY[y] + scene.red[x]), Step(scene.greenY[y] + scene.green[x]),
                    Step(scene.blueY[y] + scene.blue[x]), scene.Textured(x, y)};
      if (sample.textured) {
        sample.red += noise.Next();
        sample.green += noise.Next();
        sample.blue += noise.Next();
      }
      picture.at(x, y) = draw(sample, y);
    }
  }
  return picture;
}

int Luminance(const Sample& s) { return (77 * s.red + 150 * s.green + 29 * s.blue) >> 8; }

// A colour ramp from deep blue through green to warm yellow; entry i is chosen by brightness.
std::vector<std::uint32_t> RampPalette() {
  std::vector<std::uint32_t> palette;
  const double tau = 2 * std::numbers::pi;
  for (int i = 0; i < kPaletteEntries; ++i) {
    const double f = static_cast<double>(i) / (kPaletteEntries - 1);
    palette.push_back(Bgra(Clamp(static_cast<int>(200 * (1 - f) + 40 * std::sin(tau * f))),
                           Clamp(static_cast<int>(230 * std::sin(std::numbers::pi * f))),
                           Clamp(static_cast<int>(255 * f))));
  }
  return palette;
}

Picture PaintKind(Size size, Kind kind, int pan) {
  switch (kind.pixelDepth) {
    case 32:
      return Paint(size, pan, [&](const Sample& s, int y) {
        const int alpha = kOpaque - (y * kOpaque / size.height) / kAlphaStep * kAlphaStep;
        return Bgra(Clamp(s.blue), Clamp(s.green), Clamp(s.red), Clamp(alpha));
      });
    case 16:
      return Paint(size, pan, [](const Sample& s, int) {
        return tgawriter::Rgb555(Clamp(s.red) >> 3, Clamp(s.green) >> 3, Clamp(s.blue) >> 3);
      });
    case 8:
      return Paint(size, pan, [](const Sample& s, int) { return std::uint32_t{Clamp(Luminance(s))}; });
    default:
      return Paint(size, pan, [](const Sample& s, int) { return Bgra(Clamp(s.blue), Clamp(s.green), Clamp(s.red)); });
  }
}

Options OptionsFor(Kind kind) {
  Options options;
  options.imageType = kind.imageType;
  options.pixelDepth = kind.pixelDepth;
  if (const tga::Format* format = tga::FindFormat(kind.imageType, kind.pixelDepth))
    options.alphaBits = format->alphaBits;
  if (tga::IsColourMappedType(kind.imageType)) options.colourMap = RampPalette();
  return options;
}

bool Write(const std::filesystem::path& path, const Picture& picture, const Options& options) {
  if (tgawriter::WriteFile(path, tgawriter::EncodeTga(picture, options))) return true;
  std::fprintf(stderr, "make_bench_pictures: cannot write %s\n", path.string().c_str());
  return false;
}

std::string StillName(Size size, Kind kind) {
  return std::to_string(size.width) + "x" + std::to_string(size.height) + "-" + std::to_string(kind.imageType) + "-" +
         std::to_string(kind.pixelDepth) + ".tga";
}

std::string FrameName(int frame) {
  char name[16];
  std::snprintf(name, sizeof name, "SHOT%03d.TGA", frame);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view argument = argc == 2 ? argv[1] : "";
  if (argument == "--help" || argument == "-h") {
    std::printf("usage: make_bench_pictures DIR\n  writes the benchmark pictures and sequences into DIR\n");
    return kExitOk;
  }
  // An option this tool does not know is a mistake, never the name of a folder to write into.
  if (argc != 2 || argument.empty() || argument.front() == '-') {
    std::fprintf(stderr, "usage: make_bench_pictures DIR\n");
    return kExitUsage;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir / "sequence", error);
  if (error) {
    std::fprintf(stderr, "make_bench_pictures: cannot make %s: %s\n", dir.string().c_str(), error.message().c_str());
    return kExitFailure;
  }

  for (const Size size : kSizes)
    for (const Kind kind : kKinds)
      if (!Write(dir / StillName(size, kind), PaintKind(size, kind, 0), OptionsFor(kind))) return kExitFailure;

  const Kind frameKind{2, 24};
  for (int frame = 0; frame < kSequenceFrames; ++frame)
    if (!Write(dir / "sequence" / FrameName(frame),
               PaintKind({kSequenceWidth, kSequenceHeight}, frameKind, frame * kPanPerFrame), OptionsFor(frameKind)))
      return kExitFailure;
  std::filesystem::create_directories(dir / "clip720", error);
  std::filesystem::create_directories(dir / "tiny", error);
  char name[32];
  for (int frame = 0; frame < kClipFrames; ++frame) {
    std::snprintf(name, sizeof name, "CLIP%03d.TGA", frame);
    if (!Write(dir / "clip720" / name, PaintKind({kClipWidth, kClipHeight}, frameKind, frame * kPanPerFrame),
               OptionsFor(frameKind)))
      return kExitFailure;
  }
  for (int frame = 0; frame < kTinyFrames; ++frame) {
    std::snprintf(name, sizeof name, "T%05d.TGA", frame);
    if (!Write(dir / "tiny" / name, PaintKind({1, 1}, frameKind, frame), OptionsFor(frameKind))) return kExitFailure;
  }
  std::printf("wrote %zu pictures and sequences of %d, %d and %d frames to %s\n", kSizes.size() * kKinds.size(),
              kSequenceFrames, kClipFrames, kTinyFrames, dir.string().c_str());
  return kExitOk;
}
