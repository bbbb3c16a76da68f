// zorvante: the stand-in host program. It loads the plug-in kerva.qlx and drives it.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "paths.h"
#include "signals.h"
#include "status.h"
#include "streams.h"

namespace {

using namespace zorvante::cli;

// Before main the libraries' static objects are made (CLI11's validators among them), and under a
// small address-space limit memory can run out there, where no handler can catch it and the
// runtime ends in std::terminate. Until main begins, that ending is said as what it is: out of
// memory, with its status. The handler is set before every other static object of the program is
// made, and main puts the one from before back.
[[noreturn]] void OutOfMemoryBeforeMain() noexcept {
  static constexpr char kLine[] = "zorvante: out of memory\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(Code(Exit::kHost));
}

struct TerminateBeforeMain {
  std::terminate_handler before = std::set_terminate(&OutOfMemoryBeforeMain);
};
__attribute__((init_priority(101))) TerminateBeforeMain terminateBeforeMain;

struct Subcommand {
  const char* name;
  const char* description;
  AddCommand add;
};

constexpr std::array<Subcommand, 8> kCommands = {{
    {"info", "Import Targa files through the plug-in and show what it reports", &AddInfo},
    {"render", "Draw one frame of a still or numbered sequence into a picture file", &AddRender},
    {"export", "Write every frame of a clip as a numbered picture file", &AddExport},
    {"sheet", "Draw every frame as a thumbnail on one contact sheet", &AddSheet},
    {"play", "Fetch every frame of a clip as a host playing it would, and time it", &AddPlay},
    {"view", "Look at a clip in the browser, frame by frame, drawn by the plug-in", &AddView},
    {"resources", "Show the plug-in's names, entries, imports and resources", &AddResources},
    {"help", "Show the help of the program, or of one subcommand", &AddHelp},
}};

// The subcommands made, each with its name and description alone until its options are declared:
// when the parser reaches it on the command line (its pre-parse call, made before its arguments
// are parsed), or when its help or a message about the command line needs them. A start thus
// declares the options of the one subcommand it runs, not of all eight.
struct Declared {
  CLI::App* app;
  AddCommand add;
  std::optional<Run> run;
};
std::vector<Declared>* declared = nullptr;  // Main's, while it runs

// The status the process ends with once standard output is written out: a report that could not
// be written fails a command that had succeeded.
int Finished(int status) {
  if (auto failure = FinishStandardOutput(); failure && status == Code(Exit::kOk)) status = Report(*failure);
  return status;
}

void DeclareAll(CLI::App& program) {
  if (declared == nullptr) return;
  for (const Declared& command : *declared) DeclareOptions(*command.app);
  AddHelpFooters(program);
}

int Main(int argc, char** argv) {
  CLI::App program{"zorvante: the host that imports Targa pictures through the plug-in kerva.qlx", "zorvante"};
  GlobalOptions options;
  options.argv = argv;
  options.pluginPath = zorvante::DefaultPluginPath();
  program.set_version_flag("-V,--version", "zorvante " KERVA_VERSION, "Print the program's version and exit");
  program
      .add_option(
          "--plugin", options.pluginPath,
          "The plug-in module file (default: kerva.qlx beside the program, or in ../lib/kerva/ from its folder)")
      ->type_name("FILE")
      ->check(Expect("--plugin", "a module file", [](const std::string& value) { return !value.empty(); }));
  AddDriveOption(program, options.drives);
  program.add_flag("-q,--quiet", options.quiet, "Print no progress, summary or hint; failures and warnings still show");
  program.require_subcommand(1);

  std::vector<Declared> commands;
  commands.reserve(kCommands.size());
  struct Forget {
    ~Forget() { declared = nullptr; }
  } forget;
  declared = &commands;
  for (const Subcommand& subcommand : kCommands) {
    CLI::App* app = program.add_subcommand(subcommand.name, subcommand.description);
    commands.push_back({app, subcommand.add, std::nullopt});
    app->preparse_callback([app](std::size_t) { DeclareOptions(*app); });
  }

  try {
    program.parse(argc, argv);
  } catch (const BadValue& error) {
    return Fail(Exit::kUsage, error.what());
  } catch (const CLI::CallForVersion& error) {
    return program.exit(error);
  } catch (const CLI::ParseError& error) {
    // Help and the messages about a wrong command line speak of every subcommand's options.
    DeclareAll(program);
    if (error.get_exit_code() == Code(Exit::kOk)) return program.exit(error);
    return Report(UsageFailure(error, program, argc, argv));
  }
  for (const Declared& command : commands)
    if (command.app->parsed() && command.run) return EndWith((*command.run)(options));
  return Fail(Exit::kUsage, "no subcommand given (see zorvante --help)");
}

}  // namespace

namespace zorvante::cli {

int EndWith(int status) {
  status = Finished(status);
#ifndef KERVA_TEAR_DOWN_AT_EXIT
  std::fflush(nullptr);
  _exit(status);
#endif
  return status;
}

void AddHelpFooters(CLI::App& program) {
  const std::string footer = ExitStatusHelp();
  program.footer(footer);
  for (CLI::App* command : program.get_subcommands({})) command->footer(footer);
}

void DeclareOptions(CLI::App& command) {
  if (declared == nullptr) return;
  for (Declared& entry : *declared)
    if (entry.app == &command && !entry.run) entry.run = entry.add(entry.app);
}

}  // namespace zorvante::cli

int main(int argc, char** argv) {
  std::set_terminate(terminateBeforeMain.before);
  InstallSignalHandlers();
  try {
    return Finished(Main(argc, argv));
  } catch (const std::bad_alloc&) {
    return Fail(Exit::kHost, "out of memory");
  } catch (const std::exception& error) {
    return Fail(Exit::kFailure, error.what());
  } catch (...) {
    return Fail(Exit::kFailure, "unexpected failure");
  }
}
