#include "arguments.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <utility>

#include "paths.h"

namespace zorvante::cli {
namespace {

std::optional<std::int64_t> WholeNumberOf(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string Range(std::string_view what, std::int64_t low, std::int64_t high) {
  if (high == std::numeric_limits<std::int64_t>::max() || high == std::numeric_limits<std::int32_t>::max())
    return fmt::format("{}, {} or more", what, low);
  return fmt::format("{} from {} to {}", what, low, high);
}

// The subcommand the parser was in when it stopped, and how to ask for its help.
const CLI::App* Innermost(const CLI::App& program) {
  const auto subcommands = program.get_subcommands();
  return subcommands.empty() ? &program : subcommands.front();
}

std::string HelpOf(const CLI::App& program) {
  const CLI::App* app = Innermost(program);
  return app == &program ? "zorvante --help" : fmt::format("zorvante {} --help", app->get_name());
}

std::string Where(const CLI::App& program) {
  const CLI::App* app = Innermost(program);
  return app == &program ? std::string() : app->get_name() + ": ";
}

}  // namespace

Failure BadValueFailure(std::string_view option, std::string_view value, std::string_view expected) {
  return {Exit::kUsage, fmt::format("{} {}: expected {}", option, value.empty() ? "\"\"" : value, expected)};
}

std::string Alternatives(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

CLI::Validator Expect(std::string option, std::string expected, std::function<bool(const std::string&)> accept) {
  return CLI::Validator(
      [option = std::move(option), expected = std::move(expected), accept = std::move(accept)](std::string& value) {
        if (!accept(value)) throw BadValue(BadValueFailure(option, value, expected).message);
        return std::string();
      },
      "");
}

CLI::Validator WholeNumber(std::string option, std::string what, std::int64_t low, std::int64_t high) {
  return Expect(std::move(option), Range(what, low, high), [low, high](const std::string& value) {
    const auto number = WholeNumberOf(value);
    return number && *number >= low && *number <= high;
  });
}

CLI::Validator OneOf(std::string option, std::vector<std::string> words) {
  const std::string expected = Alternatives(words);
  return Expect(std::move(option), expected, [words = std::move(words)](const std::string& value) {
    for (const std::string& word : words)
      if (value == word) return true;
    return false;
  });
}

CLI::Validator Checked(std::function<MaybeFailure(const std::string&)> test) {
  return CLI::Validator(
      [test = std::move(test)](std::string& value) {
        if (auto failure = test(value)) throw BadValue(failure->message);
        return std::string();
      },
      "");
}

CLI::Option* AddDriveOption(CLI::App& app, std::vector<std::string>& values) {
  return app
      .add_option("--drive", values, "Map a DOS drive to a host folder, X:=DIR (repeatable; C: is / unless mapped)")
      ->type_name("X:=DIR")
      ->check(Checked([](const std::string& value) -> MaybeFailure {
        const auto drive = ParseDrive(value);
        if (drive) return std::nullopt;
        return Failure{Exit::kUsage, "--drive " + drive.failure().message};
      }));
}

void AddClipArguments(CLI::App& app, ClipArguments& arguments, Inputs inputs) {
  if (inputs == Inputs::kMany) {
    app.add_option("path", arguments.paths, "The Targa files (each the first frame of a sequence with --sequence)")
        ->required()
        ->type_name("PATH");
  } else {
    app.add_option("path", arguments.paths, "The Targa file (the first frame of a sequence with --sequence)")
        ->required()
        ->expected(1)
        ->type_name("PATH");
  }
  app.add_flag("--sequence", arguments.sequence,
               "Import it as the first frame of a numbered sequence (NAME00.TGA, NAME01.TGA, ...)");
  AddDriveOption(app, arguments.drives);
  app.add_flag("-q,--quiet", arguments.quiet, "Print no progress, summary or hint; failures and warnings still show");
  app.footer(ExitStatusHelp());
}

void AddAlphaOption(CLI::App& app, AlphaChoice& choice) {
  app.add_option_function<std::string>(
         "--alpha",
         [&choice](const std::string& value) {
           choice = value == "keep" ? AlphaChoice::kKeep : value == "drop" ? AlphaChoice::kDrop : AlphaChoice::kAuto;
         },
         "Alpha of the pictures: auto (the host decides from the file, as info says), keep or drop")
      ->type_name("auto|keep|drop")
      ->check(OneOf("--alpha", {"auto", "keep", "drop"}));
}

Failure UsageFailure(const CLI::ParseError& error, const CLI::App& program) {
  const std::string help = HelpOf(program);
  const std::string where = Where(program);
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // The parser names the extra arguments last first; the line names them as they were typed.
    const CLI::App* app = Innermost(program);
    std::vector<std::string> extras = app->remaining();
    if (extras.empty()) extras = program.remaining();
    std::string joined;
    for (const std::string& extra : extras) joined += (joined.empty() ? "" : " ") + extra;
    if (app == &program && !extras.empty())
      return {Exit::kUsage, fmt::format("{} is not a subcommand (see {})", extras.front(), help)};
    return {Exit::kUsage,
            fmt::format("{}unexpected argument{} {} (see {})", where, extras.size() == 1 ? "" : "s", joined, help)};
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && Innermost(program) == &program) {
    const std::vector<std::string> rest = program.remaining();
    if (!rest.empty()) return {Exit::kUsage, fmt::format("{} is not a subcommand (see {})", rest.front(), help)};
    return {Exit::kUsage, fmt::format("no subcommand given (see {})", help)};
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // "--size excludes --scale"
    const std::string text = error.what();
    const std::size_t verb = text.find(" excludes ");
    if (verb != std::string::npos)
      return {Exit::kUsage, fmt::format("{}{} and {} cannot be given together (see {})", where, text.substr(0, verb),
                                        text.substr(verb + 10), help)};
  }
  if (const auto* mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&error); mismatch != nullptr) {
    // "--frame: 1 required K missing": the option's name leads.
    const std::string text = error.what();
    const std::string option = text.substr(0, text.find(':'));
    return {Exit::kUsage, fmt::format("{}{}: a value is missing (see {})", where, option, help)};
  }
  return {Exit::kUsage, fmt::format("{}{} (see {})", where, error.what(), help)};
}

}  // namespace zorvante::cli
