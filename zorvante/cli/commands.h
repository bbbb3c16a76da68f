// The zorvante program's subcommands. Each lives in its own cmd_*.cpp: its Add function declares
// the options of the subcommand (made by main.cpp, which lists each one's name, description and Add
// function in kCommands) and gives back what runs it once the command line is parsed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvante/host.h"
#include "zorvante/plugin.h"

// CLI11's classes by name only here: each file that includes CLI11 makes its eight validators
// (static objects) at every start, so only the files that declare or read options include it.
namespace CLI {
class App;
}  // namespace CLI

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

using AddCommand = Run (*)(CLI::App* command);

Run AddResources(CLI::App* command);
Run AddInfo(CLI::App* command);
Run AddExport(CLI::App* command);
Run AddSheet(CLI::App* command);
Run AddRender(CLI::App* command);
Run AddPlay(CLI::App* command);
Run AddView(CLI::App* command);
// zorvante help [SUBCOMMAND]: the program's help, or a subcommand's.
Run AddHelp(CLI::App* command);

// A subcommand's options are declared when the command line names it, or when they are needed for
// its help or for a message about the command line, not at every start (main.cpp): this declares
// them now, once, for a subcommand that main.cpp made.
void DeclareOptions(CLI::App& command);
// Ends the process with a command's status once standard output is written out (a report that
// could not be written fails a command that had succeeded). A command that has closed and renamed
// every file it wrote owes nothing more: what it still holds (its clip, the host and the plug-in
// loaded), the command line's objects and the runtime's static ones are not torn down piece by
// piece, their memory and mappings go with the process. The sanitizer and coverage builds return
// the status and tear everything down as usual, for their leak check and their counts.
int EndWith(int status);
// Closes the help of the program and of each subcommand with the exit statuses: made only when help
// or a message about the command line is to be shown, not at every start.
void AddHelpFooters(CLI::App& program);

// The program looks at none of the plug-in's service calls: its hosts log none.
inline HostOptions Unlogged(HostOptions options) {
  options.logCalls = false;
  return options;
}

// A host with the plug-in loaded. The plug-in is unloaded (its WEP runs) before the host goes.
struct Session {
  Host host;
  std::optional<Plugin> plugin;

  explicit Session(const HostOptions& options) : host(Unlogged(options)) {}
};

// Creates the host and loads the plug-in named by --plugin; on failure prints the reason (one line)
// and gives null.
std::unique_ptr<Session> OpenSession(const GlobalOptions& options, const HostOptions& hostOptions = {});

}  // namespace zorvante::cli
