#include "streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "signals.h"

namespace zorvante::cli {
namespace {

constexpr unsigned char kDelete = 0x7F;

int outputError = 0;
bool outputFailureReported = false;

void KeepOutputError(int error) {
  if (outputError == 0) outputError = error != 0 ? error : EIO;
}

// How bytes reach standard output without a write that a stop signal cannot end: a pipe or FIFO
// through a description of its own that does not block (opened anew, so that the one shared with
// the shell keeps its flags), a socket by sends that do not block; anything else (a file, a
// terminal) by plain writes, which a signal interrupts.
struct OutputWay {
  int fd = STDOUT_FILENO;
  bool socket = false;
  bool waits = false;  // fd does not block: wait for room with ppoll
};

OutputWay OpenOutputWay() {
  OutputWay way;
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0) return way;
  if (S_ISSOCK(info.st_mode)) {
    way.socket = way.waits = true;
  } else if (S_ISFIFO(info.st_mode)) {
    const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && fstat(fd, &opened) == 0 && opened.st_dev == info.st_dev && opened.st_ino == info.st_ino) {
      way.fd = fd;
      way.waits = true;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return way;
}

ssize_t WriteSome(const OutputWay& way, const std::uint8_t* bytes, std::size_t size, const sigset_t& open) {
  if (way.socket) return send(way.fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (way.waits) return write(way.fd, bytes, size);
  // A write that may block runs with the stop signals let in, so that one interrupts it.
  sigset_t held;
  sigprocmask(SIG_SETMASK, &open, &held);
  const ssize_t n = write(way.fd, bytes, size);
  const int error = errno;
  sigprocmask(SIG_SETMASK, &held, nullptr);
  errno = error;
  return n;
}

}  // namespace

int WriteOutBytes(std::span<const std::uint8_t> bytes) {
  FlushOut();
  if (outputError != 0) return outputError;
  static const OutputWay way = OpenOutputWay();
  const StopSignalsHeld held;
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (StopRequested()) return EINTR;
    const ssize_t n = WriteSome(way, next, left, held.open());
    if (n > 0) {
      next += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{way.fd, POLLOUT, 0};
      static_cast<void>(ppoll(&ready, 1, nullptr, &held.open()));
      continue;
    }
    KeepOutputError(n < 0 ? errno : EIO);
    return outputError;
  }
  return 0;
}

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
