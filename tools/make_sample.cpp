// make_sample DIR: writes a small sample to start with: a numbered sequence of 12 frames
// (DIR/sequence/SHOT00.TGA to SHOT11.TGA, 160x90, a ball crossing a gradient, the frame number
// drawn in) and a few stills of different image types, depths and orientations (DIR/stills/).
// Everything is drawn here; nothing is stored.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tga/extension.h"
#include "tgawriter/tga_writer.h"

namespace {

using tgawriter::Bgra;
using tgawriter::Options;
using tgawriter::Picture;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
// Returned for a wrong argument count or an empty directory name. A lone --help prints the same
// text but returns kExitOk.
constexpr int kExitUsage = 2;

constexpr std::uint16_t kWidth = 160;
constexpr std::uint16_t kHeight = 90;
constexpr int kFrames = 12;
constexpr int kOpaque = 255;

struct Rgb {
  int r, g, b;
};

// Each component is clamped to 0 to 255 before it is narrowed to a byte, so a value such as 270
// becomes 255 and does not wrap round to 14. Alpha defaults to 0, which 24-bit pixels and map
// entries do not store.
std::uint32_t Colour(Rgb c, int a = 0) {
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, kOpaque)); };
  return Bgra(clamp(c.b), clamp(c.g), clamp(c.r), clamp(a));
}

// Seven-segment digits: bits a (top), b (top right), c (bottom right), d (bottom), e (bottom left),
// f (top left), g (middle).
constexpr std::array<std::uint8_t, 10> kSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
constexpr int kDigitWidth = 14;
constexpr int kDigitHeight = 24;
constexpr int kStroke = 3;
constexpr int kDigitGap = 4;

// The loops run over the part of the rectangle that lies inside the picture, because at() does no
// bounds check. A rectangle wholly outside draws nothing.
void FillRect(Picture& picture, int left, int top, int width, int height, std::uint32_t value) {
  for (int y = std::max(top, 0); y < std::min(top + height, int{picture.height}); ++y)
    for (int x = std::max(left, 0); x < std::min(left + width, int{picture.width}); ++x) picture.at(x, y) = value;
}

// The digit must be 0 to 9, as it indexes kSegments unchecked. Unlit segments are not painted, so
// the caller has to prepare the background first.
void DrawDigit(Picture& picture, int left, int top, int digit, std::uint32_t value) {
  // With a height of 24 and a stroke of 3 this is 10: the middle bar covers rows 10 to 12, the
  // upper uprights rows 0 to 12 and the lower ones rows 10 to 22. They overlap the bars, so the
  // corners join without gaps.
  const int half = (kDigitHeight - kStroke) / 2;
  struct Segment {
    int x, y, w, h;
  };
  const Segment segments[7] = {
      {0, 0, kDigitWidth, kStroke},                            // a
      {kDigitWidth - kStroke, 0, kStroke, half + kStroke},     // b
      {kDigitWidth - kStroke, half, kStroke, half + kStroke},  // c
      {0, kDigitHeight - kStroke, kDigitWidth, kStroke},       // d
      {0, half, kStroke, half + kStroke},                      // e
      {0, 0, kStroke, half + kStroke},                         // f
      {0, half, kDigitWidth, kStroke},                         // g
  };
  // Bit s of the mask lights segments[s], so the table must stay in the order a to g. Digit 1 is
  // 0x06, bits 1 and 2, which draws b and c alone.
  for (int s = 0; s < 7; ++s)
    if ((kSegments[static_cast<std::size_t>(digit)] >> s & 1) != 0)
      FillRect(picture, left + segments[s].x, top + segments[s].y, segments[s].w, segments[s].h, value);
}

// Works from the last digit to the first, dividing by 10 at each step, so short numbers get
// leading zeros: 7 in two digits draws 7 at left + 18, then 0 at left. Digits that do not fit are
// dropped, and the number must not be negative, since the remainder would then index the segment
// table below 0.
void DrawNumber(Picture& picture, int left, int top, int number, int digits, std::uint32_t value) {
  for (int i = digits - 1; i >= 0; --i, number /= 10)
    DrawDigit(picture, left + i * (kDigitWidth + kDigitGap), top, number % 10, value);
}

// Paints in layers, each over the last: gradient, ball, dark box, number. The frame must be 0 to
// kFrames - 1 for the ball's path to hold, and every pixel's alpha is 0.
Picture SequenceFrame(int frame) {
  Picture picture = Picture::Filled(kWidth, kHeight, 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // A triangle wave, so that red rises and falls without a jump: at x = 100 in frame 0 wave is
      // 300 and red is 511 - 300 = 211. Each frame shifts the wave by 24.
      const int wave = (x * 3 + frame * 24) % 512;
      const int red = wave < 256 ? wave : 511 - wave;
      picture.at(x, y) = Colour({red * 3 / 4 + 30, y * 160 / (kHeight - 1) + 40, 200 - x / 2});
    }

  // The ball crosses from left to right and bounces once.
  const int radius = 14;
  // Runs from 18 in frame 0 to 18 + 124 = 142 in frame 11. Multiplying before dividing keeps the
  // last position exact; 124 / 11 taken first would round down to 11 and stop at 139.
  const int cx = radius + 4 + frame * (kWidth - 2 * radius - 8) / (kFrames - 1);
  // Gives 0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0 over the 12 frames. As y grows downwards, subtracting
  // nine times this lifts the centre from row 72 to row 27 and brings it back.
  const int bounce = frame < kFrames / 2 ? frame : kFrames - 1 - frame;
  const int cy = kHeight - radius - 4 - bounce * 9;
  for (int y = cy - radius; y <= cy + radius; ++y)
    for (int x = cx - radius; x <= cx + radius; ++x) {
      const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      // Drops the corners of the square that lie outside the circle, and any pixel off the
      // picture, which at() would not catch.
      if (d2 > radius * radius || x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
      // Falls with the squared distance, from 255 at the centre to 105 at the rim, where d2 is
      // 196.
      const int light = 255 - d2 * 150 / (radius * radius);
      picture.at(x, y) = Colour({light, light * 3 / 4, 40});
    }

  // The box is 40 by 32 and the two digits take 32 by 24, which leaves a border of 4 pixels all
  // round. It has to be filled before the number is drawn.
  FillRect(picture, 4, 4, 2 * kDigitWidth + kDigitGap + 8, kDigitHeight + 8, Colour({20, 20, 30}));
  DrawNumber(picture, 8, 8, frame, 2, Colour({255, 240, 120}));
  return picture;
}

// A disc with a soft edge, its alpha falling from 255 to 0 over its outer ring.
Picture Badge(std::uint16_t size, bool premultiplied) {
  Picture picture = Picture::Filled(size, size, 0);
  const int c = size / 2;
  // For a size of 96 the disc ends at distance 46 and is fully opaque up to 36. The two differ by
  // 10 at any size, so the division for alpha below never has a zero divisor.
  const int outer = size / 2 - 2;
  const int inner = outer - 10;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int d = static_cast<int>(std::sqrt(double((x - c) * (x - c) + (y - c) * (y - c))));
      if (d >= outer) continue;
      // At distance 41 this is 5 * 255 / 10 = 127. The skip above keeps d below outer, so alpha
      // stays positive, and pixels beyond remain 0 in colour and alpha.
      const int alpha = d <= inner ? kOpaque : (outer - d) * kOpaque / (outer - inner);
      // Rings of orange and yellow, lighter towards the top left.
      const int light = 60 - (x + y) * 60 / (2 * size);
      Rgb colour = (d / 8) % 2 == 0 ? Rgb{230 + light / 3, 110 + light, 30} : Rgb{250, 210 + light / 2, 60 + light};
      // Scales colour by alpha before packing, so no component exceeds its alpha if it started
      // within 255: red 230 at alpha 127 becomes 114.
      if (premultiplied) colour = {colour.r * alpha / kOpaque, colour.g * alpha / kOpaque, colour.b * alpha / kOpaque};
      picture.at(x, y) = Colour(colour, alpha);
    }
  return picture;
}

// Colour index k of a 64-colour wheel.
Rgb Wheel(int k) {
  // k is expected in 0 to 63, four sectors of 16. Within one, t climbs from 0 to 255 in steps of
  // 17, so k = 20 gives sector 1, t = 68 and {187, 255, 68}. Each sector starts on the colour that
  // ended the one before: 15 and 16 are both {255, 255, 0}.
  const int sector = k / 16;
  const int t = (k % 16) * 255 / 15;
  switch (sector) {
    case 0:
      return {255, t, 0};
    case 1:
      return {255 - t, 255, t};
    case 2:
      return {0, 255 - t, 255};
    default:
      return {t, 0, 255 - t};
  }
}

struct Written {
  std::string name;
  std::string what;
};

// Writes files below one root directory and keeps, in order, the lines that main prints at the
// end.
class Sample {
 public:
  explicit Sample(std::filesystem::path root) : root_(std::move(root)) {}

  // Creates the directory first, and encodes only if that worked. An empty what leaves the file
  // out of the list, which lets WriteSequence note all its frames as one entry.
  bool Write(const std::string& name, const Picture& picture, const Options& options, const std::string& what) {
    const std::filesystem::path path = root_ / name;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error || !tgawriter::WriteFile(path, tgawriter::EncodeTga(picture, options))) {
      std::fprintf(stderr, "make_sample: cannot write %s\n", path.c_str());
      return false;
    }
    if (!what.empty()) Note(name, what);
    return true;
  }
  void Note(const std::string& name, const std::string& what) { written_.push_back({name, what}); }
  const std::vector<Written>& written() const { return written_; }

 private:
  std::filesystem::path root_;
  std::vector<Written> written_;
};

// The stamp is fixed except for its seconds, so repeated runs give the same bytes. The version is
// held times 100, so 100 means 1.00.
tgawriter::Extension SampleExtension(const std::string& job, int second, std::uint8_t attributes) {
  tgawriter::Extension extension;
  extension.author = "Kerva sample";
  extension.comments = "Drawn by make_sample";
  extension.stamp = {5, 17, 1994, 10, 30, static_cast<std::uint16_t>(second)};
  extension.jobName = job;
  extension.software = "make_sample";
  extension.softwareVersion = 100;
  extension.attributesType = attributes;
  return extension;
}

// A frame's number as its file name writes it: two digits.
std::string FrameNumber(int frame) {
  std::string number = std::to_string(frame);
  if (number.size() < 2) number.insert(number.begin(), '0');
  return number;
}

// Stops at the first frame that cannot be written; frames already on disk stay there. The frame
// number also goes into the image ID and the stamp's seconds, so frame 7 is stamped 10:30:07.
bool WriteSequence(Sample& sample) {
  for (int frame = 0; frame < kFrames; ++frame) {
    Options options;
    options.imageType = 10;
    options.pixelDepth = 24;
    options.topFirst = true;
    const std::string number = FrameNumber(frame);
    const std::string id = "SHOT frame " + number;
    options.imageId.assign(id.begin(), id.end());
    options.extension = SampleExtension("SHOT", frame, tga::kAttributesNoAlpha);
    if (!sample.Write("sequence/SHOT" + number + ".TGA", SequenceFrame(frame), options, "")) return false;
  }
  sample.Note("sequence/SHOT00.TGA to SHOT11.TGA",
              "12 frames of 160x90, run-length true colour, 24-bit, top-left origin");
  return true;
}

Picture ZeroAlpha() {
  Picture picture = SequenceFrame(3);
  // Clears the top byte and keeps the colour, so alpha is 0 whatever SequenceFrame puts there.
  for (std::uint32_t& pixel : picture.pixels) pixel &= 0x00FFFFFF;
  return picture;
}

Picture WheelIndexes() {
  Picture picture = Picture::Filled(128, 64, 0);
  // The index steps up every 2 columns and shifts by one every 8 rows. The remainder keeps it
  // below 64, the number of entries in WheelMap: x = 126, y = 8 gives 63 + 1, which wraps to 0.
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) picture.at(x, y) = static_cast<std::uint32_t>((x / 2 + y / 8) % 64);
  return picture;
}

std::vector<std::uint32_t> WheelMap() {
  std::vector<std::uint32_t> map;
  for (int k = 0; k < 64; ++k) map.push_back(Colour(Wheel(k)));
  return map;
}

Picture GreyRamp() {
  Picture picture = Picture::Filled(128, 48, 0);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) picture.at(x, y) = static_cast<std::uint32_t>(x * 2);
  return picture;
}

// Packs alpha in the high byte and grey in the low one, as a 16-bit grey pixel stores them. The
// centre has alpha 255 and grey 159, so its value is 0xFF9F; alpha reaches 0 at a distance of 51.
Picture GreyDiamond() {
  Picture picture = Picture::Filled(96, 96, 0);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const int d = std::abs(x - 48) + std::abs(y - 48);
      const int alpha = std::max(0, kOpaque - d * 5);
      picture.at(x, y) = static_cast<std::uint32_t>(alpha << 8 | (255 - y * 2));
    }
  return picture;
}

// The sizes are chosen by the divisors: x / 4 and y / 2 both run from 0 to 31, the full range of a
// 5-bit component.
Picture Bars555() {
  Picture picture = Picture::Filled(128, 64, 0);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      picture.at(x, y) = tgawriter::Rgb555(static_cast<std::uint8_t>(x / 4), static_cast<std::uint8_t>(y / 2),
                                           static_cast<std::uint8_t>(31 - x / 4));
  return picture;
}

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// One still of the sample: its name, what it is, how it is written and what it shows.
struct Still {
  const char* name;
  const char* what;
  Options options;
  Picture picture;
};

// The writer does not convert pixels, so each picture must already hold values in the form its
// pixelDepth stores. Options left out keep their defaults, and the named ones have to follow the
// order in which Options declares them.
std::vector<Still> Stills() {
  return {
      {"stills/badge32.tga",
       "true colour, 32-bit with alpha (attributes type 3), top-left origin",
       {.imageType = 2,
        .pixelDepth = 32,
        .topFirst = true,
        .alphaBits = 8,
        .extension = SampleExtension("badge", 0, tga::kAttributesAlpha)},
       Badge(96, false)},
      {"stills/badge32_premultiplied.tga",
       "run-length true colour, 32-bit premultiplied alpha (attributes type 4), bottom-left origin",
       {.imageType = 10,
        .pixelDepth = 32,
        .alphaBits = 8,
        .extension = SampleExtension("badge", 1, tga::kAttributesPremultiplied)},
       Badge(96, true)},
      {"stills/zero_alpha32.tga",
       "true colour, 32-bit whose alpha bytes are all 0 (drawn opaque), bottom-left origin",
       {.imageType = 2, .pixelDepth = 32},
       ZeroAlpha()},
      {"stills/wheel_mapped8.tga",
       "run-length colour-mapped, 8-bit, 64 colours of 24 bits, bottom-left origin",
       {.imageType = 9, .pixelDepth = 8, .mapEntrySize = 24, .colourMap = WheelMap()},
       WheelIndexes()},
      {"stills/ramp_grey8.tga",
       "grey, 8-bit, pixels right to left, top-left origin",
       {.imageType = 3,
        .pixelDepth = 8,
        .rightToLeft = true,
        .topFirst = true,
        .imageId = Text("grey ramp, stored right to left")},
       GreyRamp()},
      {"stills/diamond_grey16.tga",
       "run-length grey with alpha, 16-bit, top-left origin",
       {.imageType = 11, .pixelDepth = 16, .topFirst = true, .alphaBits = 8},
       GreyDiamond()},
      {"stills/bars16.tga",
       "true colour, 16-bit (5-5-5), bottom-left origin, screen origin 320,200, footer without extension",
       {.imageType = 2, .pixelDepth = 16, .xOrigin = 320, .yOrigin = 200, .footer = true},
       Bars555()},
  };
}

bool WriteStills(Sample& sample) {
  for (const Still& still : Stills())
    if (!sample.Write(still.name, still.picture, still.options, still.what)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists.
  if (argc != 2 || std::string(argv[1]).empty() || std::string(argv[1]) == "--help") {
    std::fprintf(stderr,
                 "usage: make_sample DIR\n  writes DIR/sequence/SHOT00.TGA to SHOT11.TGA and DIR/stills/*.tga\n");
    return argc == 2 && std::string(argv[1]) == "--help" ? kExitOk : kExitUsage;
  }
  Sample sample(argv[1]);
  // The stills are not attempted when the sequence fails, and the listing is printed only after
  // both succeed.
  if (!WriteSequence(sample) || !WriteStills(sample)) return kExitFailure;
  std::printf("sample written to %s\n", argv[1]);
  for (const Written& file : sample.written()) std::printf("  %-34s %s\n", file.name.c_str(), file.what.c_str());
  return kExitOk;
}
