#include "streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvante::cli {
namespace {

constexpr unsigned char kDelete = 0x7F;

int outputError = 0;
bool outputFailureReported = false;

void KeepOutputError(int error) {
  if (outputError == 0) outputError = error != 0 ? error : EIO;
}

}  // namespace

void WriteOut(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) KeepOutputError(errno);
}

void FlushOut() {
  if (std::fflush(stdout) != 0) KeepOutputError(errno);
}

MaybeFailure FinishStandardOutput() {
  FlushOut();
  if (std::ferror(stdout) != 0) KeepOutputError(EIO);
  if (outputError == 0 || outputFailureReported) return std::nullopt;
  outputFailureReported = true;
  return Failure{Exit::kOutput,
                 fmt::format("standard output: cannot write the report: {}", std::strerror(outputError))};
}

void StandardOutputFailureReported() {
  KeepOutputError(EIO);
  outputFailureReported = true;
}

void WriteError(std::string_view text) noexcept {
  if (!text.empty()) static_cast<void>(std::fwrite(text.data(), 1, text.size(), stderr));
  static_cast<void>(std::fflush(stderr));
  std::clearerr(stderr);
}

std::string Shown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == kDelete)
      shown += fmt::format("\\x{:02x}", byte);
    else
      shown += c;
  }
  return shown;
}

}  // namespace zorvante::cli
