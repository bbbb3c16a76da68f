// Where the subcommands write pictures: a file whose extension names the format (PNG, PAM or PPM),
// or "-" for PNG on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "options.h"
#include "output_file.h"
#include "status.h"

namespace zorvante::cli {

enum class OutputFormat : std::uint8_t { kPng, kPam, kPpm };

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
};

// Writes the picture into an output file, not yet committed; PPM has no alpha and drops it. A stop
// signal gives up between rows (StopFailure). libpng's errors and warnings come back here, never
// on the terminal; libpng out of memory is status 6.
[[nodiscard]] MaybeFailure WritePicture(OutputFile& file, OutputFormat format, const OutputPicture& picture);

// Writes the picture to path (through OutputFile: whole or not at all), refusing a path that names
// one of inputs.
[[nodiscard]] MaybeFailure WriteOutput(const std::string& path, OutputFormat format, const OutputPicture& picture,
                                       const InputFiles& inputs = {});

}  // namespace zorvante::cli
