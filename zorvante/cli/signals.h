// Signals of the zorvante program. SIGINT and SIGTERM ask the run to stop: commands look at
// StopRequested() between frames and between the rows of a picture they write, remove what they had
// not finished, say what was done and end with 130 or 143. A second such signal ends the program at
// once, after removing every temporary output file still registered. SIGPIPE and SIGXFSZ are
// ignored, so that a write to a closed pipe or past the file size limit fails as a write (status 8)
// instead of killing the program.
#pragma once

#include <string>

#include "status.h"

namespace zorvante::cli {

void InstallSignalHandlers();

// Whether SIGINT or SIGTERM has come.
[[nodiscard]] bool StopRequested();
// The failure that ends a stopped run: status 130 for SIGINT, 143 for SIGTERM, and what of the
// work stopped.
[[nodiscard]] Failure StopFailure(std::string_view what);

// A temporary file that a second stop signal removes before the program ends. The registry holds a
// fixed number of paths; one that does not fit is still removed by its owner on the first signal.
class TemporaryName {
 public:
  explicit TemporaryName(const std::string& path);
  ~TemporaryName();
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace zorvante::cli
