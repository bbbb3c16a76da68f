// The command line of the zorvante program: the arguments every subcommand that imports a clip
// takes (one way to add them), the checks option values carry, and the one line each mistake
// gives. A bad value reads "OPTION VALUE: expected WHAT" and ends the program with status 2.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "clip.h"
#include "status.h"

namespace CLI {
class App;
class Option;
class ParseError;
class Validator;
}  // namespace CLI

namespace zorvante::cli {

// A value the command line cannot take. The checks below throw it while the command line is
// parsed, so the parse stops at the first bad value and the program prints its line.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "OPTION VALUE: expected WHAT", as a usage failure.
[[nodiscard]] Failure BadValueFailure(std::string_view option, std::string_view value, std::string_view expected);

// A check for an option: accept tells whether a value is good; a bad one throws BadValue naming the
// option, the value and expected.
[[nodiscard]] CLI::Validator Expect(std::string option, std::string expected,
                                    std::function<bool(const std::string&)> accept);
// A whole number from low to high ("a frame number, 0 or more" when high is the largest there is).
[[nodiscard]] CLI::Validator WholeNumber(std::string option, std::string what, std::int64_t low, std::int64_t high);
// One of a few words ("expected png or pam").
[[nodiscard]] CLI::Validator OneOf(std::string option, std::vector<std::string> words);
// A check whose test gives the failure itself (its message is printed as it stands), or nothing.
[[nodiscard]] CLI::Validator Checked(std::function<MaybeFailure(const std::string&)> test);

// Adds the repeatable --drive X:=DIR to app; each value is checked as it is parsed.
CLI::Option* AddDriveOption(CLI::App& app, std::vector<std::string>& values);

// "png or pam", "index, name or none".
[[nodiscard]] std::string Alternatives(const std::vector<std::string>& words);

// What a subcommand that imports files takes: the path (or paths), --sequence, --drive and -q.
struct ClipArguments {
  std::vector<std::string> paths;   // one, unless the subcommand takes several
  bool sequence = false;            // import as the first frame of a numbered sequence
  std::vector<std::string> drives;  // --drive X:=DIR after the subcommand
  bool quiet = false;               // -q: no progress, summaries or hints

  const std::string& path() const { return paths.front(); }
  // -q given before the subcommand or after it.
  bool Quiet(const GlobalOptions& global) const { return quiet || global.quiet; }
  [[nodiscard]] ClipRequest Request(std::size_t index = 0) const { return {paths.at(index), sequence, drives}; }
};

enum class Inputs : std::uint8_t { kOne, kMany };

// Adds the path (or paths), --sequence, --drive and -q/--quiet to a subcommand, and the table of
// exit statuses to the end of its help.
void AddClipArguments(CLI::App& app, ClipArguments& arguments, Inputs inputs = Inputs::kOne);

// Adds --alpha auto|keep|drop: the host's decision of whether pictures keep their alpha, or alpha
// kept or dropped whatever the file says.
void AddAlphaOption(CLI::App& app, AlphaChoice& choice);

// The one line for a mistake that the command-line parser found (status 2), pointing at the help
// of the subcommand it was found in. An option the subcommand does not have is named first, with
// the option it most likely stands for ("did you mean --frame?") or the subcommands that have it.
[[nodiscard]] Failure UsageFailure(const CLI::ParseError& error, const CLI::App& program, int argc, char** argv);

}  // namespace zorvante::cli
