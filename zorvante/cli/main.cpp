// zorvante: the stand-in host program. It loads the plug-in kerva.qlx and drives it.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <array>
#include <exception>
#include <new>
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

constexpr std::array<AddCommand, 7> kCommands = {
    &AddInfo, &AddRender, &AddExport, &AddSheet, &AddPlay, &AddView, &AddResources,
};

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
  program.footer(ExitStatusHelp());

  std::vector<Command> commands;
  for (AddCommand add : kCommands) commands.push_back(add(program));
  commands.push_back(AddHelp(program));

  try {
    program.parse(argc, argv);
  } catch (const BadValue& error) {
    return Fail(Exit::kUsage, error.what());
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == Code(Exit::kOk)) return program.exit(error);
    return Report(UsageFailure(error, program, argc, argv));
  }
  for (const Command& command : commands)
    if (command.app->parsed()) return command.run(options);
  return Fail(Exit::kUsage, "no subcommand given (see zorvante --help)");
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(terminateBeforeMain.before);
  InstallSignalHandlers();
  try {
    int status = Main(argc, argv);
    if (auto failure = FinishStandardOutput(); failure && status == Code(Exit::kOk)) status = Report(*failure);
    return status;
  } catch (const std::bad_alloc&) {
    return Fail(Exit::kHost, "out of memory");
  } catch (const std::exception& error) {
    return Fail(Exit::kFailure, error.what());
  } catch (...) {
    return Fail(Exit::kFailure, "unexpected failure");
  }
}
