// zorvante help [SUBCOMMAND]: the same text as zorvante --help or zorvante SUBCOMMAND --help.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "status.h"
#include "streams.h"

namespace zorvante::cli {

Run AddHelp(CLI::App* app) {
  auto topic = std::make_shared<std::string>();
  app->add_option("subcommand", *topic, "The subcommand to show the help of")->type_name("SUBCOMMAND");
  CLI::App& program = *app->get_parent();
  return [&program, app, topic](const GlobalOptions&) {
    AddHelpFooters(program);
    if (topic->empty()) {
      // The program as a whole: its own help would be that of the subcommand parsed, help.
      Print("{}", program.get_formatter()->make_help(&program, program.get_name(), CLI::AppFormatMode::Normal));
      return Code(Exit::kOk);
    }
    CLI::App* command = nullptr;
    for (CLI::App* candidate : program.get_subcommands({}))
      if (candidate != app && candidate->check_name(*topic)) command = candidate;
    if (command == nullptr)
      return Fail(Exit::kUsage, fmt::format("help {}: no such subcommand (see zorvante --help)", *topic));
    DeclareOptions(*command);
    Print("{}", command->help(program.get_name()));
    return Code(Exit::kOk);
  };
}

}  // namespace zorvante::cli
