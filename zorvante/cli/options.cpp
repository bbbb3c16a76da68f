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

}  // namespace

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
