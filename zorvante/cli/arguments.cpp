/*
 * Adds the options that clip subcommands share, checks option values, and turns the parser's
 * errors into one-line usage failures. The checks built by Expect, WholeNumber, OneOf and Checked
 * throw BadValue during the parse; it is not a parser error type, so it does not go through
 * UsageFailure. UsageFailure has FirstUnknown walk the raw arguments again, and sorts the error by
 * its type only when that walk finds nothing. The Add functions bind options to the caller's
 * variables by reference, so those must outlive the parse.
 */
#include "arguments.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <utility>

#include "paths.h"

namespace zorvante::cli {
namespace {

// from_chars takes a minus sign but no plus sign or leading space. The whole text must be used up:
// "12x" stops at the x and gives nothing, as do an empty text and a number beyond 64 bits.
std::optional<std::int64_t> WholeNumberOf(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string Range(std::string_view what, std::int64_t low, std::int64_t high) {
  // The largest 32-bit or 64-bit value drops the upper limit from the wording only; WholeNumber
  // still refuses a number above it.
  if (high == std::numeric_limits<std::int64_t>::max() || high == std::numeric_limits<std::int32_t>::max())
    return fmt::format("{}, {} or more", what, low);
  return fmt::format("{} from {} to {}", what, low, high);
}

// The subcommand the parser was in when it stopped, and how to ask for its help.
const CLI::App* Innermost(const CLI::App& program) {
  // Without a filter this lists the subcommands the parse has entered, not those defined, so it is
  // empty until one is recognised. Only one level is looked at.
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

// The number of single-character edits between two words.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // A single row of the distance table is kept: before pass i, row[j] is the distance from the
  // first i - 1 characters of a to the first j of b. It starts as j, the insertions that build b
  // from nothing.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous pass's value of the column to the left, which is overwritten before the
    // next column needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The choices are to drop a character of a, add one of b, or replace one, which is free when
      // they match. Swapped letters cost 2, as from "frmae" to "frame".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Every name an app's options answer to, dashes included ("--frame", "-o").
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The known word closest to a mistyped one: one or two edits away, or one that begins the other
// ("--output" for "--out"); nothing when none is close.
std::optional<std::string> Closest(std::string_view typed, const std::vector<std::string>& known) {
  // A word with nothing but dashes gives npos; min turns that into an empty view, where substr
  // would throw.
  const std::string_view bare = typed.substr(std::min(typed.find_first_not_of('-'), typed.size()));
  std::optional<std::string> best;
  // Starting at 3 with a strict comparison accepts distances 0 to 2 only, and the earlier word
  // wins a tie.
  std::size_t bestDistance = 3;
  for (const std::string& word : known) {
    const std::string_view name = std::string_view(word).substr(std::min(word.find_first_not_of('-'), word.size()));
    std::size_t distance = EditDistance(bare, name);
    const bool prefix = name.size() >= 3 && bare.size() >= 3 && (bare.starts_with(name) || name.starts_with(bare));
    // "output" is 3 edits from "out" and would be refused without this cap; a word one edit away
    // still beats it.
    if (prefix) distance = std::min<std::size_t>(distance, 2);
    // One letter mistyped in a short option is only a guess when the case alone differs.
    if (name.size() == 1 && bare.size() == 1 && std::tolower(name[0]) != std::tolower(bare[0])) continue;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = word;
    }
  }
  return best;
}

// The subcommands, other than app, that have an option of this name.
std::vector<std::string> HoldersOf(const CLI::App& program, const CLI::App* app, const std::string& name) {
  std::vector<std::string> holders;
  // The empty filter lists every subcommand defined, unlike the call in Innermost, which lists
  // those parsed.
  for (const CLI::App* command : program.get_subcommands({}))
    if (command != app && command->get_option_no_throw(name) != nullptr) holders.push_back(command->get_name());
  return holders;
}

// app is borrowed from the program; comparing it with the program's address tells a mistake at the
// top from one in a subcommand.
struct Unknown {
  const CLI::App* app;  // where it was given
  std::string word;     // as typed, without a value after "="
};

// The first option on the command line that the subcommand it was given to does not have, or the
// first word where a subcommand is expected that names none. The parser's own message for these
// is about whatever it made of the words that follow.
std::optional<Unknown> FirstUnknown(const CLI::App& program, int argc, char** argv) {
  // Options are looked up in app: the program until a subcommand's name is met, then that
  // subcommand for the rest of the walk.
  const CLI::App* app = &program;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Words after "--" are positional whatever they begin with, so no option can be unknown there.
    if (word == "--") return std::nullopt;
    if (word.size() < 2 || word[0] != '-') {
      if (app == &program) {
        const CLI::App* command = nullptr;
        for (const CLI::App* candidate : program.get_subcommands({}))
          if (candidate->check_name(word)) command = candidate;
        if (command == nullptr) return Unknown{app, word};
        app = command;
      }
      continue;
    }
    const bool isLong = word[1] == '-';
    // Cuts off a joined value: "--frame=3" is looked up as "--frame", and "-o3" as "-o".
    const std::string name = isLong ? word.substr(0, word.find('=')) : word.substr(0, 2);
    const CLI::Option* option = app->get_option_no_throw(name);
    if (option == nullptr) return Unknown{app, name};
    // An expected maximum of 0 marks a flag, which takes no value from the next word.
    if (option->get_expected_max() == 0) {
      // Flags given together ("-qv"): each must be known.
      if (!isLong)
        for (std::size_t k = 2; k < word.size(); ++k) {
          const CLI::Option* flag = app->get_option_no_throw(std::string("-") + word[k]);
          if (flag == nullptr) return Unknown{app, std::string("-") + word[k]};
          // This letter takes a value, so the rest of the word is that value and is not looked up
          // as flags.
          if (flag->get_expected_max() != 0) break;
        }
      continue;
    }
    const bool joined = isLong ? word.find('=') != std::string::npos : word.size() > 2;
    // Skipping the value keeps one that begins with a dash, such as "-1", from being taken for an
    // unknown option.
    if (!joined) ++i;  // its value
  }
  return std::nullopt;
}

Failure UnknownFailure(const CLI::App& program, const Unknown& unknown) {
  const bool atTop = unknown.app == &program;
  const std::string help = atTop ? "zorvante --help" : fmt::format("zorvante {} --help", unknown.app->get_name());
  const std::string where = atTop ? std::string() : unknown.app->get_name() + ": ";
  // The first character tells an option from a mistyped subcommand; an empty word has a null there
  // and counts as a subcommand.
  if (unknown.word[0] != '-') {
    std::vector<std::string> names;
    for (const CLI::App* command : program.get_subcommands({})) names.push_back(command->get_name());
    const auto near = Closest(unknown.word, names);
    return {Exit::kUsage, fmt::format("{} is not a subcommand{} (see {})", unknown.word,
                                      near ? fmt::format(": did you mean {}?", *near) : std::string(), help)};
  }
  std::string text = fmt::format("{}unknown option {}", where, unknown.word);
  // A close spelling in the same subcommand comes first; other subcommands are searched for the
  // exact name only when there is none.
  if (const auto near = Closest(unknown.word, OptionNames(*unknown.app))) {
    text += fmt::format(": did you mean {}?", *near);
  } else if (const auto holders = HoldersOf(program, unknown.app, unknown.word); !holders.empty()) {
    text += fmt::format(": {} is an option of {}", unknown.word, Alternatives(holders));
  }
  return {Exit::kUsage, fmt::format("{} (see {})", text, help)};
}

}  // namespace

Failure BadValueFailure(std::string_view option, std::string_view value, std::string_view expected) {
  // An empty value is shown as a pair of quotes, so the line does not seem to lack one.
  return {Exit::kUsage, fmt::format("{} {}: expected {}", option, value.empty() ? "\"\"" : value, expected)};
}

std::string Alternatives(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Only the last word is joined with "or"; a single word stands alone, and an empty list gives
    // an empty text.
    if (i != 0) text += i + 1 == words.size() ? " or " : ", ";
    text += words[i];
  }
  return text;
}

CLI::Validator Expect(std::string option, std::string expected, std::function<bool(const std::string&)> accept) {
  // The validator runs later, during the parse, so it owns the strings and the test instead of
  // referring to this call's arguments.
  return CLI::Validator(
      [option = std::move(option), expected = std::move(expected), accept = std::move(accept)](std::string& value) {
        // Throwing keeps the message as it is, where a returned text would be wrapped in the
        // parser's own validation error. An empty return means the value is accepted.
        if (!accept(value)) throw BadValue(BadValueFailure(option, value, expected).message);
        return std::string();
      },
      "");
}

CLI::Validator WholeNumber(std::string option, std::string what, std::int64_t low, std::int64_t high) {
  return Expect(std::move(option), Range(what, low, high), [low, high](const std::string& value) {
    // Both limits are included, and text that is no number fails with the same message as one out
    // of range.
    const auto number = WholeNumberOf(value);
    return number && *number >= low && *number <= high;
  });
}

CLI::Validator OneOf(std::string option, std::vector<std::string> words) {
  // Built before words is moved into the test below; afterwards the list could be empty.
  const std::string expected = Alternatives(words);
  return Expect(std::move(option), expected, [words = std::move(words)](const std::string& value) {
    // The comparison is exact, so "Keep" does not pass for "keep".
    for (const std::string& word : words)
      if (value == word) return true;
    return false;
  });
}

CLI::Validator Checked(std::function<MaybeFailure(const std::string&)> test) {
  return CLI::Validator(
      [test = std::move(test)](std::string& value) {
        // Only the message travels in BadValue; the failure's status is dropped here.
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
        // The parsed drive is only tested and then discarded: values keeps the text as typed, and
        // Clip::OpenIn maps the drives from it.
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
    // paths is a list here too, so expected(1) is what holds it to one entry. Being required, it
    // has the front element that ClipArguments::path() reads.
    app.add_option("path", arguments.paths, "The Targa file (the first frame of a sequence with --sequence)")
        ->required()
        ->expected(1)
        ->type_name("PATH");
  }
  app.add_flag("--sequence", arguments.sequence,
               "Import it as the first frame of a numbered sequence (NAME00.TGA, NAME01.TGA, ...)");
  AddDriveOption(app, arguments.drives);
  app.add_flag("-q,--quiet", arguments.quiet, "Print no progress, summary or hint; failures and warnings still show");
}

void AddAlphaOption(CLI::App& app, AlphaChoice& choice) {
  app.add_option_function<std::string>(
         "--alpha",
         [&choice](const std::string& value) {
           // Anything but keep and drop becomes kAuto, which relies on the OneOf check refusing
           // other words first. A new choice must be added in both places.
           choice = value == "keep" ? AlphaChoice::kKeep : value == "drop" ? AlphaChoice::kDrop : AlphaChoice::kAuto;
         },
         "Alpha of the pictures: auto (the host decides from the file, as info says), keep (opaque where the file has "
         "none) or drop")
      ->type_name("auto|keep|drop")
      ->check(OneOf("--alpha", {"auto", "keep", "drop"}));
}

// Needs program as the failed parse left it and the same argc and argv, since some steps read the
// parse's results and others the raw words.
Failure UsageFailure(const CLI::ParseError& error, const CLI::App& program, int argc, char** argv) {
  // Goes first because an unknown option can make the parser complain about a later word instead.
  if (const auto unknown = FirstUnknown(program, argc, argv)) return UnknownFailure(program, *unknown);
  const std::string help = HelpOf(program);
  const std::string where = Where(program);
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // The parser names the extra arguments last first; the line names them as they were typed.
    const CLI::App* app = Innermost(program);
    std::vector<std::string> extras = app->remaining();
    // The leftover words may be held by the program and not by the subcommand.
    if (extras.empty()) extras = program.remaining();
    std::string joined;
    for (const std::string& extra : extras) joined += (joined.empty() ? "" : " ") + extra;
    if (app == &program && !extras.empty())
      return {Exit::kUsage, fmt::format("{} is not a subcommand (see {})", extras.front(), help)};
    return {Exit::kUsage,
            fmt::format("{}unexpected argument{} {} (see {})", where, extras.size() == 1 ? "" : "s", joined, help)};
  }
  // Only for a parse that entered no subcommand; something required but missing inside one gets
  // the parser's own text at the end.
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && Innermost(program) == &program) {
    const std::vector<std::string> rest = program.remaining();
    if (!rest.empty()) return {Exit::kUsage, fmt::format("{} is not a subcommand (see {})", rest.front(), help)};
    return {Exit::kUsage, fmt::format("no subcommand given (see {})", help)};
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    // "--size excludes --scale"
    const std::string text = error.what();
    // The 10 used below is the length of " excludes ": in "--size excludes --scale" the verb is
    // found at 6, so the second option starts at 16.
    const std::size_t verb = text.find(" excludes ");
    if (verb != std::string::npos)
      return {Exit::kUsage, fmt::format("{}{} and {} cannot be given together (see {})", where, text.substr(0, verb),
                                        text.substr(verb + 10), help)};
  }
  if (const auto* mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&error); mismatch != nullptr) {
    // "--frame: 1 required K missing": the option's name leads.
    const std::string text = error.what();
    // Without a colon, find gives npos and the whole text is used as the name.
    const std::string option = text.substr(0, text.find(':'));
    return {Exit::kUsage, fmt::format("{}{}: a value is missing (see {})", where, option, help)};
  }
  // Other errors keep the parser's wording, as does an exclusion whose text lacks the expected
  // verb.
  return {Exit::kUsage, fmt::format("{}{} (see {})", where, error.what(), help)};
}

}  // namespace zorvante::cli
