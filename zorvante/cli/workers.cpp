#include "workers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "arguments.h"
#include "signals.h"

namespace zorvante::cli {
namespace {

constexpr int kMaxJobs = 1024;

// What a worker sends back for one frame, followed by the message, the name and the bytes.
struct ResultHeader {
  std::int32_t frame;
  std::int32_t status;  // Exit of the failure
  std::uint8_t failed;
  std::uint8_t stop;
  std::uint32_t messageSize;
  std::uint32_t nameSize;
  std::uint64_t byteCount;
};

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SendResult(int fd, const FrameResult& result) {
  const std::string message = result.failure ? result.failure->message : std::string();
  const ResultHeader header{result.frame,
                            result.failure ? Code(result.failure->status) : 0,
                            static_cast<std::uint8_t>(result.failure ? 1 : 0),
                            static_cast<std::uint8_t>(result.stop ? 1 : 0),
                            static_cast<std::uint32_t>(message.size()),
                            static_cast<std::uint32_t>(result.name.size()),
                            result.bytes.size()};
  return WriteAll(fd, &header, sizeof header) && WriteAll(fd, message.data(), message.size()) &&
         WriteAll(fd, result.name.data(), result.name.size()) && WriteAll(fd, result.bytes.data(), result.bytes.size());
}

std::optional<FrameResult> ReceiveResult(int fd) {
  ResultHeader header{};
  if (!ReadAll(fd, &header, sizeof header)) return std::nullopt;
  FrameResult result;
  result.frame = header.frame;
  result.stop = header.stop != 0;
  std::string message(header.messageSize, '\0');
  result.name.resize(header.nameSize);
  result.bytes.resize(header.byteCount);
  if (!ReadAll(fd, message.data(), message.size()) || !ReadAll(fd, result.name.data(), result.name.size()) ||
      !ReadAll(fd, result.bytes.data(), result.bytes.size()))
    return std::nullopt;
  if (header.failed != 0) result.failure = Failure{static_cast<Exit>(header.status), std::move(message)};
  return result;
}

struct Worker {
  pid_t pid = -1;
  int commands = -1;  // frame numbers to the worker
  int results = -1;   // results from it
  std::optional<int> frame;
};

// A worker's life: a frame number in, its result out, until the program closes its pipe or goes.
[[noreturn]] void WorkerLoop(int commands, int results, const DrawFrame& draw) {
  std::int32_t frame = 0;
  while (ReadAll(commands, &frame, sizeof frame))
    if (!SendResult(results, draw(frame))) ::_exit(Code(Exit::kFailure));
  ::_exit(Code(Exit::kOk));
}

void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string HowItEnded(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return "ended";
  if (WIFSIGNALED(status))
    return fmt::format("was ended by signal {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)));
  return fmt::format("ended with status {}", WEXITSTATUS(status));
}

// Starts the workers; a failure when one cannot be started (those started are stopped again).
MaybeFailure StartWorkers(std::vector<Worker>& workers, int jobs, const DrawFrame& draw) {
  std::fflush(stdout);
  std::fflush(stderr);
  for (int i = 0; i < jobs; ++i) {
    int commands[2];
    int results[2];
    if (::pipe2(commands, O_CLOEXEC) != 0)
      return Failure{Exit::kHost, fmt::format("cannot start worker processes: {}", std::strerror(errno))};
    if (::pipe2(results, O_CLOEXEC) != 0) {
      ::close(commands[0]);
      ::close(commands[1]);
      return Failure{Exit::kHost, fmt::format("cannot start worker processes: {}", std::strerror(errno))};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      for (int fd : {commands[0], commands[1], results[0], results[1]}) ::close(fd);
      return Failure{Exit::kHost, fmt::format("cannot start worker processes: {}", std::strerror(error))};
    }
    if (pid == 0) {
      // The other workers' pipes stay with the program, or those workers would never see the end.
      for (Worker& other : workers) {
        Close(other.commands);
        Close(other.results);
      }
      ::close(commands[1]);
      ::close(results[0]);
      WorkerLoop(commands[0], results[1], draw);
    }
    ::close(commands[0]);
    ::close(results[1]);
    workers.push_back({pid, commands[1], results[0], std::nullopt});
  }
  return std::nullopt;
}

void StopWorkers(std::vector<Worker>& workers) {
  for (Worker& worker : workers) Close(worker.commands);
  for (Worker& worker : workers) {
    Close(worker.results);
    if (worker.pid > 0) ::waitpid(worker.pid, nullptr, 0);
  }
}

}  // namespace

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

void AddJobsOption(CLI::App& app, int& jobs) {
  jobs = ProcessorCount();
  app.add_option("-j,--jobs", jobs, "Frames drawn at once, each by its own worker process (default: the processors)")
      ->type_name("N")
      ->check(WholeNumber("--jobs", "a number of worker processes", 1, kMaxJobs))
      ->capture_default_str();
}

MaybeFailure DrawFrames(FrameRange range, int jobs, Lead lead, const DrawFrame& draw, const TakeFrame& take) {
  jobs = std::min(jobs, range.count());
  if (jobs <= 1) {
    for (int frame = range.first; frame <= range.last; ++frame) {
      FrameResult result = draw(frame);
      if (!take(result)) break;
    }
    return std::nullopt;
  }

  std::vector<Worker> workers;
  if (auto failure = StartWorkers(workers, jobs, draw)) {
    StopWorkers(workers);
    return failure;
  }
  MaybeFailure lost;
  std::map<int, FrameResult> finished;
  int next = range.first;   // the next frame to hand out
  int taken = range.first;  // the next frame to take
  bool stopping = false;    // no more frames handed out
  bool halted = false;      // take asked to stop
  const int ahead = jobs * static_cast<int>(lead);
  const auto handOut = [&] {
    for (Worker& worker : workers) {
      if (stopping || next > range.last || next >= taken + ahead) return;
      if (worker.frame || worker.results < 0) continue;
      const std::int32_t frame = next;
      if (!WriteAll(worker.commands, &frame, sizeof frame)) continue;
      worker.frame = next++;
    }
  };

  handOut();
  std::vector<pollfd> polled;
  std::vector<Worker*> busy;
  while (taken <= range.last) {
    polled.clear();
    busy.clear();
    for (Worker& worker : workers)
      if (worker.frame) {
        polled.push_back({worker.results, POLLIN, 0});
        busy.push_back(&worker);
      }
    if (busy.empty()) break;
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      lost = Failure{Exit::kFailure, fmt::format("cannot wait for the worker processes: {}", std::strerror(errno))};
      break;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      Worker& worker = *busy[i];
      const int frame = *worker.frame;
      worker.frame.reset();
      if (auto result = ReceiveResult(worker.results); result && result->frame == frame) {
        finished.emplace(frame, std::move(*result));
        continue;
      }
      Close(worker.commands);
      Close(worker.results);
      if (!lost)
        lost = Failure{Exit::kFailure,
                       fmt::format("frame {}: the worker process drawing it {}", frame, HowItEnded(worker.pid))};
      worker.pid = -1;
      stopping = true;
    }
    for (auto it = finished.find(taken); it != finished.end() && !halted; it = finished.find(taken)) {
      if (!take(it->second)) {
        halted = stopping = true;
        // A stop signal abandons the frames being drawn, as it does in one process.
        if (StopRequested())
          for (const Worker& other : workers)
            if (other.frame && other.pid > 0) ::kill(other.pid, SIGTERM);
      }
      finished.erase(it);
      ++taken;
    }
    handOut();
  }
  // What was finished after a stop is still given back, so that every file written is counted.
  for (auto& [frame, result] : finished) take(result);
  StopWorkers(workers);
  return lost;
}

}  // namespace zorvante::cli
