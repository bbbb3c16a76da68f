/*
 * Runs jobs one at a time, in queue order, on a single worker thread while each caller of Run
 * blocks for its outcome. A newer job for the same non-empty view replaces one still waiting. When
 * no job waits, the worker runs the idle step until it returns false. mutex_ guards the queue and
 * flags, and is released while a job or idle step runs.
 */
#include "frame_queue.h"

#include <exception>
#include <utility>

namespace zorvante::view {

FrameQueue::FrameQueue(IdleStep idle) : idle_(std::move(idle)), idleLeft_(static_cast<bool>(idle_)) {
  worker_ = std::thread([this] { Work(); });
}

FrameQueue::~FrameQueue() { Stop(); }

JobOutcome FrameQueue::Run(const std::string& view, Job job) {
  std::future<JobOutcome> outcome;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return JobOutcome::kStopped;
    Entry* same = nullptr;
    if (!view.empty())
      for (Entry& entry : waiting_)
        if (entry.view == view) same = &entry;
    if (same != nullptr) {
      // The new job keeps the older one's place in the queue, and the older caller is woken with
      // kSuperseded.
      std::promise<JobOutcome> older = std::move(same->done);
      same->done = std::promise<JobOutcome>();
      same->job = std::move(job);
      outcome = same->done.get_future();
      older.set_value(JobOutcome::kSuperseded);
    } else {
      waiting_.push_back({view, std::move(job), {}});
      outcome = waiting_.back().done.get_future();
    }
  }
  wake_.notify_one();
  // Rethrows what the job threw. A job must not call Run itself: the worker would wait for itself.
  return outcome.get();
}

std::size_t FrameQueue::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void FrameQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !worker_.joinable()) return;
    stopping_ = true;
    for (Entry& entry : waiting_) entry.done.set_value(JobOutcome::kStopped);
    waiting_.clear();
  }
  wake_.notify_all();
  // A thread cannot join itself, so a Stop from within a job skips the join.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void FrameQueue::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty() || idleLeft_; });
    if (stopping_) return;
    if (waiting_.empty()) {
      lock.unlock();
      const bool more = idle_();
      lock.lock();
      idleLeft_ = more;
      continue;
    }
    Entry entry = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    try {
      entry.job();
      entry.done.set_value(JobOutcome::kDone);
    } catch (...) {
      entry.done.set_exception(std::current_exception());
    }
    lock.lock();
  }
}

}  // namespace zorvante::view
