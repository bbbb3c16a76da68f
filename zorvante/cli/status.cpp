/*
 * Builds the exit status help from kExitStatuses and prints failures and warnings on standard
 * error. Standard output is flushed before each message, so that the two streams keep their order
 * on a shared terminal.
 */
#include "status.h"

#include <fmt/format.h>

#include <cstdio>

#include "streams.h"

namespace zorvante::cli {

std::string ExitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitInfo& info : kExitStatuses) text += fmt::format("  {}  {}\n", Code(info.status), info.meaning);
  return text;
}

int Report(const Failure& failure) {
  FlushOut();
  WriteError("zorvante: " + Shown(failure.message) + "\n");
  return Code(failure.status);
}

int Fail(Exit status, std::string_view message) { return Report({status, std::string(message)}); }

void Warn(std::string_view message) {
  FlushOut();
  WriteError("zorvante: warning: " + Shown(message) + "\n");
}

}  // namespace zorvante::cli
