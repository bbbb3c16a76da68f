// zorvante export: every frame of a clip as its own picture file, named after the frame's source
// file (SHOT07.TGA gives SHOT07.png, SHOT08.png, ...). On a terminal a progress bar shows frames
// done, frames a second and the time left; a one-line summary follows.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

namespace zorvante::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBarWidth = 24;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kSecondsAMinute = 60;

struct ExportOptions {
  ClipArguments clip;
  std::string out;
  SizeOptions size;
  std::string format = "png";
};

std::string Duration(double seconds) {
  const auto whole = static_cast<long>(seconds + 0.5);
  return fmt::format("{}:{:02}", whole / kSecondsAMinute, whole % kSecondsAMinute);
}

// The progress bar on standard error; draws nothing when standard error is not a terminal.
class Progress {
 public:
  Progress(int total, bool wanted) : total_(total), shown_(wanted && isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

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
    WriteError(fmt::format("\r[{}{}] {}/{} frames  {:.1f} frames/s  {} left ", std::string(static_cast<std::size_t>(filled), '#'),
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

Result<OutputFormat> FormatOf(const std::string& name) {
  if (name == "png") return OutputFormat::kPng;
  if (name == "pam") return OutputFormat::kPam;
  return Failure{Exit::kUsage, fmt::format("--format {}: expected png or pam", name)};
}

MaybeFailure MakeFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && std::filesystem::is_directory(folder, error)) return std::nullopt;
  return Failure{Exit::kOutput, fmt::format("{}: cannot make the folder: {}", folder,
                                            error ? error.message() : std::string("a file of that name is in the way"))};
}

int RunExport(const ExportOptions& options, const GlobalOptions& global) {
  const auto format = FormatOf(options.format);
  if (!format) return Report(format.failure());
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());
  if (clip->size().width == 0 || clip->size().height == 0)
    return Fail(Exit::kBadPicture, fmt::format("{}: the picture is {}x{} pixels; there is nothing to export", clip->path(),
                                               clip->size().width, clip->size().height));
  const auto size = OutputSize(options.size, clip->size());
  if (!size) return Report(size.failure());
  if (auto failure = MakeFolder(options.out)) return Report(*failure);
  const auto bufferId = clip->CreateBuffer(*size);
  if (!bufferId) return Report(bufferId.failure());

  const host::RECT whole = MakeRect(0, 0, size->width, size->height);
  const std::filesystem::path folder(options.out);
  const auto target = [&](int frame) { return (folder / (clip->FrameStem(frame) + std::string(Extension(*format)))).string(); };
  const InputFiles inputs = clip->Inputs();
  for (int frame = 0; frame < clip->frames(); ++frame)
    if (auto failure = OutputFile::Check(target(frame), inputs)) return Report(*failure);

  Progress progress(clip->frames(), !options.clip.Quiet(global));
  progress.Update(0);
  std::optional<Failure> first;
  std::optional<Failure> stop;
  int written = 0;
  std::string firstName;
  std::string lastName;
  for (int frame = 0; frame < clip->frames(); ++frame) {
    if (StopRequested()) {
      stop = StopFailure(fmt::format("export to {}", options.out));
      break;
    }
    FillArea(clip->Buffer(*bufferId), whole, {0, 0, 0, 0});
    if (auto failure = clip->Draw(frame, *bufferId, whole)) {
      progress.Finish();
      Report(*failure);
      if (!first) first = failure;
      progress.Update(frame + 1);
      continue;
    }
    const host::ImageBuffer* buffer = clip->Buffer(*bufferId);
    const AlphaDecision alpha = clip->Alpha(frame, buffer, whole);
    const OutputPicture picture(*size, alpha.use == AlphaUse::kOpaque ? 3 : 4, [&](int row, std::uint8_t* out) {
      PictureSampleRow(buffer, whole, alpha.use, row, out);
    });
    if (auto failure = WriteOutput(target(frame), *format, picture, inputs)) {
      stop = failure;
      break;
    }
    const std::string name = std::filesystem::path(target(frame)).filename().string();
    if (written++ == 0) firstName = name;
    lastName = name;
    progress.Update(frame + 1);
  }
  progress.Finish();

  const std::string names = written == 0   ? std::string("no files")
                            : written == 1 ? firstName
                                           : fmt::format("{} to {}", firstName, lastName);
  if (!options.clip.Quiet(global))
    Print("exported {} of {} frame{} of {}x{} as {} to {}: {} in {:.1f} s\n", written, clip->frames(),
          clip->frames() == 1 ? "" : "s", size->width, size->height, FormatName(*format), options.out, names,
          progress.seconds());
  FlushOut();
  clip->SayWhatTheClipIs(options.clip.Quiet(global));
  if (stop) return Report(*stop);
  const MaybeFailure end = clip->EndProblem();
  if (end) Report(*end);
  if (first) return Code(first->status);
  return end ? Code(end->status) : Code(Exit::kOk);
}

}  // namespace

Command AddExport(CLI::App& program) {
  CLI::App* app = program.add_subcommand("export", "Write every frame of a clip as a numbered picture file");
  auto options = std::make_shared<ExportOptions>();
  AddClipArguments(*app, options->clip);
  app->add_option("-o,--out", options->out, "The folder for the pictures (made when missing)")
      ->required()
      ->type_name("DIR")
      ->check(Expect("--out", "a folder", [](const std::string& value) { return !value.empty(); }));
  AddSizeOptions(*app, options->size);
  app->add_option("--format", options->format, "png or pam")->capture_default_str()->check(OneOf("--format", {"png", "pam"}));
  return {app, [options](const GlobalOptions& global) { return RunExport(*options, global); }};
}

}  // namespace zorvante::cli
