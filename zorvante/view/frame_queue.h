// The viewer's one worker: the plug-in runs on one thread, one call at a time, so every request that
// needs it is queued here and run in order. A request given for a view (the frame a page shows)
// takes the place of that view's request still waiting, which is then answered as superseded:
// while scrubbing or playing, only the newest frame asked for is drawn. When nothing waits, the
// worker does background work one step at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace zorvante::view {

enum class JobOutcome : std::uint8_t { kDone, kSuperseded, kStopped };

class FrameQueue {
 public:
  using Job = std::function<void()>;
  // One step of background work; gives false when there is none left.
  using IdleStep = std::function<bool()>;

  explicit FrameQueue(IdleStep idle = {});
  ~FrameQueue();  // stops
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Runs job on the worker and waits for it. An empty view is never superseded.
  JobOutcome Run(const std::string& view, Job job);
  // Requests waiting, not yet started.
  std::size_t Waiting() const;
  // Answers every waiting request as stopped, lets a running job finish and ends the worker.
  void Stop();

 private:
  struct Entry {
    std::string view;
    Job job;
    std::promise<JobOutcome> done;
  };
  void Work();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> waiting_;
  IdleStep idle_;
  bool idleLeft_ = true;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace zorvante::view
