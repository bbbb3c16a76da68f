/*
 * Turns SIGINT and SIGTERM into a flag that commands poll, and keeps a table of temporary paths
 * that a handler can unlink. The first signal only sets stopSignal; a second kills the worker
 * group, removes the registered files and exits. A forked worker calls BecomeWorker, which empties
 * its copy of the table and puts in a handler that exits at the first signal.
 */
#include "signals.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace zorvante::cli {
namespace {

constexpr int kSignalStatusBase = 128;
// More than the frames an export can have in flight (4 a worker, at most 1024 workers).
constexpr std::size_t kTemporarySlots = 8192;

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t workerGroup = 0;

// A slot holds a path of its own (made before it is published, freed after it is taken out), so the
// handler never reads freed or half-written memory.
std::array<std::atomic<char*>, kTemporarySlots> temporaries{};

void RemoveTemporaries() {
  for (std::atomic<char*>& slot : temporaries)
    if (const char* path = slot.load(); path != nullptr) unlink(path);
}

void EndWorkers() {
  const pid_t group = workerGroup;
  // With 0, kill(-group) would signal the program's own process group.
  if (group <= 0) return;
  kill(-group, SIGKILL);
  // Reaps until waitpid finds no child left in the group; an interrupted wait is tried again.
  while (waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
  }
}

extern "C" void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    const int saved = errno;
    EndWorkers();
    RemoveTemporaries();
    errno = saved;
    // _exit skips the atexit functions and stdio flushing, which must not run inside a signal
    // handler.
    _exit(kSignalStatusBase + signal);
  }
  stopSignal = signal;
}

extern "C" void OnWorkerSignal(int signal) {
  RemoveTemporaries();
  _exit(kSignalStatusBase + signal);
}

void Handle(int signal, void (*handler)(int)) {
  // The flags stay 0, without SA_RESTART, so a blocked write or poll returns EINTR and its caller
  // can look at StopRequested(). Masking both signals keeps one handler from interrupting the
  // other.
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
  Handle(SIGINT, OnStopSignal);
  Handle(SIGTERM, OnStopSignal);
}

bool StopRequested() { return stopSignal != 0; }

Failure StopFailure(std::string_view what) {
  // When no signal is recorded, the failure is given as SIGINT's.
  const int signal = stopSignal != 0 ? static_cast<int>(stopSignal) : SIGINT;
  const Exit status = signal == SIGTERM ? Exit::kTerminated : Exit::kInterrupted;
  return {status, fmt::format("{}: stopped by {}", what, signal == SIGTERM ? "SIGTERM" : "SIGINT")};
}

StopSignalsHeld::StopSignalsHeld() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &before_);
  open_ = before_;
  sigdelset(&open_, SIGINT);
  sigdelset(&open_, SIGTERM);
}

StopSignalsHeld::~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void SetWorkerGroup(pid_t group) { workerGroup = group; }

void BecomeWorker() {
  // Emptied before the worker's handlers go in, since those unlink whatever the table holds.
  for (std::atomic<char*>& slot : temporaries) slot.store(nullptr);
  workerGroup = 0;
  stopSignal = 0;
  Handle(SIGINT, OnWorkerSignal);
  Handle(SIGTERM, OnWorkerSignal);
}

void RemoveWorkerTemporaries() { RemoveTemporaries(); }

TemporaryName::TemporaryName(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return;
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    // Set again for each slot, because a failed exchange overwrites it with the path found there.
    char* expected = nullptr;
    if (!temporaries[i].compare_exchange_strong(expected, copy)) continue;
    slot_ = static_cast<int>(i);
    return;
  }
  std::free(copy);
}

TemporaryName::~TemporaryName() {
  if (slot_ >= 0) std::free(temporaries[static_cast<std::size_t>(slot_)].exchange(nullptr));
}

}  // namespace zorvante::cli
