#include "workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "arguments.h"
#include "signals.h"
#include "streams.h"

namespace zorvante::cli {
namespace {

constexpr int kMaxJobs = 1024;
// Descriptors kept free for the program and each worker besides the workers' pipes: the frame file
// being read, the temporary file being made or filled, the folder looked at.
constexpr long kSpareDescriptors = 8;
constexpr long kDescriptorsAWorker = 2;  // the program's ends of its two pipes

// What the program sends a worker for one frame, followed by the temporary file's path.
struct Order {
  std::int32_t frame;
  std::int32_t takenBelow;  // every frame below this one is taken: its file is the program's now
  std::uint32_t temporarySize;
};

// What a worker sends back for one frame, followed by the message, the name, the warning and the
// bytes.
struct ResultHeader {
  std::int32_t frame;
  std::int32_t status;  // Exit of the failure
  std::uint8_t failed;
  std::uint8_t stop;
  std::uint8_t opaqueAlpha;
  std::uint8_t droppedAlpha;
  std::uint32_t messageSize;
  std::uint32_t nameSize;
  std::uint32_t warningSize;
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
                            static_cast<std::uint8_t>(result.opaqueAlpha ? 1 : 0),
                            static_cast<std::uint8_t>(result.droppedAlpha ? 1 : 0),
                            static_cast<std::uint32_t>(message.size()),
                            static_cast<std::uint32_t>(result.name.size()),
                            static_cast<std::uint32_t>(result.warning.size()),
                            result.bytes.size()};
  return WriteAll(fd, &header, sizeof header) && WriteAll(fd, message.data(), message.size()) &&
         WriteAll(fd, result.name.data(), result.name.size()) &&
         WriteAll(fd, result.warning.data(), result.warning.size()) &&
         WriteAll(fd, result.bytes.data(), result.bytes.size());
}

std::optional<FrameResult> ReceiveResult(int fd) {
  ResultHeader header{};
  if (!ReadAll(fd, &header, sizeof header)) return std::nullopt;
  FrameResult result;
  result.frame = header.frame;
  result.stop = header.stop != 0;
  result.opaqueAlpha = header.opaqueAlpha != 0;
  result.droppedAlpha = header.droppedAlpha != 0;
  std::string message(header.messageSize, '\0');
  result.name.resize(header.nameSize);
  result.warning.resize(header.warningSize);
  result.bytes.resize(header.byteCount);
  if (!ReadAll(fd, message.data(), message.size()) || !ReadAll(fd, result.name.data(), result.name.size()) ||
      !ReadAll(fd, result.warning.data(), result.warning.size()) ||
      !ReadAll(fd, result.bytes.data(), result.bytes.size()))
    return std::nullopt;
  if (header.failed != 0) result.failure = Failure{static_cast<Exit>(header.status), std::move(message)};
  return result;
}

FrameResult Stopping(int frame, Failure failure) {
  FrameResult result;
  result.frame = frame;
  result.failure = std::move(failure);
  result.stop = true;
  return result;
}

// Draw, with what it throws turned into the frame's failure: the same line and status in a worker
// as in the program.
FrameResult DrawCaught(FramePipeline& pipeline, int frame, const std::string& temporary) {
  try {
    return pipeline.Draw(frame, temporary);
  } catch (const std::bad_alloc&) {
    return Stopping(frame, {Exit::kHost, fmt::format("frame {}: out of memory", frame)});
  } catch (const std::exception& error) {
    return Stopping(frame, {Exit::kFailure, fmt::format("frame {}: {}", frame, error.what())});
  }
}

// A worker's life: an order in, its result out, until the program closes its pipe or goes. It ends
// here with _exit, never by returning into the program's code; when not even a failure can be sent,
// its status says what it would have been (6: out of memory). The files it still holds are removed:
// the program has renamed those it took (their temporary names are gone) and gives up the others.
[[noreturn]] void WorkerLoop(int orders, int results, FramePipeline& pipeline) {
  int status = Code(Exit::kOk);
  // The temporary files this worker was given and the program has not taken yet; alive until _exit.
  std::map<int, std::unique_ptr<TemporaryName>> held;
  try {
    Order order{};
    while (ReadAll(orders, &order, sizeof order)) {
      std::string temporary(order.temporarySize, '\0');
      if (!ReadAll(orders, temporary.data(), temporary.size())) break;
      held.erase(held.begin(), held.lower_bound(order.takenBelow));
      if (!temporary.empty()) held[order.frame] = std::make_unique<TemporaryName>(temporary);
      if (!SendResult(results, DrawCaught(pipeline, order.frame, temporary))) {
        status = Code(Exit::kFailure);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    status = Code(Exit::kHost);
  } catch (...) {
    status = Code(Exit::kFailure);
  }
  RemoveWorkerTemporaries();
  ::_exit(status);
}

void Close(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What ended a worker that gave no result for frame, as that frame's failure.
Failure WorkerLost(pid_t pid, int frame) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid)
    return {Exit::kFailure, fmt::format("frame {}: the worker process drawing it ended", frame)};
  if (WIFSIGNALED(status))
    return {Exit::kFailure, fmt::format("frame {}: the worker process drawing it was ended by signal {} ({})", frame,
                                        WTERMSIG(status), ::strsignal(WTERMSIG(status)))};
  if (WEXITSTATUS(status) == Code(Exit::kHost)) return {Exit::kHost, fmt::format("frame {}: out of memory", frame)};
  return {Exit::kFailure,
          fmt::format("frame {}: the worker process drawing it ended with status {}", frame, WEXITSTATUS(status))};
}

// Descriptors this process may still open, as far as can be told.
long DescriptorsFree() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxJobs * 4;
  long open = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder))
      if (entry->d_name[0] != '.') ++open;
    ::closedir(folder);
    --open;  // the folder's own
  } else {
    for (long fd = 0; fd < static_cast<long>(limit.rlim_cur) && fd < kMaxJobs * 4; ++fd)
      if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return static_cast<long>(limit.rlim_cur) - open;
}

using Clock = std::chrono::steady_clock;

// Workers are started as the frames need them: a worker costs its start (the fork, the faults of
// the memory it makes its own: about 6 ms of processor time on 1280x720 frames), which is more than
// a small frame's drawing. Whenever all are busy with frames waiting, enough are started that each
// has at least kWorthAWorker (ten starts) of the frames left to draw, at the processor time a frame
// takes: the mean of the frames back (a worker's first frame, which holds its start, left out once
// there are others), or, until a first frame comes back, the most a worker has spent on its frame
// so far, which its frame takes at least; that is looked at each kProbe. Processor time, not the
// time on the clock: on a loaded machine a frame waits for a processor as long as it runs, and more
// workers would only wait with it.
constexpr Clock::duration kProbe = std::chrono::milliseconds(4);
constexpr Clock::duration kWorthAWorker = std::chrono::milliseconds(60);

struct Worker {
  pid_t pid = -1;
  int orders = -1;   // frame numbers to the worker
  int results = -1;  // results from it
  std::optional<int> frame;
  Clock::time_point handedOut;     // when it was given its frame
  bool drawnBefore = false;        // it has given a result before
  std::optional<clockid_t> clock;  // its processor time, where that can be read
  Clock::duration ranBefore{};     // the processor time it had taken before its frame

  // The processor time it has taken, or failing that the time since its frame was handed out.
  Clock::duration Ran() const {
    timespec now{};
    if (clock && ::clock_gettime(*clock, &now) == 0)
      return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return ranBefore + (Clock::now() - handedOut);
  }
  // What it has spent on its frame so far (its start too, on its first).
  Clock::duration OnFrame() const { return Ran() - ranBefore; }
};

// The worker processes of one run. Whatever ends the run, the destructor ends them and waits.
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { End(true); }

  // The workers that descriptors allow, up to jobs; gives why there are fewer, when there are.
  static int Room(int jobs, std::string& why) {
    const long room = (DescriptorsFree() - kSpareDescriptors) / kDescriptorsAWorker;
    if (room >= jobs) return jobs;
    why = fmt::format("no more descriptors may be open (ulimit -n {})", ::sysconf(_SC_OPEN_MAX));
    return static_cast<int>(std::max(0L, room));
  }

  // Starts count more workers; gives why there are fewer, when there are.
  std::optional<std::string> Start(int count, FramePipeline& pipeline) {
    std::fflush(stdout);
    std::fflush(stderr);
    const StopSignalsHeld held;  // the handler sees either no worker or a worker in the group
    for (int i = 0; i < count; ++i)
      if (auto why = StartOne(pipeline, held)) return why;
    return std::nullopt;
  }

  std::vector<Worker>& workers() { return workers_; }
  int size() const { return static_cast<int>(workers_.size()); }

  // Closes the orders, so that idle workers end; kills them first unless they all finished.
  void End(bool kill) {
    for (Worker& worker : workers_) {
      Close(worker.orders);
      if (kill && worker.pid > 0) ::kill(worker.pid, SIGKILL);
    }
    for (Worker& worker : workers_) {
      Close(worker.results);
      if (worker.pid > 0) ::waitpid(worker.pid, nullptr, 0);
      worker.pid = -1;
    }
    workers_.clear();
    SetWorkerGroup(0);
    group_ = 0;
  }

 private:
  std::optional<std::string> StartOne(FramePipeline& pipeline, const StopSignalsHeld& held) {
    int orders[2];
    int results[2];
    if (::pipe2(orders, O_CLOEXEC) != 0) return fmt::format("cannot start more: {}", std::strerror(errno));
    if (::pipe2(results, O_CLOEXEC) != 0) {
      const int error = errno;
      ::close(orders[0]);
      ::close(orders[1]);
      return fmt::format("cannot start more: {}", std::strerror(error));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int error = errno;
      for (int fd : {orders[0], orders[1], results[0], results[1]}) ::close(fd);
      return fmt::format("cannot start more worker processes: {}", std::strerror(error));
    }
    if (pid == 0) {
      BecomeWorker();
      ::setpgid(0, group_);
      // The program's death, whatever its cause, is this worker's SIGTERM; a program already gone
      // before that was set is seen as a new parent.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(Code(Exit::kFailure));
      // The other workers' pipes stay with the program, or those workers would never see the end.
      for (Worker& other : workers_) {
        Close(other.orders);
        Close(other.results);
      }
      ::close(orders[1]);
      ::close(results[0]);
      ::sigprocmask(SIG_SETMASK, &held.open(), nullptr);
      WorkerLoop(orders[0], results[1], pipeline);
    }
    ::setpgid(pid, group_ == 0 ? pid : group_);
    if (group_ == 0) {
      group_ = pid;
      SetWorkerGroup(group_);
    }
    ::close(orders[0]);
    ::close(results[1]);
    clockid_t clock{};
    workers_.push_back({pid,
                        orders[1],
                        results[0],
                        std::nullopt,
                        {},
                        false,
                        ::clock_getcpuclockid(pid, &clock) == 0 ? std::optional<clockid_t>(clock) : std::nullopt});
    return std::nullopt;
  }

  std::vector<Worker> workers_;
  pid_t group_ = 0;
};

// The frames of one run through a pool of workers, taken in frame order.
class FrameRun {
 public:
  // Up to most workers, started as the frames need them; why names what held them to most, if
  // anything did, and is said when no more can be started.
  FrameRun(FrameRange range, int most, int jobs, std::string why, Lead lead, FramePipeline& pipeline, WorkerPool& pool)
      : range_(range),
        most_(most),
        jobs_(jobs),
        why_(std::move(why)),
        ahead_(most * static_cast<int>(lead)),
        pipeline_(pipeline),
        pool_(pool),
        next_(range.first),
        taken_(range.first),
        stopAt_(range.last + 1) {}

  MaybeFailure Go() {
    while (true) {
      TakeFinished();
      if (halted_ || taken_ > range_.last) return std::nullopt;
      HandOut();
      if (finished_.count(taken_) != 0) continue;  // handing out found a worker gone
      Grow();
      if (finished_.count(taken_) != 0) continue;
      if (auto failure = Wait()) return failure;
    }
  }

  // Starts the first worker, or all of them when they are not to be started as needed; false when
  // that gives fewer than one as needed, or two at once.
  bool Begin() {
    lastLook_ = Clock::now();
    const bool asNeeded = pipeline_.StartWorkersAsNeeded();
    if (auto why = pool_.Start(asNeeded ? 1 : most_, pipeline_)) {
      why_ = *why;
      most_ = pool_.size();
      if (asNeeded ? most_ < 1 : most_ < 2) return false;
      SayFewer(most_);
    }
    return true;
  }

  // Once: how many frames are drawn at once instead of jobs, and why.
  void SayFewer(int workers) {
    if (saidFewer_) return;
    saidFewer_ = true;
    const int drawn = std::max(workers, 1);
    pipeline_.Warn(fmt::format("{} frame{} drawn at once instead of {}: {}", drawn, drawn > 1 ? "s" : "", jobs_, why_));
  }

  // Ends the workers (killed unless the run finished) and releases every frame not taken.
  void End() {
    pool_.End(halted_ || taken_ <= range_.last);
    for (int frame : prepared_) pipeline_.Release(frame);
    prepared_.clear();
  }

 private:
  void Stop(FrameResult result) {
    stopAt_ = std::min(stopAt_, result.frame);
    finished_.insert_or_assign(result.frame, std::move(result));
  }

  // A frame may be handed out now.
  bool FrameWaits() const { return next_ < stopAt_ && next_ <= range_.last && next_ < taken_ + ahead_; }

  // More workers when every one is busy, frames wait, and the frames left are worth them.
  void Grow() {
    if (pool_.size() >= most_ || !FrameWaits()) return;
    for (const Worker& worker : pool_.workers())
      if (!worker.frame && worker.results >= 0) return;
    const Clock::time_point now = Clock::now();
    Clock::duration aFrame{};
    if (first_.frames == 0) {
      if (now - lastLook_ < kProbe) return;
      lastLook_ = now;
      for (const Worker& worker : pool_.workers())
        if (worker.frame) aFrame = std::max(aFrame, worker.OnFrame());
    } else {
      const Timing& timing = later_.frames > 0 ? later_ : first_;
      aFrame = timing.took / timing.frames;
    }
    const int left = std::min(stopAt_, range_.last + 1) - next_;
    int wanted = static_cast<int>(aFrame * left / kWorthAWorker);
    wanted = std::min(wanted, most_);
    if (wanted <= pool_.size()) return;
    if (auto why = pool_.Start(wanted - pool_.size(), pipeline_)) {
      why_ = *why;
      most_ = pool_.size();
    }
    if (most_ == pool_.size() && most_ < jobs_) SayFewer(most_);
    HandOut();
  }

  void HandOut() {
    for (Worker& worker : pool_.workers()) {
      if (!FrameWaits()) return;
      if (worker.frame || worker.results < 0) continue;
      const int frame = next_++;
      auto temporary = pipeline_.Prepare(frame);
      if (!temporary) {
        Stop(Stopping(frame, temporary.failure()));
        return;
      }
      prepared_.insert(frame);
      const Order order{frame, taken_, static_cast<std::uint32_t>(temporary->size())};
      worker.frame = frame;
      worker.handedOut = Clock::now();
      worker.ranBefore = worker.drawnBefore ? worker.Ran() : Clock::duration::zero();
      if (!WriteAll(worker.orders, &order, sizeof order) ||
          !WriteAll(worker.orders, temporary->data(), temporary->size()))
        Lose(worker);
    }
  }

  void TakeFinished() {
    for (auto it = finished_.find(taken_); it != finished_.end() && !halted_; it = finished_.find(taken_)) {
      const bool goOn = pipeline_.Take(it->second) && !it->second.stop;
      if (prepared_.erase(taken_) != 0) pipeline_.Release(taken_);
      finished_.erase(it);
      ++taken_;
      if (!goOn) halted_ = true;
    }
  }

  // Waits for a result (or a stop signal, which halts the run).
  MaybeFailure Wait() {
    polled_.clear();
    busy_.clear();
    for (Worker& worker : pool_.workers())
      if (worker.frame) {
        polled_.push_back({worker.results, POLLIN, 0});
        busy_.push_back(&worker);
      }
    if (busy_.empty()) {
      halted_ = true;  // nothing drawn and nothing to hand out: every worker is gone
      return std::nullopt;
    }
    {
      const StopSignalsHeld held;
      if (StopRequested()) {
        halted_ = true;
        return std::nullopt;
      }
      // Until a frame comes back, the wait ends when the workers are next to be looked at.
      const bool probing = first_.frames == 0 && pool_.size() < most_ && FrameWaits();
      timespec probe{};
      if (probing) {
        const auto left = std::max(Clock::duration::zero(), lastLook_ + kProbe - Clock::now());
        probe.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
      }
      if (::ppoll(polled_.data(), polled_.size(), probing ? &probe : nullptr, &held.open()) < 0) {
        if (errno == EINTR) {
          halted_ = StopRequested();
          return std::nullopt;
        }
        return Failure{Exit::kFailure, fmt::format("cannot wait for the worker processes: {}", std::strerror(errno))};
      }
    }
    for (std::size_t i = 0; i < polled_.size(); ++i)
      if (polled_[i].revents != 0) Receive(*busy_[i]);
    return std::nullopt;
  }

  void Receive(Worker& worker) {
    const int frame = *worker.frame;
    auto result = ReceiveResult(worker.results);
    if (!result || result->frame != frame) {
      Lose(worker);
      return;
    }
    worker.frame.reset();
    // A worker's first frame holds its start as well.
    Timing& timing = worker.drawnBefore ? later_ : first_;
    timing.took += worker.OnFrame();
    ++timing.frames;
    worker.drawnBefore = true;
    if (result->stop) {
      Stop(std::move(*result));
    } else {
      finished_.emplace(frame, std::move(*result));
    }
  }

  // A worker that is gone: the frame it had stops the run there, with what ended it.
  void Lose(Worker& worker) {
    const int frame = *worker.frame;
    worker.frame.reset();
    Close(worker.orders);
    Close(worker.results);
    ::kill(worker.pid, SIGKILL);
    Stop(Stopping(frame, WorkerLost(worker.pid, frame)));
    worker.pid = -1;
  }

  FrameRange range_;
  int most_;  // workers at most
  int jobs_;  // workers asked for
  std::string why_;
  bool saidFewer_ = false;
  int ahead_;
  Clock::time_point lastLook_;  // when the workers were last looked at, no frame back yet
  // The processor time frames took, from hand-out to result: workers' first frames, and the others.
  struct Timing {
    Clock::duration took{};
    int frames = 0;
  };
  Timing first_;
  Timing later_;
  FramePipeline& pipeline_;
  WorkerPool& pool_;
  int next_;    // the next frame to hand out
  int taken_;   // the next frame to take
  int stopAt_;  // the first frame whose result stops the run: none after it is handed out
  bool halted_ = false;
  std::map<int, FrameResult> finished_;
  std::set<int> prepared_;  // prepared and not yet released
  std::vector<pollfd> polled_;
  std::vector<Worker*> busy_;
};

void RunHere(FrameRange range, FramePipeline& pipeline) {
  for (int frame = range.first; frame <= range.last && !StopRequested(); ++frame) {
    auto temporary = pipeline.Prepare(frame);
    FrameResult result = temporary ? DrawCaught(pipeline, frame, *temporary) : Stopping(frame, temporary.failure());
    const bool goOn = pipeline.Take(result) && !result.stop;
    if (temporary) pipeline.Release(frame);
    if (!goOn) return;
  }
}

}  // namespace

Result<std::string> FramePipeline::Prepare(int) { return std::string(); }

void FramePipeline::Warn(const std::string& line) { WriteError(fmt::format("zorvante: warning: {}\n", line)); }

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

void AddJobsOption(CLI::App& app, int& jobs) {
  jobs = ProcessorCount();
  // The default is said in words: a figure would be that of the machine the help (and the man page
  // made from it) was printed on.
  app.add_option("-j,--jobs", jobs,
                 "Frames drawn at once, each by its own worker process (default: the number of processors)")
      ->type_name("N")
      ->check(WholeNumber("--jobs", "a number of worker processes", 1, kMaxJobs));
}

MaybeFailure RunFrames(FrameRange range, int jobs, Lead lead, FramePipeline& pipeline) {
  jobs = std::min(jobs, range.count());
  if (jobs <= 1) {
    RunHere(range, pipeline);
    return std::nullopt;
  }
  std::string why;
  const int most = WorkerPool::Room(jobs, why);
  WorkerPool pool;
  FrameRun run(range, most, jobs, why, lead, pipeline, pool);
  struct Ender {
    FrameRun& run;
    ~Ender() { run.End(); }
  } ender{run};
  // Fewer descriptors than the workers need is said at once; a worker that cannot be started when
  // it is wanted, then.
  if (most < jobs) run.SayFewer(most);
  if (most < 2 || !run.Begin()) {
    run.SayFewer(1);
    run.End();
    RunHere(range, pipeline);
    return std::nullopt;
  }
  return run.Go();
}

}  // namespace zorvante::cli
