// zorvante: the stand-in host program. It loads the plug-in kerva.qlx and drives it.
#include <fmt/format.h>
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
