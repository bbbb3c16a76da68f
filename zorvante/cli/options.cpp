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
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxOutputSide) return std::nullopt;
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
      ->check(Expect("--frames", std::string(kFramesExpected), [](const std::string& value) { return ParseFrames(value).ok(); }));
}

Result<PictureSize> ParseSize(std::string_view text, std::string_view option) {
  const std::size_t x = text.find_first_of("xX*");
  const auto width = x == std::string_view::npos ? std::nullopt : Side(text.substr(0, x));
  const auto height = x == std::string_view::npos ? std::nullopt : Side(text.substr(x + 1));
  if (!width || !height)
    return Failure{Exit::kUsage, fmt::format("{} {}: expected WxH, each from 1 to {}", option, text, kMaxOutputSide)};
  return PictureSize{static_cast<std::uint16_t>(*width), static_cast<std::uint16_t>(*height)};
}

CLI::Validator SizeCheck(std::string option) {
  return Checked([option = std::move(option)](const std::string& value) -> MaybeFailure {
    auto size = ParseSize(value, option);
    if (size) return std::nullopt;
    return size.failure();
  });
}

void AddSizeOptions(CLI::App& app, SizeOptions& options) {
  CLI::Option* size = app.add_option("--size", options.size, "Draw the picture at this size")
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
  if (!options.size.empty()) return ParseSize(options.size, "--size");
  if (options.scale <= 0) return picture;
  const double width = std::max(1.0, std::round(picture.width * options.scale));
  const double height = std::max(1.0, std::round(picture.height * options.scale));
  if (width > kMaxOutputSide || height > kMaxOutputSide)
    return Failure{Exit::kUsage, fmt::format("--scale {}: {}x{} scaled gives {}x{}, larger than {} on a side", options.scale,
                                             picture.width, picture.height, width, height, kMaxOutputSide)};
  return PictureSize{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}

}  // namespace zorvante::cli
