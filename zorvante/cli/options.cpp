/*
 * Reads the frame range, size and scale options and works out the size a picture is drawn at.
 * Values are checked twice: while the command line is parsed only their syntax counts, since no
 * picture is known yet, and once it is known OutputSize parses the kept text again against its
 * real size. ParseGeometry splits a size into sides, rule or percentage, and ParseSize turns that
 * into one scale factor for both sides, except for '!', which sets the sides directly. Limits are
 * tested on doubles before anything is narrowed to 16 bits.
 */
#include "options.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <utility>

#include "arguments.h"
#include "rounding.h"

namespace zorvante::cli {
namespace {

// A side of one pixel already reaches kMaxOutputSide at this factor, so nothing above it is of
// use.
constexpr double kMaxScale = kMaxOutputSide;

// The whole text must be the number: "12a", an empty text and 0 all give nothing. Callers that
// allow a side to be left out must therefore check for empty text themselves.
std::optional<int> Side(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxOutputSide)
    return std::nullopt;
  return value;
}

constexpr std::string_view kFramesExpected = "A-B, A-, -B or K, frame numbers from 0 with A at most B";

// The sign test matters for a text like "3--5": ParseFrames splits it at the first dash and hands
// over "-5", which parses as a negative number.
std::optional<int> FrameNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

// An end left out stays empty in the result: "3-" sets only first and "-7" only last, while "5"
// sets both to 5. The clip's length is not known here, so a range past its end is not noticed.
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
  // The assignment inside the condition stores the number and tests it at once; text that is there
  // but unreadable fails instead of passing as an open end.
  if (!first.empty() && !(range.first = FrameNumber(first))) return bad();
  if (!last.empty() && !(range.last = FrameNumber(last))) return bad();
  if (range.first && range.last && *range.first > *range.last) return bad();
  return range;
}

// The check parses the range only to accept or refuse it, and the option stores the text as typed,
// so whoever needs the range calls ParseFrames again. text must outlive the parsing of the command
// line.
void AddFramesOption(CLI::App& app, std::string& text) {
  app.add_option("--frames", text, "Only these frames: A-B, A- (to the end), -B (from the start) or K")
      ->type_name("A-B")
      ->check(Expect("--frames", std::string(kFramesExpected),
                     [](const std::string& value) { return ParseFrames(value).ok(); }));
}

namespace {

constexpr std::string_view kSizeExpected = "WxH, WxH!, WxH^, WxH>, WxH<, Wx, xH or N%";

// A size as typed: one side or both, and how a picture is brought to it.
struct Geometry {
  // Unless scale is set, at least one side is present, and both are when there is a rule.
  std::optional<int> width;
  std::optional<int> height;
  char rule = 0;     // 0 (fit inside), '!', '^', '>' or '<'
  double scale = 0;  // "N%": the picture scaled by N/100; the sides are unused
};

// Gives the factor, so "50%" becomes 0.5. A lone "%", zero, negative, infinite and not-a-number
// values give nothing.
std::optional<double> Percent(std::string_view text) {
  if (text.size() < 2 || text.back() != '%') return std::nullopt;
  double value = 0;
  const std::string number(text.substr(0, text.size() - 1));
  if (!CLI::detail::lexical_cast(number, value) || !std::isfinite(value) || value <= 0 || value > kMaxScale * 100)
    return std::nullopt;
  return value / 100;
}

std::optional<Geometry> ParseGeometry(std::string_view text) {
  Geometry geometry;
  // Percentages come first because they hold no separator and would be refused further down.
  if (const auto percent = Percent(text)) {
    geometry.scale = *percent;
    return geometry;
  }
  if (!text.empty() && std::string_view("!^<>").find(text.back()) != std::string_view::npos) {
    geometry.rule = text.back();
    text.remove_suffix(1);
  }
  // Only the first separator splits the text; in "10x20x30" the second part is "20x30", which Side
  // refuses.
  const std::size_t x = text.find_first_of("xX*");
  if (x == std::string_view::npos) return std::nullopt;
  const std::string_view before = text.substr(0, x);
  const std::string_view after = text.substr(x + 1);
  geometry.width = Side(before);
  geometry.height = Side(after);
  // Side gives nothing for a missing side and for a bad one alike. Non-empty text tells them
  // apart, so "x20" passes and "0x20" does not.
  if ((!geometry.width && !before.empty()) || (!geometry.height && !after.empty())) return std::nullopt;
  if (!geometry.width && !geometry.height) return std::nullopt;
  // The rules need both sides (one side always keeps the shape).
  if (geometry.rule != 0 && (!geometry.width || !geometry.height)) return std::nullopt;
  return geometry;
}

Failure SizeSyntaxFailure(std::string_view text, std::string_view option, std::string_view expected) {
  return Failure{Exit::kUsage, fmt::format("{} {}: expected {}, each side from 1 to {}", option,
                                           text.empty() ? "\"\"" : text, expected, kMaxOutputSide)};
}

// Takes sides already rounded. The upper limit is tested before the cast, as a double too large
// for 16 bits must not be converted. A side that rounds to 0 becomes 1: 1000x1 at a tenth gives
// 100x1.
Result<PictureSize> WithinLimits(double width, double height, std::string_view text, std::string_view option,
                                 PictureSize picture) {
  if (width > kMaxOutputSide || height > kMaxOutputSide)
    return Failure{Exit::kUsage, fmt::format("{} {}: {}x{} would be drawn at {}x{}, more than {} on a side", option,
                                             text, picture.width, picture.height, width, height, kMaxOutputSide)};
  return PictureSize{static_cast<std::uint16_t>(std::max(1.0, width)),
                     static_cast<std::uint16_t>(std::max(1.0, height))};
}

// A picture scaled by a factor, rounded to the nearest pixel on each side.
Result<PictureSize> Scaled(PictureSize picture, double factor, std::string_view text, std::string_view option) {
  return WithinLimits(std::floor(picture.width * factor + 0.5), std::floor(picture.height * factor + 0.5), text, option,
                      picture);
}

}  // namespace

Result<PictureSize> ParseSize(std::string_view text, std::string_view option, std::optional<PictureSize> picture) {
  const auto geometry = ParseGeometry(text);
  if (!geometry) return SizeSyntaxFailure(text, option, kSizeExpected);
  // A picture with a zero side counts as unknown, which also keeps the divisions below from
  // dividing by zero.
  const bool known = picture && picture->width != 0 && picture->height != 0;
  if (!known) {
    // Checked before the picture is known: only the syntax counts.
    return PictureSize{static_cast<std::uint16_t>(geometry->width.value_or(0)),
                       static_cast<std::uint16_t>(geometry->height.value_or(0))};
  }
  const PictureSize own = *picture;
  if (geometry->scale > 0) return Scaled(own, geometry->scale, text, option);
  // Both sides can be read without a test, since ParseGeometry refuses a rule with a side missing.
  if (geometry->rule == '!')
    return PictureSize{static_cast<std::uint16_t>(*geometry->width), static_cast<std::uint16_t>(*geometry->height)};
  // The 0 for a missing side never becomes a factor: the one-sided cases return before across and
  // down are compared.
  const double across = geometry->width ? double(*geometry->width) / own.width : 0;
  const double down = geometry->height ? double(*geometry->height) / own.height : 0;
  if (!geometry->width) return Scaled(own, down, text, option);
  if (!geometry->height) return Scaled(own, across, text, option);
  // One side over the box is enough to shrink for '>', but '<' enlarges only when both sides are
  // under it. A 640x480 picture with "800x400>" is shrunk to 533x400, and with "800x400<" it stays
  // as it is.
  const bool larger = own.width > *geometry->width || own.height > *geometry->height;
  const bool smaller = own.width < *geometry->width && own.height < *geometry->height;
  if ((geometry->rule == '>' && !larger) || (geometry->rule == '<' && !smaller)) return own;
  // The smaller factor fits the picture inside and the larger fills the box. For 640x480 and
  // 320x200 the factors are 0.5 and about 0.417, so plain fitting gives 267x200 and '^' gives
  // 320x240.
  const double factor = geometry->rule == '^' ? std::max(across, down) : std::min(across, down);
  return Scaled(own, factor, text, option);
}

// With both sides given the box is returned as typed, not fitted to the picture. With one side
// ParseSize derives the other from the picture's shape, or leaves it 0 while no picture is known.
Result<PictureSize> ParseBox(std::string_view text, std::string_view option, std::optional<PictureSize> picture) {
  const auto geometry = ParseGeometry(text);
  if (!geometry || geometry->rule != 0 || geometry->scale > 0)
    return SizeSyntaxFailure(text, option, "WxH, Wx or xH (a box of the picture's shape)");
  if (geometry->width && geometry->height)
    return PictureSize{static_cast<std::uint16_t>(*geometry->width), static_cast<std::uint16_t>(*geometry->height)};
  return ParseSize(text, option, picture);
}

// "50%" and "0.5" both give 0.5; without the '%' the number is the factor itself, so "50" means
// fifty times.
std::optional<double> ParseScale(std::string_view text) {
  if (const auto percent = Percent(text)) return percent;
  double factor = 0;
  if (!CLI::detail::lexical_cast(std::string(text), factor) || !std::isfinite(factor) || factor <= 0 ||
      factor > kMaxScale)
    return std::nullopt;
  return factor;
}

// Parses without a picture, so only the syntax is judged; a size that grows too large for a given
// picture shows up later, in OutputSize. The option's name is moved into the lambda because the
// validator lives on after this call.
CLI::Validator SizeCheck(std::string option, SizeKind kind) {
  return Checked([option = std::move(option), kind](const std::string& value) -> MaybeFailure {
    auto size = kind == SizeKind::kBox ? ParseBox(value, option) : ParseSize(value, option);
    if (size) return std::nullopt;
    return size.failure();
  });
}

// Both options write into the caller's options while the command line is parsed, so that object
// must live until then.
void AddSizeOptions(CLI::App& app, SizeOptions& options) {
  CLI::Option* size =
      app.add_option("--size", options.size,
                     "Draw the picture fitted inside WxH, its shape kept; WxH! exactly, WxH^ filling it, WxH> only "
                     "shrunk, WxH< only enlarged; Wx or xH one side; N% scaled")
          ->type_name("WxH")
          ->check(SizeCheck("--size"));
  CLI::Option* scale =
      app.add_option_function<std::string>(
             "--scale",
             [&options](const std::string& value) {
               options.scale = ParseScale(value).value_or(0);
               // Kept as typed so that OutputSize can quote "50%" in its message and not the
               // factor made from it.
               options.scaleText = value;
             },
             "Draw the picture scaled by this factor (0.5) or percentage (50%)")
          ->type_name("F")
          ->check(Expect("--scale", fmt::format("a factor above 0, at most {}, or a percentage (50%)", kMaxScale),
                         [](const std::string& value) { return ParseScale(value).has_value(); }));
  // With the two options shut out from each other, OutputSize never has to weigh a size against a
  // scale.
  size->excludes(scale);
}

// An empty size and a scale of 0 stand for options not given, and then the picture keeps its own
// size.
Result<PictureSize> OutputSize(const SizeOptions& options, PictureSize picture) {
  if (!options.size.empty()) return ParseSize(options.size, "--size", picture);
  if (options.scale <= 0) return picture;
  const double width = std::max(1.0, RoundHalfAway(picture.width * options.scale));
  const double height = std::max(1.0, RoundHalfAway(picture.height * options.scale));
  // Tested while the sides are still doubles, because the casts below could not hold a value
  // beyond 16 bits.
  if (width > kMaxOutputSide || height > kMaxOutputSide)
    return Failure{Exit::kUsage,
                   fmt::format("--scale {}: {}x{} scaled gives {}x{}, larger than {} on a side", options.scaleText,
                               picture.width, picture.height, width, height, kMaxOutputSide)};
  return PictureSize{static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
}

}  // namespace zorvante::cli
