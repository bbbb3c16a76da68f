// zorvante play: fetches every frame of a still or numbered sequence into one destination buffer,
// one after another as a host playing the clip would, and tells how fast that went.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "clip.h"
#include "commands.h"
#include "host/records.h"
#include "options.h"
#include "paths.h"
#include "signals.h"
#include "status.h"
#include "streams.h"

namespace zorvante::cli {
namespace {

// Measures playback speed by drawing the chosen frames in order, loop after loop, into one reused
// buffer. RunPlay settles the clip, output size, frame range and buffer before the clock starts,
// and returns through Report at the first failure. Problems met after that are reported below the
// summary line, save a failed draw, which ends the run at once. AddPlay binds the options and
// returns the closure that starts RunPlay once they are parsed.
constexpr int kPixelBytes = host::kPixelBytes;
constexpr int kAlphaDepth = 32;
constexpr double kBytesPerMegabyte = 1e6;

struct PlayOptions {
  ClipArguments clip;
  SizeOptions size;
  int loops = 1;
  std::string frames;
};

int RunPlay(const PlayOptions& options, const GlobalOptions& global) {
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());
  const auto size = OutputSize(options.size, clip->size());
  if (!size) return Report(size.failure());
  const auto range = clip->Frames(options.frames);
  if (!range) return Report(range.failure());
  const auto bufferId = clip->CreateBuffer(*size);
  if (!bufferId) return Report(bufferId.failure());
  const host::RECT whole = MakeRect(0, 0, size->width, size->height);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::int64_t played = 0;
  // The outer loop tests this too, because the break below leaves only the frame loop.
  std::optional<Failure> stop;
  for (int loop = 0; loop < options.loops && !stop; ++loop)
    for (int frame = range->first; frame <= range->last; ++frame, ++played) {
      // Asked before each draw, so a stop falls between frames; the break skips the increment, and
      // played counts finished frames only.
      if (StopRequested()) {
        stop = StopFailure(fmt::format("play of {}", clip->path()));
        break;
      }
      // A failed draw returns without a summary, whereas a stop still prints what was played so
      // far.
      if (auto failure = clip->Draw(frame, *bufferId, whole)) return Report(*failure);
    }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // What a frame delivers: 3 bytes a pixel, and the alpha byte for pictures that carry one.
  const int bytesPerPixel = kPixelBytes + (clip->depth() == kAlphaDepth ? 1 : 0);
  const auto frames = static_cast<double>(played);
  // The product starts from a double, so large clips do not overflow an int. For 100 frames of
  // 640x480 with alpha it is 100 * 640 * 480 * 4 = 122,880,000 bytes; over 2 seconds that prints
  // as 61 MB/s.
  const double bytes = frames * size->width * size->height * bytesPerPixel;
  const double rate = seconds > 0 ? frames / seconds : 0;
  const double megabytes = seconds > 0 ? bytes / seconds / kBytesPerMegabyte : 0;
  if (!options.clip.Quiet(global))
    Print("played {} frame{} of {} at {}x{} in {:.3f} s: {:.1f} frames a second, {:.0f} MB/s\n",
          static_cast<long long>(frames), frames == 1 ? "" : "s", Shown(clip->path()), size->width, size->height,
          seconds, rate, megabytes);
  FlushOut();
  int status = Code(Exit::kOk);
  if (stop) {
    // A stop takes precedence: the clip's end problem is looked up only when the play ran through.
    status = Report(*stop);
  } else if (auto end = clip->EndProblem()) {
    status = Report(*end);
  }
  clip->SayWhatTheClipIs(options.clip.Quiet(global));
  return EndWith(status);
}

}  // namespace

Run AddPlay(CLI::App* app) {
  // CLI11 writes into these fields during parsing, after this function has returned, so the
  // closure shares ownership to keep them alive.
  auto options = std::make_shared<PlayOptions>();
  AddClipArguments(*app, options->clip);
  AddSizeOptions(*app, options->size);
  app->add_option("--loops", options->loops, "Play the clip this many times")
      ->type_name("N")
      ->check(WholeNumber("--loops", "a number of times", 1, std::numeric_limits<std::int32_t>::max()))
      ->capture_default_str();
  AddFramesOption(*app, options->frames);
  return [options](const GlobalOptions& global) { return RunPlay(*options, global); };
}

}  // namespace zorvante::cli
