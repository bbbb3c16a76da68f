// Options that several subcommands share: picture sizes (--size WxH, --scale F, --thumb WxH).
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"

namespace zorvante::cli {

// The largest output side. Destination rectangles are 16-bit, and a buffer of 8192 x 8192 is
// already 256 MB.
inline constexpr int kMaxOutputSide = 8192;

struct PictureSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// "WxH" (or "W*H"), each side from 1 to kMaxOutputSide; "Wx" or "xH" gives one side and the other
// from the picture's shape (left 0 when no picture is given).
[[nodiscard]] Result<PictureSize> ParseSize(std::string_view text, std::string_view option,
                                            std::optional<PictureSize> picture = std::nullopt);

struct SizeOptions {
  std::string size;  // --size, empty when not given
  double scale = 0;  // --scale, 0 when not given
};

// Adds --size WxH and --scale F to app, excluding each other and checked as they are parsed.
void AddSizeOptions(CLI::App& app, SizeOptions& options);

// The output size for a picture: --size as given, the picture scaled by --scale (rounded, at least
// 1), or the picture's own size.
[[nodiscard]] Result<PictureSize> OutputSize(const SizeOptions& options, PictureSize picture);

// A check of a WxH value given to option.
[[nodiscard]] CLI::Validator SizeCheck(std::string option);

// Frames first to last of a clip, both included.
struct FrameRange {
  int first = 0;
  int last = 0;
  int count() const { return last - first + 1; }
};

// --frames as given: "A-B", "A-" (to the end), "-B" (from the start) or "K"; each end a frame
// number from 0, A at most B. An end left out is nothing.
struct FramesOption {
  std::optional<int> first;
  std::optional<int> last;
};
[[nodiscard]] Result<FramesOption> ParseFrames(std::string_view text);

// Adds --frames A-B to app, checked as it is parsed; the text stays empty when it is not given.
void AddFramesOption(CLI::App& app, std::string& text);

}  // namespace zorvante::cli
