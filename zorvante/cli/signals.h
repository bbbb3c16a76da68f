// Signals of the zorvante program. SIGINT and SIGTERM ask the run to stop: commands look at
// StopRequested() between frames and between the rows of a picture they write, remove what they had
// not finished, say what was done and end with 130 or 143. A second such signal ends the program at
// once, after ending its worker processes, waiting for them and removing every temporary output
// file still registered. SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe or past
// the file size limit fails as a write (status 8) instead of killing the program.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

#include "status.h"

namespace zorvante::cli {

void InstallSignalHandlers();

// Whether SIGINT or SIGTERM has come.
[[nodiscard]] bool StopRequested();
// The failure that ends a stopped run: status 130 for SIGINT, 143 for SIGTERM, and what of the
// work stopped.
[[nodiscard]] Failure StopFailure(std::string_view what);

// SIGINT and SIGTERM held back while an object lives, so that a wait can let them in atomically
// (WaitUntilReady) instead of missing one that comes between a look at StopRequested and the wait.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
  // The signal mask from before with the stop signals let in, for the wait.
  const sigset_t& open() const { return open_; }

 private:
  sigset_t before_;
  sigset_t open_;
};

// The process group of the worker processes: a second stop signal kills the group and waits for it
// before the program ends. 0 when there are no workers.
void SetWorkerGroup(pid_t group);

// In a worker process just forked: the program's registered temporary files are the program's, so
// they are forgotten; SIGINT and SIGTERM (the program's death is a SIGTERM) remove the files that
// the worker has registered and end it with 128 + the signal.
void BecomeWorker();
// In a worker whose program is gone or done with it: removes every file it registered. (A program
// that dies closes the worker's pipes before its death is signalled, so an idle worker sees the
// end of its orders first.)
void RemoveWorkerTemporaries();

// A temporary file that a second stop signal removes before the program ends (in a worker: that the
// worker's death removes). The registry holds a fixed number of paths; one that does not fit is
// still removed by its owner on the first signal.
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
