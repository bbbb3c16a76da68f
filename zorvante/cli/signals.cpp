#include "signals.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace zorvante::cli {
namespace {

constexpr int kSignalStatusBase = 128;
constexpr std::size_t kTemporarySlots = 64;

volatile std::sig_atomic_t stopSignal = 0;
std::array<std::atomic<char*>, kTemporarySlots> temporaries{};

void RemoveTemporaries() {
  for (auto& slot : temporaries)
    if (char* path = slot.load(); path != nullptr) unlink(path);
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
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    char* expected = nullptr;
    if (temporaries[i].compare_exchange_strong(expected, copy)) {
      slot_ = static_cast<int>(i);
      return;
    }
  }
  delete[] copy;
}

TemporaryName::~TemporaryName() {
  if (slot_ < 0) return;
  delete[] temporaries[static_cast<std::size_t>(slot_)].exchange(nullptr);
}

}  // namespace zorvante::cli
