#include "signals.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace zorvante::cli {
namespace {

constexpr int kSignalStatusBase = 128;
constexpr std::size_t kTemporarySlots = 64;

volatile std::sig_atomic_t stopSignal = 0;

// A slot's path is written while it is kWriting and read by the handler only while it is kHeld, so
// the handler never reads freed or half-written memory.
enum SlotState : int { kFree, kWriting, kHeld };
struct TemporarySlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX]{};
};
std::array<TemporarySlot, kTemporarySlots> temporaries;

void RemoveTemporaries() {
  for (TemporarySlot& slot : temporaries)
    if (slot.state.load() == kHeld) unlink(slot.path);
}

extern "C" void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    RemoveTemporaries();
    _exit(kSignalStatusBase + signal);
  }
  stopSignal = signal;
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaddset(&stop.sa_mask, SIGINT);
  sigaddset(&stop.sa_mask, SIGTERM);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

bool StopRequested() { return stopSignal != 0; }

Failure StopFailure(std::string_view what) {
  const int signal = stopSignal != 0 ? static_cast<int>(stopSignal) : SIGINT;
  const Exit status = signal == SIGTERM ? Exit::kTerminated : Exit::kInterrupted;
  return {status, fmt::format("{}: stopped by {}", what, signal == SIGTERM ? "SIGTERM" : "SIGINT")};
}

TemporaryName::TemporaryName(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    int expected = kFree;
    if (!temporaries[i].state.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(temporaries[i].path, path.c_str(), path.size() + 1);
    temporaries[i].state.store(kHeld);
    slot_ = static_cast<int>(i);
    return;
  }
}

TemporaryName::~TemporaryName() {
  if (slot_ >= 0) temporaries[static_cast<std::size_t>(slot_)].state.store(kFree);
}

}  // namespace zorvante::cli
