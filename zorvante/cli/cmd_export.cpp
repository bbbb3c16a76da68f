// zorvante export: every frame of a clip as its own picture file, named after the frame's source
// file (SHOT07.TGA gives SHOT07.png, SHOT08.png, ...), or all of them as one stream on standard
// output (PNG or PAM pictures one after another, or a Y4M stream). Frames are drawn by worker
// processes, one a processor unless -j says otherwise, and written in frame order. On a terminal a
// progress bar shows frames done, frames a second and the time left; a one-line summary follows.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "arguments.h"
#include "clip.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "output_file.h"
#include "paths.h"
#include "signals.h"
#include "status.h"
#include "streams.h"
#include "workers.h"

namespace zorvante::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBarWidth = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kSecondsAMinute = 60;

struct ExportOptions {
  ClipArguments clip;
  AlphaChoice alpha = AlphaChoice::kAuto;
  std::string out;
  SizeOptions size;
  std::string format = "png";
  std::string frames;
  int jobs = 1;
  int compression = kDefaultCompression;
  std::string rate = "25";
};

std::string Duration(double seconds) {
  const auto whole = static_cast<long>(seconds + 0.5);
  return fmt::format("{}:{:02}", whole / kSecondsAMinute, whole % kSecondsAMinute);
}

// The progress bar on standard error; draws nothing when standard error is not a terminal.
class Progress {
 public:
  Progress(int total, bool wanted)
      : total_(total), shown_(wanted && isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

  void Update(int done) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (done < total_ && drawn_ && now - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    const int filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
    const std::string left = rate > 0 ? Duration((total_ - done) / rate) : "-:--";
    WriteError(fmt::format("\r[{}{}] {}/{} frames  {:.1f} frames/s  {} left ",
                           std::string(static_cast<std::size_t>(filled), '#'),
                           std::string(static_cast<std::size_t>(kBarWidth - filled), '.'), done, total_, rate, left));
  }
  void Finish() {
    if (!shown_ || !drawn_) return;
    WriteError("\r\033[K");
    drawn_ = false;
  }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  int total_;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
};

Result<OutputFormat> FormatOf(const std::string& name, bool stream) {
  if (name == "png") return OutputFormat::kPng;
  if (name == "pam") return OutputFormat::kPam;
  if (name == "y4m" && stream) return OutputFormat::kY4m;
  if (name == "y4m") return Failure{Exit::kUsage, "--format y4m: a Y4M stream goes to standard output only (--out -)"};
  return BadValueFailure("--format", name, "png, pam or y4m");
}

MaybeFailure MakeFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && std::filesystem::is_directory(folder, error)) return std::nullopt;
  return Failure{Exit::kOutput,
                 fmt::format("{}: cannot make the folder: {}", folder,
                             error ? error.message() : std::string("a file of that name is in the way"))};
}

int RunExport(const ExportOptions& options, const GlobalOptions& global) {
  const bool stream = options.out == kStandardOutput;
  const auto format = FormatOf(options.format, stream);
  if (!format) return Report(format.failure());
  const auto rate = ParseFrameRate(options.rate);
  if (!rate) return Report(BadValueFailure("--rate", options.rate, "frames a second, N or N/D (as 30000/1001)"));
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());
  const auto size = OutputSize(options.size, clip->size());
  if (!size) return Report(size.failure());
  const auto range = clip->Frames(options.frames);
  if (!range) return Report(range.failure());
  if (!stream)
    if (auto failure = MakeFolder(options.out)) return Report(*failure);

  const host::RECT whole = MakeRect(0, 0, size->width, size->height);
  const std::filesystem::path folder(options.out);
  const auto target = [&](int frame) {
    return (folder / (clip->FrameStem(frame) + std::string(Extension(*format)))).string();
  };
  const InputFiles inputs = clip->Inputs();
  if (stream) {
    if (auto failure = OutputFile::Check(std::string(kStandardOutput), inputs)) return Report(*failure);
  } else {
    for (int frame = range->first; frame <= range->last; ++frame)
      if (auto failure = OutputFile::Check(target(frame), inputs)) return Report(*failure);
  }

  std::optional<std::uint16_t> bufferId;
  // Runs in a worker: its own destination buffer, made at its first frame.
  const DrawFrame draw = [&](int frame) {
    FrameResult result;
    result.frame = frame;
    const auto stopWith = [&result](Failure failure) {
      result.failure = std::move(failure);
      result.stop = true;
      return result;
    };
    if (StopRequested()) return stopWith(StopFailure(fmt::format("export to {}", options.out)));
    if (!bufferId) {
      const auto created = clip->CreateBuffer(*size);
      if (!created) return stopWith(created.failure());
      bufferId = *created;
    }
    clip->ClearBuffer(*bufferId);
    if (auto failure = clip->Draw(frame, *bufferId, whole)) {
      result.failure = std::move(failure);
      return result;
    }
    const AlphaDecision alpha = clip->Alpha(frame, *bufferId, whole, options.alpha);
    const host::ImageBuffer* buffer = clip->Buffer(*bufferId);
    const OutputPicture picture(*size, alpha.use == AlphaUse::kOpaque ? 3 : 4, [&](int row, std::uint8_t* out) {
      PictureSampleRow(buffer, whole, alpha.use, row, out);
    });
    if (stream) {
      auto bytes = EncodePicture(*format, picture, options.compression, fmt::format("frame {}", frame));
      if (!bytes) return stopWith(bytes.failure());
      result.bytes = std::move(*bytes);
      return result;
    }
    if (auto failure = WriteOutput(target(frame), *format, picture, inputs, options.compression))
      return stopWith(*failure);
    result.name = std::filesystem::path(target(frame)).filename().string();
    return result;
  };

  Progress progress(range->count(), !options.clip.Quiet(global));
  progress.Update(0);
  std::optional<Failure> first;
  std::optional<Failure> stop;
  int done = 0;
  int written = 0;
  std::string firstName;
  std::string lastName;
  // Runs in the program, in frame order.
  const auto count = [&](const FrameResult& result) {
    if (written++ == 0) firstName = result.name;
    lastName = result.name;
  };
  const TakeFrame take = [&](FrameResult& result) {
    if (!stop && StopRequested()) stop = StopFailure(fmt::format("export to {}", options.out));
    if (!stop && result.failure && result.stop) stop = result.failure;
    if (stop) {
      // Files that workers finished are there: they are counted, but no more is written.
      if (!result.failure && !stream) count(result);
      return false;
    }
    if (result.failure) {
      progress.Finish();
      Report(*result.failure);
      if (!first) first = result.failure;
    } else {
      if (stream) {
        WriteOut({reinterpret_cast<const char*>(result.bytes.data()), result.bytes.size()});
        if (std::ferror(stdout) != 0) {
          StandardOutputFailureReported();
          stop = Failure{Exit::kOutput, fmt::format("standard output: cannot write frame {}: {}", result.frame,
                                                    std::strerror(errno != 0 ? errno : EIO))};
          return false;
        }
      }
      count(result);
    }
    progress.Update(++done);
    return true;
  };

  if (stream && *format == OutputFormat::kY4m) WriteOut(Y4mHeader(*size, *rate));
  if (auto failure = DrawFrames(*range, options.jobs, stream ? Lead::kOneEach : Lead::kFourEach, draw, take);
      failure && !stop)
    stop = failure;
  progress.Finish();
  if (stream) {
    if (auto failure = FinishStandardOutput(); failure && !stop) {
      StandardOutputFailureReported();
      stop = failure;
    }
  }

  const std::string names = stream         ? std::string("standard output")
                            : written == 0 ? std::string("no files")
                            : written == 1 ? firstName
                                           : fmt::format("{} to {}", firstName, lastName);
  const std::string of =
      fmt::format("{} frame{}", range->count(), range->count() == 1 ? "" : "s") +
      (range->count() == clip->frames() ? std::string()
       : range->count() == 1            ? fmt::format(" (frame {} of {})", range->first, clip->frames())
                                        : fmt::format(" ({} to {} of {})", range->first, range->last, clip->frames()));
  const std::string summary =
      fmt::format("exported {} of {} of {}x{} as {} to {}{} in {:.1f} s\n", written, of, size->width, size->height,
                  FormatName(*format), stream ? "" : Shown(options.out) + ": ", Shown(names), progress.seconds());
  if (!options.clip.Quiet(global)) {
    if (stream) {
      WriteError(summary);
    } else {
      WriteOut(summary);
    }
  }
  FlushOut();
  clip->SayWhatTheClipIs(options.clip.Quiet(global));
  if (stop) return Report(*stop);
  const MaybeFailure end = range->last == clip->frames() - 1 ? clip->EndProblem() : std::nullopt;
  if (end) Report(*end);
  if (first) return Code(first->status);
  return end ? Code(end->status) : Code(Exit::kOk);
}

}  // namespace

Command AddExport(CLI::App& program) {
  CLI::App* app = program.add_subcommand("export", "Write every frame of a clip as a numbered picture file");
  auto options = std::make_shared<ExportOptions>();
  AddClipArguments(*app, options->clip);
  AddAlphaOption(*app, options->alpha);
  app->add_option("-o,--out", options->out,
                  "The folder for the pictures (made when missing), or - for one stream on standard output")
      ->required()
      ->type_name("DIR")
      ->check(Expect("--out", "a folder", [](const std::string& value) { return !value.empty(); }));
  AddSizeOptions(*app, options->size);
  app->add_option("--format", options->format, "png, pam, or y4m (a stream on standard output only)")
      ->capture_default_str()
      ->check(OneOf("--format", {"png", "pam", "y4m"}));
  AddFramesOption(*app, options->frames);
  AddJobsOption(*app, options->jobs);
  AddCompressionOption(*app, options->compression);
  app->add_option("--rate", options->rate, "Frames a second of a Y4M stream, N or N/D")
      ->type_name("N[/D]")
      ->capture_default_str()
      ->check(Expect("--rate", "frames a second, N or N/D (as 30000/1001)",
                     [](const std::string& value) { return ParseFrameRate(value).has_value(); }));
  return {app, [options](const GlobalOptions& global) { return RunExport(*options, global); }};
}

}  // namespace zorvante::cli
