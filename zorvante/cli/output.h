// Where the subcommands write pictures: a file whose extension names the format (PNG, PAM or PPM),
// or "-" for PNG on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.h"
#include "output_file.h"
#include "png_writer.h"
#include "status.h"

namespace CLI {
class App;
}  // namespace CLI

namespace zorvante::cli {

// Y4M (YUV4MPEG2) is a stream format: frames after one stream header, written only to standard
// output by export.
enum class OutputFormat : std::uint8_t { kPng, kPam, kPpm, kY4m };

// The format that a path's extension names (".png", ".pam", ".ppm", any case); "-" is PNG.
[[nodiscard]] Result<OutputFormat> OutputFormatOf(std::string_view path, std::string_view option);
[[nodiscard]] std::string_view Extension(OutputFormat format);
[[nodiscard]] std::string_view FormatName(OutputFormat format);

// A picture of 8-bit samples, top row first: 3 a pixel (RGB) or 4 (RGBA); either all of them, or
// a function that gives one row at a time (so that no second whole picture is held).
struct OutputPicture {
  using Rows = std::function<void(int row, std::uint8_t* out)>;
  OutputPicture(PictureSize pictureSize, int pictureChannels, std::span<const std::uint8_t> allSamples)
      : size(pictureSize), channels(pictureChannels), samples(allSamples) {}
  OutputPicture(PictureSize pictureSize, int pictureChannels, Rows rowSource)
      : size(pictureSize), channels(pictureChannels), rows(std::move(rowSource)) {}

  PictureSize size;
  int channels = 3;
  std::span<const std::uint8_t> samples;
  Rows rows;  // used when set
  // Chunks a PNG file carries after its header (PngTextChunk and the like); other formats have none.
  std::vector<PngChunk> pngChunks;
  // The bytes that hold the picture bottom-up, one slot of 1 + channels x width bytes a row (row
  // y's samples in slot height - 1 - y), when it is there: a PNG file of it in colour is then
  // filtered there (PngPicture::area), over the picture, which is gone once it is written.
  std::span<std::uint8_t> pngArea;
};

// PNG compression: 0 stores, 9 squeezes hardest (libdeflate's levels and the row filters of
// DeflateLevel in png_writer.h). The default is 4: with each row's filter chosen by its runs, 4 makes
// photographs and clip frames no larger than 5 did with every row filtered by Up, in 5 to 20% less
// time (fractals the most), and 5 takes a tenth more time than 4 for files under 1% smaller.
inline constexpr int kDefaultCompression = 4;
inline constexpr int kMaxCompression = 9;

// Adds --compression 0-9 to app.
void AddCompressionOption(CLI::App& app, int& level);

// Every pixel has equal red, green and blue: such a picture is written as grey PNG (with its alpha
// when it has one), which holds the same samples in a third of the bytes.
[[nodiscard]] bool IsGrey(const OutputPicture& picture);

// Writes the picture into an output file, not yet committed; PPM has no alpha and drops it. A stop
// signal gives up between rows (StopFailure). Out of memory while compressing is status 6.
[[nodiscard]] MaybeFailure WritePicture(OutputFile& file, OutputFormat format, const OutputPicture& picture,
                                        int compression = kDefaultCompression);

// Writes the picture to path (through OutputFile: whole or not at all), refusing a path that names
// one of inputs. Y4M is not written to a file.
[[nodiscard]] MaybeFailure WriteOutput(const std::string& path, OutputFormat format, const OutputPicture& picture,
                                       const InputFiles& inputs = {}, int compression = kDefaultCompression);

// The bytes a file of the picture would hold (PNG, PAM or PPM), or, for Y4M, one frame of a
// stream; what names them in a failure is `what`.
[[nodiscard]] Result<std::vector<std::uint8_t>> EncodePicture(OutputFormat format, const OutputPicture& picture,
                                                              int compression, const std::string& what);

// A frame rate, frames a second as a fraction.
struct FrameRate {
  std::uint32_t numerator = 25;
  std::uint32_t denominator = 1;
};
// "N" or "N/D" (as 30000/1001), each a positive whole number; a decimal, the television rates among
// them as their fractions (23.976 is 24000/1001, 29.97 30000/1001); or ntsc, ntsc-film, pal, film.
[[nodiscard]] std::optional<FrameRate> ParseFrameRate(std::string_view text);

// The header of a Y4M stream of pictures of one size; its frames come from EncodePicture.
[[nodiscard]] std::string Y4mHeader(PictureSize size, FrameRate rate);

}  // namespace zorvante::cli
