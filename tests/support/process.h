// Programs that the tests run as processes of their own: standard input from /dev/null, standard
// output and error captured in files (or standard error on a terminal that the caller reads), the
// exit status as a shell gives it (128 + the signal for a process a signal ended).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kerva_test {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::filesystem::path capture;                          // the folder of the two capture files
  std::filesystem::path directory;                        // the current folder; empty: this process's
  const std::vector<std::string>* environment = nullptr;  // NAME=VALUE each; null: this process's
  bool searchPath = false;                                // the program found on PATH, as a shell does
  bool closeOthers = false;                               // no descriptor above standard error inherited
  std::string errorTerminal;                              // standard error to this terminal, not a file
  bool outputTerminal = false;                            // standard output to errorTerminal too
  std::filesystem::path input;                            // standard input from this file; empty: /dev/null
};

// The whole of a file, empty when it cannot be read.
[[nodiscard]] std::string ReadFileText(const std::filesystem::path& path);

// Starts args[0] with args; -1 (and a test failure) when it cannot be started.
[[nodiscard]] pid_t StartProcess(std::vector<std::string> args, const ProcessOptions& options);
// A status from waitpid as a shell gives it.
[[nodiscard]] int ShellStatus(int waitStatus);
// The captured standard output (and standard error, unless it went to a terminal) of a process
// started with options, once it has ended with the shell status given.
[[nodiscard]] Outcome Captured(int status, const ProcessOptions& options);
// Runs args to its end.
[[nodiscard]] Outcome RunProcess(std::vector<std::string> args, const ProcessOptions& options);

}  // namespace kerva_test
