// The progress bar of a long command on standard error: frames done, frames a second and the time
// left. Draws nothing when standard error is not a terminal or the command is quiet.
#pragma once

#include <chrono>

namespace zorvante::cli {

class Progress {
 public:
  Progress(int total, bool wanted);

  void Update(int done);
  // Clears the bar's line, so that what follows starts on a clean line.
  void Finish();
  double seconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  int total_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

}  // namespace zorvante::cli
