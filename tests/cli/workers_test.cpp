// The worker processes of export and sheet, driven with pipelines of the test's own: a worker that
// fails in any way gives its frame one failure, taken in frame order, and never returns into the
// code of the process that started it; workers started as the frames need them follow the
// processor time the frames take.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"
#include "workers.h"

namespace {

namespace fs = std::filesystem;
using zorvante::cli::Exit;
using zorvante::cli::FramePipeline;
using zorvante::cli::FrameRange;
using zorvante::cli::FrameResult;
using zorvante::cli::Lead;
using zorvante::cli::Result;

enum class Fault { kOutOfMemory, kThrows, kKilled };

// Frame kBad fails as fault says; every other frame gives its number as its bytes.
constexpr int kBad = 5;
class FaultyPipeline : public FramePipeline {
 public:
  explicit FaultyPipeline(Fault fault) : fault_(fault) {}

  Result<std::string> Prepare(int frame) override {
    prepared.insert(frame);
    return std::string();
  }
  FrameResult Draw(int frame, const std::string&) override {
    if (frame == kBad) {
      if (fault_ == Fault::kOutOfMemory) throw std::bad_alloc();
      if (fault_ == Fault::kThrows) throw std::runtime_error("a fault");
      ::raise(SIGKILL);
    }
    FrameResult result;
    result.frame = frame;
    result.bytes = {static_cast<std::uint8_t>(frame)};
    return result;
  }
  bool Take(FrameResult& result) override {
    taken.push_back(result.frame);
    if (result.failure) failures.push_back(*result.failure);
    return !result.failure;
  }
  void Release(int frame) override { released.insert(frame); }

  std::set<int> prepared;
  std::set<int> released;
  std::vector<int> taken;
  std::vector<zorvante::cli::Failure> failures;

 private:
  Fault fault_;
};

TEST(Workers, AFailingWorkerGivesItsFrameOneFailureAndNeverReturnsIntoTheProgram) {
  const struct {
    Fault fault;
    int jobs;
    Exit status;
    const char* message;
  } cases[] = {
      {Fault::kOutOfMemory, 1, Exit::kHost, "frame 5: out of memory"},
      {Fault::kOutOfMemory, 4, Exit::kHost, "frame 5: out of memory"},
      {Fault::kThrows, 1, Exit::kFailure, "frame 5: a fault"},
      {Fault::kThrows, 4, Exit::kFailure, "frame 5: a fault"},
      {Fault::kKilled, 4, Exit::kFailure, "frame 5: the worker process drawing it was ended by signal 9 (Killed)"},
  };
  const fs::path marks = fs::temp_directory_path() / fmt::format("kerva-workers-{}", ::getpid());
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} jobs, {}", c.jobs, c.message));
    fs::remove(marks);
    FaultyPipeline pipeline(c.fault);
    const auto failure = RunFrames(FrameRange{0, 19}, c.jobs, Lead::kFourEach, pipeline);
    // Whatever ran on after RunFrames leaves a mark: only this process may.
    if (std::FILE* file = std::fopen(marks.c_str(), "a")) {
      std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
      std::fclose(file);
    }
    EXPECT_FALSE(failure);
    EXPECT_EQ(pipeline.taken, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(pipeline.failures.size(), 1u);
    EXPECT_EQ(pipeline.failures[0].status, c.status);
    EXPECT_EQ(pipeline.failures[0].message, c.message);
    EXPECT_EQ(pipeline.released, pipeline.prepared) << "a frame prepared and not released";
    EXPECT_EQ(kerva_test::ReadFileText(marks), fmt::format("{}\n", ::getpid()));
  }
  fs::remove(marks);
}

// Each frame keeps its process busy for a given processor time and gives the process's id.
class BusyPipeline : public FramePipeline {
 public:
  explicit BusyPipeline(long busyNanoseconds) : busy_(busyNanoseconds) {}

  FrameResult Draw(int frame, const std::string&) override {
    const auto now = [] {
      timespec at{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &at);
      return at.tv_sec * 1'000'000'000L + at.tv_nsec;
    };
    for (const long from = now(); now() - from < busy_;) {
    }
    FrameResult result;
    result.frame = frame;
    const pid_t pid = ::getpid();
    result.bytes.resize(sizeof pid);
    std::memcpy(result.bytes.data(), &pid, sizeof pid);
    return result;
  }
  bool Take(FrameResult& result) override {
    pid_t pid = 0;
    if (result.bytes.size() == sizeof pid) std::memcpy(&pid, result.bytes.data(), sizeof pid);
    drawnBy.insert(pid);
    ++taken;
    return true;
  }
  bool StartWorkersAsNeeded() const override { return true; }

  std::set<pid_t> drawnBy;
  int taken = 0;

 private:
  long busy_;
};

// A worker is started for frames worth more than its start: frames that take 30 ms of processor
// time each, 16 of them, go to every worker asked for; four that take none stay on the first
// (whatever time a loaded machine keeps them waiting).
TEST(Workers, StartedAsNeededTheyFollowTheProcessorTimeOfTheFrames) {
  const struct {
    long busyNanoseconds;
    int frames;
    std::size_t workers;
  } cases[] = {{30'000'000, 16, 4}, {0, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} frames of {} ms", c.frames, c.busyNanoseconds / 1'000'000));
    BusyPipeline pipeline(c.busyNanoseconds);
    EXPECT_FALSE(RunFrames(FrameRange{0, c.frames - 1}, 4, Lead::kFourEach, pipeline));
    EXPECT_EQ(pipeline.taken, c.frames);
    EXPECT_EQ(pipeline.drawnBy.size(), c.workers);
    EXPECT_EQ(pipeline.drawnBy.count(::getpid()), 0u);
  }
}

}  // namespace
