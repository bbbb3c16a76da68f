/*
 * Turns pictures into PNG, PAM, PPM or Y4M bytes, and reads the format names and frame rates that
 * go with them. WriteOutput opens an OutputFile, WritePicture wraps it in a Sink, WriteTo picks
 * the writer for the format, and Commit finishes the file; EncodePicture runs the same writers
 * into memory. Writers pull the picture row by row through RowOf and ask for a stop between rows.
 * A failed write is not returned by a writer: it stays recorded in the sink's target, so the
 * caller has to commit the file or ask failed() before it counts the picture as written.
 */
#include "output.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

#include "arguments.h"
#include "rounding.h"
#include "signals.h"

namespace zorvante::cli {
namespace {

struct FormatInfo {
  OutputFormat format;
  std::string_view extension;
  std::string_view name;
  // False for Y4M, which makes OutputFormatOf pass over ".y4m" and refuse it like an unknown
  // extension.
  bool file;  // a picture file of its own, named by its extension
};
// InfoOf dereferences what it finds without a test for the end, so a new OutputFormat value needs
// an entry here.
constexpr FormatInfo kFormats[] = {
    {OutputFormat::kPng, ".png", "PNG", true},
    {OutputFormat::kPam, ".pam", "PAM", true},
    {OutputFormat::kPpm, ".ppm", "PPM", true},
    {OutputFormat::kY4m, ".y4m", "YUV4MPEG2", false},
};

constexpr int kRgb = 3;
constexpr int kRgba = 4;

const FormatInfo& InfoOf(OutputFormat format) {
  return *std::find_if(std::begin(kFormats), std::end(kFormats),
                       [format](const FormatInfo& f) { return f.format == format; });
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because std::tolower is undefined for a negative value, which a
  // plain char of a non-ASCII name may be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::size_t RowBytes(const OutputPicture& picture) {
  return std::size_t{picture.size.width} * static_cast<std::size_t>(picture.channels);
}

// Row y of the picture: in samples, or given by its row function into scratch.
const std::uint8_t* RowOf(const OutputPicture& picture, int y, std::uint8_t* scratch) {
  // Samples are handed out in place, without a copy. With a row function the pointer is scratch
  // itself, good only until the next call with that buffer, which must hold RowBytes.
  if (!picture.rows) return picture.samples.data() + static_cast<std::size_t>(y) * RowBytes(picture);
  picture.rows(y, scratch);
  return scratch;
}

// Encoded bytes kept in memory, for a stream whose frames are made apart from where they are written.
class MemorySink {
 public:
  explicit MemorySink(std::string target) : target_(std::move(target)) {}
  bool Write(std::span<const std::uint8_t> bytes) {
    // Running out of memory becomes an ordinary failed write, so the writers handle it as they do
    // a full disk. The flag stays set: a later, smaller write may still fit and be appended, but
    // it also returns false, so bytes with a gap are not taken for a whole picture.
    try {
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    return !failed_;
  }
  bool failed() const { return failed_; }
  const std::string& target() const { return target_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::string target_;
  std::vector<std::uint8_t> bytes_;
  bool failed_ = false;
};

// Where the writers put their bytes: an output file, or memory.
class Sink {
 public:
  // Each constructor sets one pointer and leaves the other null, and the methods choose by file_.
  // The target is borrowed and must outlive the sink.
  explicit Sink(OutputFile& file) : file_(&file) {}
  explicit Sink(MemorySink& memory) : memory_(&memory) {}
  bool Write(std::span<const std::uint8_t> bytes) {
    return file_ != nullptr ? file_->Write(bytes) : memory_->Write(bytes);
  }
  bool Write(std::string_view text) { return Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
  bool failed() const { return file_ != nullptr ? file_->failed() : memory_->failed(); }
  const std::string& target() const {
    // Static because target() returns a reference, which needs a string that outlives the call.
    static const std::string standardOutput = "standard output";
    if (file_ == nullptr) return memory_->target();
    return file_->toStandardOutput() ? standardOutput : file_->target();
  }

 private:
  OutputFile* file_ = nullptr;
  MemorySink* memory_ = nullptr;
};

// Row y as grey samples (red stands for all three), with alpha when the picture has it.
void GreyRow(const std::uint8_t* row, int width, int channels, std::uint8_t* out) {
  // With alpha, out takes two bytes a pixel: (7, 7, 7, 200) becomes 7, 200. Without it, out takes
  // one.
  if (channels == kRgba) {
    for (int x = 0; x < width; ++x) {
      out[2 * x] = row[kRgba * x];
      out[2 * x + 1] = row[kRgba * x + 3];
    }
  } else {
    for (int x = 0; x < width; ++x) out[x] = row[kRgb * x];
  }
}

PngColour PngColourOf(int channels, bool grey) {
  if (grey) return channels == kRgba ? PngColour::kGreyAlpha : PngColour::kGrey;
  return channels == kRgba ? PngColour::kRgba : PngColour::kRgb;
}

MaybeFailure WritePng(Sink& file, const OutputPicture& picture, int compression) {
  // This reads rows up to the first coloured pixel, and the PNG writer then asks for them again,
  // so a row function must give the same samples each time it is called for a row.
  const bool grey = IsGrey(picture);
  // The grey row is built in the writer's scratch, so the colour row it is taken from needs a
  // buffer of its own.
  std::vector<std::uint8_t> colourRow(grey ? RowBytes(picture) : 0);
  PngPicture png;
  png.width = picture.size.width;
  png.height = picture.size.height;
  png.colour = PngColourOf(picture.channels, grey);
  png.chunks = picture.pngChunks;
  // The slots of the area are laid out for all the colour channels, so a grey picture, with its
  // shorter rows, goes without it.
  if (!grey) png.area = picture.pngArea;
  png.row = [&](std::uint32_t y, std::uint8_t* scratch) -> const std::uint8_t* {
    const auto row = static_cast<int>(y);
    if (!grey) return RowOf(picture, row, scratch);
    GreyRow(RowOf(picture, row, colourRow.data()), picture.size.width, picture.channels, scratch);
    return scratch;
  };
  const auto write = [&file](std::span<const std::uint8_t> bytes) { return file.Write(bytes); };
  switch (WritePngFile(png, compression, write, StopRequested)) {
    case PngOutcome::kWritten:
    case PngOutcome::kWriteFailed:  // the output says why when it is committed
      return std::nullopt;
    case PngOutcome::kStopped:
      return StopFailure(file.target());
    case PngOutcome::kOutOfMemory:
      return Failure{Exit::kHost, fmt::format("{}: out of memory while compressing the PNG", file.target())};
    case PngOutcome::kTooLarge:
      break;
  }
  return Failure{Exit::kOutput, fmt::format("{}: the picture is too large for a PNG file", file.target())};
}

MaybeFailure WriteNetpbm(Sink& file, const OutputPicture& picture, OutputFormat format) {
  const bool dropAlpha = format == OutputFormat::kPpm && picture.channels == 4;
  if (format == OutputFormat::kPam) {
    file.Write(fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH {}\nMAXVAL 255\nTUPLTYPE {}\nENDHDR\n", picture.size.width,
                           picture.size.height, picture.channels, picture.channels == 4 ? "RGB_ALPHA" : "RGB"));
  } else {
    file.Write(fmt::format("P6\n{} {}\n255\n", picture.size.width, picture.size.height));
  }
  std::vector<std::uint8_t> scratch(RowBytes(picture));
  std::vector<std::uint8_t> rgb(dropAlpha ? std::size_t{picture.size.width} * 3 : 0);
  // The results of Write are ignored here because the loop condition sees the recorded failure,
  // that of the header included, and ends before another row is made.
  for (int y = 0; y < picture.size.height && !file.failed(); ++y) {
    if (StopRequested()) return StopFailure(file.target());
    const std::uint8_t* row = RowOf(picture, y, scratch.data());
    if (dropAlpha) {
      // Packs four bytes a pixel into three: pixel 2 moves from bytes 8-10 of the row to bytes
      // 6-8.
      for (std::size_t x = 0; x < picture.size.width; ++x) std::memcpy(&rgb[3 * x], row + 4 * x, 3);
      file.Write(rgb);
    } else {
      file.Write(std::span<const std::uint8_t>(row, RowBytes(picture)));
    }
  }
  return std::nullopt;
}

// Full-range BT.601 (the JPEG form), in 16-bit fixed point: each row of weights sums to 65536
// (Y) or to 0 (Cb, Cr), so grey stays exactly grey with Cb and Cr at 128.
struct YuvWeights {
  int r, g, b, offset;
};
// Half of 65536, added before the shift by 16 so that the result is rounded to the nearest instead
// of cut off.
constexpr int kFixedHalf = 1 << 15;
constexpr int kChromaOffset = 128 << 16;
constexpr YuvWeights kYuvPlanes[3] = {
    {19595, 38470, 7471, 0},
    {-11059, -21709, 32768, kChromaOffset},
    {32768, -27439, -5329, kChromaOffset},
};

// One Y4M frame: FRAME, then the Y, Cb and Cr planes at full size (4:4:4). Alpha is not carried.
MaybeFailure WriteY4mFrame(Sink& file, const OutputPicture& picture) {
  file.Write(std::string_view("FRAME\n"));
  std::vector<std::uint8_t> scratch(RowBytes(picture));
  std::vector<std::uint8_t> plane(picture.size.width);
  const auto step = static_cast<std::size_t>(picture.channels);
  // The planes follow one another in the stream, so the picture is walked three times, and a row
  // function is called three times for each row.
  for (const YuvWeights& w : kYuvPlanes) {
    for (int y = 0; y < picture.size.height && !file.failed(); ++y) {
      if (StopRequested()) return StopFailure(file.target());
      const std::uint8_t* row = RowOf(picture, y, scratch.data());
      for (std::size_t x = 0; x < plane.size(); ++x) {
        const std::uint8_t* p = row + x * step;
        // The sum fits an int and is not negative, so the shift is a plain division. The clamp is
        // needed at the top: for pure blue (0, 0, 255), Cb is (32768 x 255 + 8388608 + 32768) >>
        // 16 = 256, which would wrap to 0 in a byte.
        const int value = (w.r * p[0] + w.g * p[1] + w.b * p[2] + w.offset + kFixedHalf) >> 16;
        plane[x] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
      }
      file.Write(plane);
    }
  }
  return std::nullopt;
}

MaybeFailure WriteTo(Sink& sink, OutputFormat format, const OutputPicture& picture, int compression) {
  switch (format) {
    case OutputFormat::kPng:
      return WritePng(sink, picture, compression);
    case OutputFormat::kY4m:
      return WriteY4mFrame(sink, picture);
    case OutputFormat::kPam:
    case OutputFormat::kPpm:
      return WriteNetpbm(sink, picture, format);
  }
  return std::nullopt;
}

// Digits only, to the end of the text: from_chars takes no sign or space for an unsigned value and
// reports one too large for 32 bits. Zero and leading zeros pass, which the decimals of "24.05"
// need.
std::optional<std::uint32_t> WholeOf(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// As WholeOf, but zero is refused too, so a rate cannot have a zero denominator. Empty text, as
// after the slash in "30/", is an error from from_chars.
std::optional<std::uint32_t> Positive(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// "W.F" frames a second. The television rates written as decimals (23.976, 29.97, 59.94: N x
// 1000/1001 to as many places as given) are those fractions exactly; any other decimal is itself
// as a fraction (12.5 is 25/2).
std::optional<FrameRate> DecimalFrameRate(std::string_view whole, std::string_view fraction) {
  // Six places and a whole part up to 1,000,000 keep the numerator near 10^12 at most, well inside
  // 64 bits.
  constexpr std::size_t kMostPlaces = 6;
  if (fraction.empty() || fraction.size() > kMostPlaces) return std::nullopt;
  // Nothing before the point counts as 0, so ".5" is read as 0.5.
  const auto wholePart = whole.empty() ? std::optional<std::uint32_t>(0) : WholeOf(whole);
  const auto fractionPart = WholeOf(fraction);
  if (!wholePart || !fractionPart || *wholePart > 1'000'000) return std::nullopt;
  std::uint64_t denominator = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) denominator *= 10;
  std::uint64_t numerator = std::uint64_t{*wholePart} * denominator + *fractionPart;
  if (numerator == 0) return std::nullopt;
  const double value = double(numerator) / double(denominator);
  // The nearest whole rate N whose N x 1000/1001 could be the value. For 23.976, 23.976 x 1.001 =
  // 23.999976 gives 24; 24000/1001 differs from 23.976 by 0.000024, or 0.024 of the last place,
  // under the half place allowed, so the result is 24000/1001. For 12.5 the candidate 13 is 4.9
  // places off and is rejected.
  const double television = RoundHalfAway(value * 1.001);
  // A decimal that is really whole is left out first: "30.0" would otherwise pass, since 29.97 is
  // within half of its single place, and would become 30000/1001.
  if (numerator % denominator != 0 && std::abs(television * 1000 / 1001 - value) * double(denominator) < 0.5 + 1e-9 &&
      television * 1000 <= 4e9)
    return FrameRate{static_cast<std::uint32_t>(television * 1000), 1001};
  // Reduced before the range check, so that only fractions that truly need more than 32 bits are
  // refused: 5000.5 is 10001/2, while 5000.000001 keeps the numerator 5000000001 and fails.
  const std::uint64_t common = std::gcd(numerator, denominator);
  numerator /= common;
  denominator /= common;
  if (numerator > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return FrameRate{static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)};
}

}  // namespace

void AddCompressionOption(CLI::App& app, int& level) {
  // The option keeps a reference to level, which must live until parsing is done. The default
  // shown in the help is the value level holds at this call, so it has to be set before.
  app.add_option("--compression", level, "PNG compression, 0 (none, fastest) to 9 (smallest, slowest)")
      ->type_name("0-9")
      ->check(WholeNumber("--compression", "a compression level", 0, kMaxCompression))
      ->capture_default_str();
}

// Stops at the first pixel whose samples differ. Alpha is not compared, so a grey picture with
// varying alpha still counts as grey.
bool IsGrey(const OutputPicture& picture) {
  std::vector<std::uint8_t> scratch(RowBytes(picture));
  const auto step = static_cast<std::size_t>(picture.channels);
  for (int y = 0; y < picture.size.height; ++y) {
    const std::uint8_t* row = RowOf(picture, y, scratch.data());
    for (std::size_t i = 0; i < RowBytes(picture); i += step)
      if (row[i] != row[i + 1] || row[i] != row[i + 2]) return false;
  }
  return true;
}

Result<std::vector<std::uint8_t>> EncodePicture(OutputFormat format, const OutputPicture& picture, int compression,
                                                const std::string& what) {
  MemorySink memory(what);
  Sink sink(memory);
  if (auto failure = WriteTo(sink, format, picture, compression)) return *failure;
  // Asked after the writer returns, because a writer whose bytes did not fit reports no failure
  // itself.
  if (memory.failed()) return Failure{Exit::kHost, fmt::format("{}: out of memory while encoding it", what)};
  // bytes() gives a reference, so without the move the whole encoded picture would be copied.
  return std::move(memory.bytes());
}

std::optional<FrameRate> ParseFrameRate(std::string_view text) {
  // The names FFmpeg gives the television rates.
  constexpr std::array<std::pair<std::string_view, FrameRate>, 5> kNamed = {{
      {"ntsc", {30000, 1001}},
      {"pal", {25, 1}},
      {"film", {24, 1}},
      {"ntsc-film", {24000, 1001}},
      {"qntsc", {30000, 1001}},
  }};
  // Names match in lower case only; "PAL" falls through to the number parsing and is refused
  // there.
  for (const auto& [name, rate] : kNamed)
    if (text == name) return rate;
  // A point is looked for before a slash, so a mix such as "29.97/1" goes to DecimalFrameRate,
  // which refuses the "97/1" after the point.
  const std::size_t point = text.find('.');
  if (point != std::string_view::npos) return DecimalFrameRate(text.substr(0, point), text.substr(point + 1));
  const std::size_t slash = text.find('/');
  // Without a slash, substr(0, npos) is the whole text and the denominator is 1. A fraction is
  // kept as written: "50/2" is not reduced to 25/1.
  const auto numerator = Positive(text.substr(0, slash));
  const auto denominator =
      slash == std::string_view::npos ? std::optional<std::uint32_t>(1) : Positive(text.substr(slash + 1));
  if (!numerator || !denominator) return std::nullopt;
  return FrameRate{*numerator, *denominator};
}

std::string Y4mHeader(PictureSize size, FrameRate rate) {
  // C444 and XCOLORRANGE=FULL describe what WriteY4mFrame produces, full-size chroma planes and
  // full-range weights, so a change to either must be made in both places.
  return fmt::format("YUV4MPEG2 W{} H{} F{}:{} Ip A1:1 C444 XCOLORRANGE=FULL\n", size.width, size.height,
                     rate.numerator, rate.denominator);
}

Result<OutputFormat> OutputFormatOf(std::string_view path, std::string_view option) {
  if (path == kStandardOutput) return OutputFormat::kPng;
  // Only the last extension counts, so "a.pam.PNG" is PNG. A file named just ".png" has no
  // extension for std::filesystem and is refused.
  const std::string extension = Lower(std::filesystem::path(path).extension().string());
  for (const FormatInfo& f : kFormats)
    if (f.file && extension == f.extension) return f.format;
  return Failure{Exit::kUsage,
                 fmt::format("{} {}: expected a name ending in .png, .pam or .ppm, or - for PNG on standard output",
                             option, path)};
}

std::string_view Extension(OutputFormat format) { return InfoOf(format).extension; }
std::string_view FormatName(OutputFormat format) { return InfoOf(format).name; }

MaybeFailure WritePicture(OutputFile& file, OutputFormat format, const OutputPicture& picture, int compression) {
  // An empty result does not yet mean that the bytes arrived; a failed write comes out of the
  // file's Commit.
  Sink sink(file);
  return WriteTo(sink, format, picture, compression);
}

MaybeFailure WriteOutput(const std::string& path, OutputFormat format, const OutputPicture& picture,
                         const InputFiles& inputs, int compression) {
  auto file = OutputFile::Create(path, inputs);
  if (!file) return file.failure();
  // Returning here destroys the uncommitted file, which removes its temporary and leaves an
  // existing target as it was. Bytes already sent to standard output cannot be taken back.
  if (auto failure = WritePicture(*file, format, picture, compression)) return failure;
  return file->Commit();
}

}  // namespace zorvante::cli
