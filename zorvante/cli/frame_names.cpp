/*
 * Turns the text given for output, or for an input sequence, into file names that carry a frame
 * number. FindPlaceholder does the one scan for a number, and both ParseNamePattern and
 * FrameNames::Make build on it, cutting the text around the number and unescaping the two pieces.
 * FirstFrameOf goes the other way and searches a folder for the names a pattern could have made.
 * Make settles kind, folder and format once, so that Target only has to put a name together.
 */
#include "frame_names.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>

#include "arguments.h"

namespace zorvante::cli {
namespace {

// Ten digits are enough for the largest 32-bit number Target can be given, 4294967295.
constexpr int kMostDigits = 10;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<OutputFormat> FormatOfName(const std::string& name) {
  if (name == "png") return OutputFormat::kPng;
  if (name == "pam") return OutputFormat::kPam;
  return std::nullopt;
}

// A pattern's number: where it starts and ends in the text and how wide it is.
struct Placeholder {
  std::size_t start = 0;
  // One past the number's last character, so substr(end) is the text that follows it.
  std::size_t end = 0;
  // 0 for a plain "%d"; a run of '#' gives its own length, so at least 1.
  int digits = 0;
};

// "%d", "%0Nd" (or "%Nd") or a run of '#'; "%%" stands for '%'. Nothing when the text has none;
// a failure for a '%' that starts nothing known or a second number.
Result<std::optional<Placeholder>> FindPlaceholder(std::string_view text, std::string_view option = "--out") {
  std::optional<Placeholder> found;
  // An empty option leaves the prefix out of the message; FirstFrameOf passes one, as its path is
  // no option's value.
  const auto bad = [text, option](std::string_view why) {
    return Failure{Exit::kUsage,
                   option.empty() ? fmt::format("{}: {}", text, why) : fmt::format("{} {}: {}", option, text, why)};
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    Placeholder here;
    if (text[i] == '%') {
      // Both characters of "%%" are stepped over here, so the second is not taken for the start of
      // a number.
      if (i + 1 < text.size() && text[i + 1] == '%') {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0) ++j;
      if (j >= text.size() || text[j] != 'd')
        return bad("a % starts %d or %0Nd, the frame's number (%% for a % itself)");
      int width = 0;
      const std::string_view number = text.substr(i + 1, j - i - 1);
      if (!number.empty()) static_cast<void>(std::from_chars(number.data(), number.data() + number.size(), width));
      // For "a%04d.png" the '%' is at 1 and the 'd' at 4, which gives start 1, end 5 and width 4.
      here = {i, j + 1, width};
    } else if (text[i] == '#') {
      std::size_t j = i;
      while (j < text.size() && text[j] == '#') ++j;
      here = {i, j, static_cast<int>(j - i)};
    } else {
      continue;
    }
    if (here.digits > kMostDigits) return bad(fmt::format("a frame number is at most {} digits wide", kMostDigits));
    if (found) return bad("the frame's number may come only once");
    found = here;
    // The loop's own ++i then lands on the first character after the number.
    i = here.end - 1;
  }
  return found;
}

// Keeps the first '%' of a pair and skips the second, so "100%%" gives "100%". Callers cut the
// text at a placeholder's ends, and FindPlaceholder steps over pairs whole, so a cut never splits
// one.
std::string Unescaped(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    plain += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return plain;
}

}  // namespace

Result<std::optional<NamePattern>> ParseNamePattern(std::string_view text, std::string_view option) {
  const auto placeholder = FindPlaceholder(text, option);
  if (!placeholder) return placeholder.failure();
  // No number in the text is a success that holds nothing, which callers must tell apart from a
  // failure.
  if (!*placeholder) return std::optional<NamePattern>();
  return std::optional<NamePattern>(NamePattern{Unescaped(text.substr(0, (*placeholder)->start)),
                                                Unescaped(text.substr((*placeholder)->end)), (*placeholder)->digits});
}

Result<std::optional<std::string>> FirstFrameOf(const std::string& path) {
  std::error_code error;
  // An existing file wins over a pattern, so a file really named "a#1.tga" can still be opened.
  if (std::filesystem::exists(path, error)) return std::optional<std::string>();  // a name that is one
  const auto pattern = ParseNamePattern(path, "");
  if (!pattern) return pattern.failure();
  if (!*pattern) return std::optional<std::string>();
  const std::filesystem::path before((*pattern)->before);
  const std::string folder = before.has_parent_path() ? before.parent_path().string() : std::string(".");
  const std::string stem = before.filename().string();
  const std::string& after = (*pattern)->after;
  if (after.find('/') != std::string::npos ||
      std::string(before.parent_path().string()).find_first_of("%#") != std::string::npos)
    return Failure{Exit::kUsage, fmt::format("{}: the frame's number goes in the file name, not a folder", path)};
  std::optional<std::pair<std::uint64_t, std::string>> lowest;
  // A folder that can't be read sets error and ends the loop, so it is reported below as having no
  // match.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // The name must be longer than stem and ending together. That leaves at least one character
    // for the number and keeps the two from overlapping.
    if (name.size() <= stem.size() + after.size() || !name.starts_with(stem) || !name.ends_with(after)) continue;
    const std::string_view digits =
        std::string_view(name).substr(stem.size(), name.size() - stem.size() - after.size());
    // A given width must match exactly: SHOT##.TGA takes SHOT07.TGA but neither SHOT7.TGA nor
    // SHOT100.TGA.
    if ((*pattern)->digits != 0 && digits.size() != static_cast<std::size_t>((*pattern)->digits)) continue;
    std::uint64_t number = 0;
    const auto [stop, bad] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Skips names whose middle part is not digits throughout, such as SHOT07b.TGA, and numbers too
    // large for 64 bits.
    if (bad != std::errc() || stop != digits.data() + digits.size()) continue;
    // The path is rebuilt from the pattern's own parent, not from folder, so a bare pattern gives
    // a bare name without "./" in front.
    if (!lowest || number < lowest->first)
      lowest = std::pair{number, (std::filesystem::path((*pattern)->before).parent_path() / name).string()};
  }
  if (!lowest) return Failure{Exit::kInput, fmt::format("{}: no file in {} matches the pattern", path, folder)};
  return std::optional<std::string>(lowest->second);
}

// Walks back over the trailing digits and parses them as decimal, leading zeros included. A stem
// with no digit at its end, or a number above 4294967295, gives nothing.
std::optional<std::uint32_t> NumberAtEnd(std::string_view stem) {
  std::size_t first = stem.size();
  while (first > 0 && std::isdigit(static_cast<unsigned char>(stem[first - 1])) != 0) --first;
  if (first == stem.size()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(stem.data() + first, stem.data() + stem.size(), value);
  if (error != std::errc()) return std::nullopt;
  return value;
}

Result<FrameNames> FrameNames::Make(const std::string& out, const std::string& formatName, bool formatGiven,
                                    int frames) {
  FrameNames names;
  names.out_ = out;
  const auto asked = FormatOfName(formatName);
  if (out == kStandardOutput) {
    names.kind_ = Kind::kStream;
    return names;
  }
  const auto placeholder = FindPlaceholder(out);
  if (!placeholder) return placeholder.failure();
  const std::filesystem::path path(out);
  const std::string extension = Lower(path.extension().string());
  const bool named = extension == ".png" || extension == ".pam";
  const OutputFormat namedFormat = extension == ".pam" ? OutputFormat::kPam : OutputFormat::kPng;
  std::error_code error;
  // An existing folder called "shots.png" counts as a folder, not as a picture file. An error
  // while asking reads as no folder.
  const bool isFolder = std::filesystem::is_directory(path, error);
  if (*placeholder) {
    names.kind_ = Kind::kPattern;
    names.before_ = Unescaped(std::string_view(out).substr(0, (*placeholder)->start));
    names.after_ = Unescaped(std::string_view(out).substr((*placeholder)->end));
    names.digits_ = (*placeholder)->digits;
    names.folder_ = std::filesystem::path(names.before_).parent_path().string();
    // The parent of the text before the number must equal the parent of the whole path. For
    // "shots/%04d/a.png" they are "shots" and "shots/%04d", so the number sits in a folder and is
    // refused.
    if (names.folder_.find_first_of("%#") != std::string::npos || names.folder_ != path.parent_path().string())
      return Failure{Exit::kUsage,
                     fmt::format("--out {}: the frame's number goes in the file name, not a folder", out)};
  } else if (named && !isFolder) {
    // Zero frames are refused here as well as several.
    if (frames != 1) {
      const std::string stem = (path.parent_path() / path.stem()).string();
      return Failure{
          Exit::kUsage,
          fmt::format("--out {}: one file cannot hold {} frames: give a pattern that numbers them ({}%04d{} or "
                      "{}.####{}) or a folder",
                      out, frames, stem, path.extension().string(), stem, path.extension().string())};
    }
    names.kind_ = Kind::kFile;
    names.folder_ = path.parent_path().string();
  } else {
    names.kind_ = Kind::kFolder;
    names.folder_ = out;
  }
  if (names.kind_ != Kind::kFolder && named) {
    // Only a typed --format can clash with the extension; a default one gives way to it.
    if (formatGiven && asked && *asked != namedFormat)
      return Failure{Exit::kUsage,
                     fmt::format("--out {} names {} files, but --format is {}", out, extension.substr(1), formatName)};
    names.format_ = namedFormat;
  } else {
    // Reached for folders, and for patterns whose extension is neither png nor pam, such as
    // "a%d.tif"; there the name says nothing of the format and --format decides.
    if (!asked) return BadValueFailure("--format", formatName, "png or pam");
    names.format_ = *asked;
  }
  return names;
}

// A pattern uses only the number and a folder only the stem, so the caller must keep whichever
// applies distinct between frames.
std::string FrameNames::Target(std::uint32_t number, const std::string& stem) const {
  switch (kind_) {
    case Kind::kStream:
      return std::string(kStandardOutput);
    case Kind::kFile:
      return out_;
    case Kind::kPattern:
      // digits_ is a least width: with 4, frame 7 gives 0007 and frame 12345 keeps its five
      // digits.
      return fmt::format("{}{:0{}}{}", before_, number, digits_, after_);
    case Kind::kFolder:
      break;
  }
  return (std::filesystem::path(folder_) / (stem + std::string(Extension(format_)))).string();
}

}  // namespace zorvante::cli
