/*
 * Redraws one line in place on standard error as frames finish, and wipes it at the end. The
 * constructor settles once whether anything is shown and starts the clock behind the rate, the
 * time left and seconds(); Finish clears only a line that Update has drawn.
 */
#include "progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <string>

#include "streams.h"

namespace zorvante::cli {
namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kSecondsAMinute = 60;

std::string Duration(double seconds) {
  // Adding 0.5 before the cut rounds to the nearest second, so 59.6 becomes 60 and prints as 1:00.
  const auto whole = static_cast<long>(seconds + 0.5);
  return fmt::format("{}:{:02}", whole / kSecondsAMinute, whole % kSecondsAMinute);
}

}  // namespace

Progress::Progress(int total, bool wanted)
    : total_(total), shown_(wanted && isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

void Progress::Update(int done) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  // The first call and the one that reaches the total get past the time limit.
  if (done < total_ && drawn_ && now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  drawn_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? done / seconds : 0;
  // A total of 0 would divide by zero, so it counts as full; 6 of 48 frames fill 6 * 24 / 48 = 3
  // places.
  const int filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
  const std::string left = rate > 0 ? Duration((total_ - done) / rate) : "-:--";
  WriteError(fmt::format("\r[{}{}] {}/{} frames  {:.1f} frames/s  {} left ",
                         std::string(static_cast<std::size_t>(filled), '#'),
                         std::string(static_cast<std::size_t>(kBarWidth - filled), '.'), done, total_, rate, left));
}

void Progress::Finish() {
  if (!shown_ || !drawn_) return;
  WriteError("\r\033[K");
  drawn_ = false;
}

double Progress::seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

}  // namespace zorvante::cli
