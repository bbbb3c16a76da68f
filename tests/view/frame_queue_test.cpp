/*
 * Checks the order and outcome of jobs that several threads hand to one queue and its worker. Run
 * blocks its caller until the request is answered, so the tests call it from async threads and use
 * Blocker to keep the worker busy while requests pile up behind it. WaitFor then takes the queue's
 * length as the sign that a request has arrived, which fixes the order of arrival without
 * sleeping.
 */
#include "frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zorvante::view::FrameQueue;
using zorvante::view::JobOutcome;

// Holds the worker inside a job until released, so that what is queued behind it stays waiting.
class Blocker {
 public:
  // Returns once the job is running, so the blocker itself no longer counts among the waiting
  // requests.
  explicit Blocker(FrameQueue& queue) {
    outcome_ = std::async(std::launch::async, [this, &queue] {
      return queue.Run("", [this] {
        started_.set_value();
        release_.get_future().wait();
      });
    });
    started_.get_future().wait();
  }
  // Call it once, before the object goes: the destructor of outcome_ waits for the job, which
  // would otherwise wait for ever.
  JobOutcome Release() {
    release_.set_value();
    return outcome_.get();
  }

 private:
  std::promise<void> started_;
  std::promise<void> release_;
  std::future<JobOutcome> outcome_;
};

// Waits until n requests wait behind the blocker.
void WaitFor(const FrameQueue& queue, std::size_t n) {
  while (queue.Waiting() != n) std::this_thread::yield();
}

TEST(FrameQueue, NewerRequestOfAViewTakesTheWaitingOnesPlaceOthersKeepTheirOrder) {
  FrameQueue queue;
  Blocker blocker(queue);
  std::mutex mutex;
  std::vector<std::string> ran;
  auto job = [&](std::string name) {
    // Copies name, because the parameter is gone by the time the worker runs the job.
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  auto first = std::async(std::launch::async, [&] { return queue.Run("main", job("main 1")); });
  WaitFor(queue, 1);
  auto thumb = std::async(std::launch::async, [&] { return queue.Run("", job("thumb")); });
  WaitFor(queue, 2);
  auto second = std::async(std::launch::async, [&] { return queue.Run("main", job("main 2")); });
  // The count stays at 2 when main 2 replaces main 1, so this answer, not WaitFor, shows that main
  // 2 has arrived.
  EXPECT_EQ(first.get(), JobOutcome::kSuperseded);  // answered at once, before the worker is free
  auto other = std::async(std::launch::async, [&] { return queue.Run("other", job("other")); });
  WaitFor(queue, 3);

  EXPECT_EQ(blocker.Release(), JobOutcome::kDone);
  EXPECT_EQ(second.get(), JobOutcome::kDone);
  EXPECT_EQ(thumb.get(), JobOutcome::kDone);
  EXPECT_EQ(other.get(), JobOutcome::kDone);
  EXPECT_EQ(ran, (std::vector<std::string>{"main 2", "thumb", "other"}));
}

TEST(FrameQueue, StopAnswersWaitingRequestsAndLetsTheRunningJobFinish) {
  FrameQueue queue;
  Blocker blocker(queue);
  std::atomic<bool> ranLate{false};
  auto waiting = std::async(std::launch::async, [&] { return queue.Run("main", [&] { ranLate = true; }); });
  WaitFor(queue, 1);
  // Runs on its own thread, since the blocker is released only after the waiting request is
  // answered; a Stop that waits for the running job would hang the test here.
  std::thread stopper([&] { queue.Stop(); });
  EXPECT_EQ(waiting.get(), JobOutcome::kStopped);
  EXPECT_EQ(blocker.Release(), JobOutcome::kDone);
  stopper.join();
  EXPECT_EQ(queue.Run("main", [&] { ranLate = true; }), JobOutcome::kStopped);
  EXPECT_FALSE(ranLate);
}

TEST(FrameQueue, BackgroundStepsRunOnlyWhileNothingWaits) {
  std::atomic<int> steps{0};
  std::atomic<bool> jobRunning{false};
  std::atomic<bool> stepDuringJob{false};
  FrameQueue queue([&] {
    if (jobRunning) stepDuringJob = true;
    // Calls 1 to 19 ask for another step; call 20 says there is none left.
    return ++steps < 20;
  });
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(queue.Run("",
                        [&] {
                          jobRunning = true;
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          jobRunning = false;
                        }),
              JobOutcome::kDone);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline turns missing steps into a failed expectation instead of a hang.
  while (steps < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(steps, 20);  // and no more once it says there is none left
  EXPECT_FALSE(stepDuringJob);
}

TEST(FrameQueue, AJobThatThrowsFailsItsRequestOnlyAndTheWorkerGoesOn) {
  FrameQueue queue;
  EXPECT_THROW(queue.Run("", [] { throw std::runtime_error("out of memory"); }), std::runtime_error);
  bool ran = false;
  EXPECT_EQ(queue.Run("", [&] { ran = true; }), JobOutcome::kDone);
  // A plain bool is enough, as Run returned after the job had finished.
  EXPECT_TRUE(ran);
}

}  // namespace
