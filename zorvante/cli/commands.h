// The zorvante program's subcommands. Each lives in its own cmd_*.cpp: its Add function declares
// the subcommand and its options on the program's App and gives back what runs it once the command
// line is parsed. main.cpp lists the Add functions in kCommands.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvante/host.h"
#include "zorvante/plugin.h"

namespace zorvante::cli {

// Options that come before the subcommand.
struct GlobalOptions {
  std::string pluginPath;           // --plugin; DefaultPluginPath() unless given
  std::vector<std::string> drives;  // --drive X:=DIR, before the subcommand
  bool quiet = false;               // -q before the subcommand
  char** argv = nullptr;            // the program's arguments as given, ending in null
};

// Runs a parsed subcommand and gives the program's exit status.
using Run = std::function<int(const GlobalOptions&)>;

struct Command {
  CLI::App* app;
  Run run;
};

using AddCommand = Command (*)(CLI::App& program);

Command AddResources(CLI::App& program);
Command AddInfo(CLI::App& program);
Command AddExport(CLI::App& program);
Command AddSheet(CLI::App& program);
Command AddRender(CLI::App& program);
Command AddPlay(CLI::App& program);
Command AddView(CLI::App& program);
// zorvante help [SUBCOMMAND]: the program's help, or a subcommand's.
Command AddHelp(CLI::App& program);

// A host with the plug-in loaded. The plug-in is unloaded (its WEP runs) before the host goes.
struct Session {
  Host host;
  std::optional<Plugin> plugin;

  explicit Session(const HostOptions& options) : host(options) {}
};

// Creates the host and loads the plug-in named by --plugin; on failure prints the reason (one line)
// and gives null.
std::unique_ptr<Session> OpenSession(const GlobalOptions& options, const HostOptions& hostOptions = {});

}  // namespace zorvante::cli
