// Options that several subcommands share: picture sizes (--size WxH, --scale F, --thumb WxH).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace zorvante::cli {

// The largest output side. Destination rectangles are 16-bit, and a buffer of 8192 x 8192 is
// already 256 MB.
inline constexpr int kMaxOutputSide = 8192;

struct PictureSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// A picture size as image tools write it, each side from 1 to kMaxOutputSide: "WxH" (or "W*H") is
// the picture fitted inside WxH, its shape kept; "WxH!" exactly WxH; "WxH^" the picture filling
// WxH, its shape kept (one side larger); "WxH>" fitted only when the picture is larger, "WxH<" only
// when it is smaller; "Wx" or "xH" one side, the other from the picture's shape; "N%" the picture
// scaled. Without a picture only the syntax is checked (sides not given left 0).
[[nodiscard]] Result<PictureSize> ParseSize(std::string_view text, std::string_view option,
                                            std::optional<PictureSize> picture = std::nullopt);
// A box: "WxH" exactly, "Wx" or "xH" of the picture's shape.
[[nodiscard]] Result<PictureSize> ParseBox(std::string_view text, std::string_view option,
                                           std::optional<PictureSize> picture = std::nullopt);
// A factor above 0 ("0.5") or a percentage ("50%"), at most kMaxOutputSide times.
[[nodiscard]] std::optional<double> ParseScale(std::string_view text);

struct SizeOptions {
  std::string size;       // --size, empty when not given
  double scale = 0;       // --scale, 0 when not given
  std::string scaleText;  // --scale as given
};

// Adds --size WxH and --scale F to app, excluding each other and checked as they are parsed.
void AddSizeOptions(CLI::App& app, SizeOptions& options);

// The output size for a picture: --size as given, the picture scaled by --scale (rounded, at least
// 1), or the picture's own size.
[[nodiscard]] Result<PictureSize> OutputSize(const SizeOptions& options, PictureSize picture);

enum class SizeKind : std::uint8_t { kSize, kBox };
// A check of a size (ParseSize) or box (ParseBox) given to option.
[[nodiscard]] CLI::Validator SizeCheck(std::string option, SizeKind kind = SizeKind::kSize);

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
