#include "options.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <utility>

#include "arguments.h"

namespace zorvante::cli {
namespace {

constexpr double kMaxScale = kMaxOutputSide;

std::optional<int> Side(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxOutputSide)
    return std::nullopt;
  return value;
}

constexpr std::string_view kFramesExpected = "A-B, A-, -B or K, frame numbers from 0 with A at most B";

std::optional<int> FrameNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

Result<FramesOption> ParseFrames(std::string_view text) {
  const auto bad = [text] { return BadValueFailure("--frames", text, kFramesExpected); };
  const std::size_t dash = text.find('-');
  FramesOption range;
  if (dash == std::string_view::npos) {
    range.first = FrameNumber(text);
    if (!range.first) return bad();
    range.last = range.first;
    return range;
  }
  const std::string_view first = text.substr(0, dash);
  const std::string_view last = text.substr(dash + 1);
  if (first.empty() && last.empty()) return bad();
  if (!first.empty() && !(range.first = FrameNumber(first))) return bad();
  if (!last.empty() && !(range.last = FrameNumber(last))) return bad();
  if (range.first && range.last && *range.first > *range.last) return bad();
  return range;
}

void AddFramesOption(CLI::App& app, std::string& text) {
  app.add_option("--frames", text, "Only these frames: A-B, A- (to the end), -B (from the start) or K")
      ->type_name("A-B")
      ->check(Expect("--frames", std::string(kFramesExpected),
                     [](const std::string& value) { return ParseFrames(value).ok(); }));
}

Result<PictureSize> ParseSize(std::string_view text, std::string_view option, std::optional<PictureSize> picture) {
  const std::size_t x = text.find_first_of("xX*");
  const std::string_view before = x == std::string_view::npos ? text : text.substr(0, x);
  const std::string_view after = x == std::string_view::npos ? std::string_view() : text.substr(x + 1);
  const auto width = Side(before);
  const auto height = Side(after);
  const bool good =
      x != std::string_view::npos && (width || before.empty()) && (height || after.empty()) && (width || height);
  if (!good)
    return Failure{Exit::kUsage,
                   fmt::format("{} {}: expected WxH, Wx or xH, each from 1 to {}", option, text, kMaxOutputSide)};
  if (width && height) return PictureSize{static_cast<std::uint16_t>(*width), static_cast<std::uint16_t>(*height)};
  // One side given: the other keeps the picture's shape.
  if (!picture || picture->width == 0 || picture->height == 0)
    return PictureSize{static_cast<std::uint16_t>(width.value_or(0)), static_cast<std::uint16_t>(height.value_or(0))};
  const double other = width ? std::round(double(*width) * picture->height / picture->width)
                             : std::round(double(*height) * picture->width / picture->height);
  if (other > kMaxOutputSide)
    return Failure{Exit::kUsage,
                   fmt::format("{} {}: {}x{} in that shape would be {} pixels on its other side, more than {}", option,
                               text, picture->width, picture->height, other, kMaxOutputSide)};
  const auto side = static_cast<std::uint16_t>(std::max(1.0, other));
  return width ? PictureSize{static_cast<std::uint16_t>(*width), side}
               : PictureSize{side, static_cast<std::uint16_t>(*height)};
}

CLI::Validator SizeCheck(std::string option) {
  return Checked([option = std::move(option)](const std::string& value) -> MaybeFailure {
    auto size = ParseSize(value, option);
    if (size) return std::nullopt;
    return size.failure();
  });
}

void AddSizeOptions(CLI::App& app, SizeOptions& options) {
  CLI::Option* size = app.add_option("--size", options.size, "Draw the picture at this size; Wx or xH keeps its shape")
                          ->type_name("WxH")
                          ->check(SizeCheck("--size"));
  CLI::Option* scale = app.add_option("--scale", options.scale, "Draw the picture scaled by this factor")
                           ->type_name("F")
                           ->check(Expect("--scale", fmt::format("a factor above 0, at most {}", kMaxScale),
                                          [](const std::string& value) {
                                            double factor = 0;
                                            return CLI::detail::lexical_cast(value, factor) && std::isfinite(factor) &&
                                                   factor > 0 && factor <= kMaxScale;
                                          }));
  size->excludes(scale);
}

Result<PictureSize> OutputSize(const SizeOptions& options, PictureSize picture) {
  if (!options.size.empty()) return ParseSize(options.size, "--size", picture);
  if (options.scale <= 0) return picture;
  const double width = std::max(1.0, std::round(picture.width * options.scale));
  const double height = std::max(1.0, std::round(picture.height * options.scale));
  if (width > kMaxOutputSide || height > kMaxOutputSide)
    return Failure{Exit::kUsage,
                   fmt::format("--scale {}: {}x{} scaled gives {}x{}, larger than {} on a side", options.scale,
                               picture.width, picture.height, width, height, kMaxOutputSide)};
  return PictureSize{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}

}  // namespace zorvante::cli
