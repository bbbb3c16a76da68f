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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "arguments.h"
#include "clip.h"
#include "commands.h"
#include "export_command.h"
#include "filter.h"
#include "frame_names.h"
#include "options.h"
#include "output.h"
#include "output_file.h"
#include "paths.h"
#include "png_text.h"
#include "progress.h"
#include "signals.h"
#include "status.h"
#include "streams.h"
#include "video_plan.h"
#include "workers.h"

namespace zorvante::cli {
namespace {

constexpr std::string_view kRateExpected =
    "frames a second: N, N/D (as 30000/1001), a decimal (as 23.976) or ntsc, ntsc-film, pal or film";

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

// What an export was asked for, checked and loaded.
struct ExportJob {
  const ExportOptions& options;
  Clip clip;
  OutputFormat format;
  FrameRate rate;
  PictureSize size;
  FrameRange range;
  InputFiles inputs;
  bool quiet;
  FrameNames names;

  bool stream() const { return options.out == kStandardOutput; }
  host::RECT whole() const { return MakeRect(0, 0, size.width, size.height); }
  // A pattern numbers a frame by the number of its own file (SHOT07.TGA is 7), or by its index.
  std::string Target(int frame) const {
    const std::string stem = clip.FrameStem(frame);
    return names.Target(NumberAtEnd(stem).value_or(static_cast<std::uint32_t>(frame)), stem);
  }
  std::string What() const { return fmt::format("export to {}", options.out); }
};

Result<ExportJob> PlanExport(const ExportOptions& options, const GlobalOptions& global) {
  const bool stream = options.out == kStandardOutput;
  const auto format = FormatOf(options.format, stream);
  if (!format) return format.failure();
  const auto rate = ParseFrameRate(options.rate);
  if (!rate) return BadValueFailure("--rate", options.rate, kRateExpected);
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return clip.failure();
  const auto size = OutputSize(options.size, clip->size());
  if (!size) return size.failure();
  const auto range = clip->Frames(options.frames);
  if (!range) return range.failure();
  auto names = FrameNames::Make(options.out, options.format, options.formatGiven, range->count());
  if (!names) return names.failure();
  ExportJob job{options,
                std::move(*clip),
                stream ? *format : names->format(),
                *rate,
                *size,
                *range,
                {},
                options.clip.Quiet(global),
                *names};
  job.inputs = job.clip.Inputs();
  if (stream) {
    if (auto failure = OutputFile::Check(std::string(kStandardOutput), job.inputs)) return *failure;
    return job;
  }
  if (!job.names.folder().empty())
    if (auto failure = MakeFolder(job.names.folder())) return *failure;
  for (int frame = range->first; frame <= range->last; ++frame)
    if (auto failure = OutputFile::Check(job.Target(frame), job.inputs)) return *failure;
  return job;
}

// The part of an export that every output shares: drawing a frame (in a worker), and taking the
// results in frame order (in the program): a frame is committed where it goes, or its failure said,
// and the run stops at the first frame that cannot be committed. Each output is a subclass: files
// (FileExport), a stream on standard output (StreamExport), or any consumer that takes frames in
// order through Commit.
class ExportPipeline : public FramePipeline {
 public:
  explicit ExportPipeline(ExportJob& job)
      : job_(job), progress_(job.range.count(), !job.quiet), next_(job.range.first) {}

  // What comes before the first frame (a stream's header).
  virtual MaybeFailure Begin() { return std::nullopt; }

  bool Take(FrameResult& result) final {
    if (stop_) return false;
    if (StopRequested()) {
      stop_ = StopFailure(job_.What());
      return false;
    }
    if (result.failure && result.stop) {
      stop_ = result.failure;
      return false;
    }
    if (result.failure) {
      progress_.Finish();
      Report(*result.failure);
      if (!first_) first_ = result.failure;
    } else if (auto failure = Commit(result)) {
      stop_ = failure;
      return false;
    } else {
      if (written_++ == 0) firstName_ = result.name;
      lastName_ = result.name;
      if (!result.warning.empty()) {
        Warn(result.warning);
        damaged_ = true;
      }
    }
    next_ = result.frame + 1;
    progress_.Update(++done_);
    return true;
  }

  void Warn(const std::string& line) override {
    progress_.Finish();
    FramePipeline::Warn(line);
  }

  // The program runs no threads while it exports pictures.
  bool StartWorkersAsNeeded() const override { return true; }

  // Runs the frames, prints the summary and what went wrong, and gives the exit status.
  int Export() {
    progress_.Update(0);
    MaybeFailure failure = Begin();
    if (!failure) failure = RunFrames(job_.range, job_.options.jobs, Lead(), *this);
    if (failure && !stop_) stop_ = failure;
    if (!stop_ && StopRequested() && next_ <= job_.range.last) stop_ = StopFailure(job_.What());
    progress_.Finish();
    if (auto end = EndOutput(); end && !stop_) stop_ = end;
    if (!job_.quiet) Summarize();
    FlushOut();
    const int status = Ending();
    // What is said about the clip comes after every failure line.
    job_.clip.SayWhatTheClipIs(job_.quiet);
    return status;
  }

 protected:
  // Puts a frame drawn without failure where it goes, in frame order; a failure stops the run.
  virtual MaybeFailure Commit(FrameResult& result) = 0;
  // What the output needs once the frames are done; a failure of its own.
  virtual MaybeFailure EndOutput() { return std::nullopt; }
  virtual enum Lead Lead() const { return Lead::kFourEach; }
  // Where the summary says the frames went.
  virtual std::string Names() const = 0;
  virtual void Say(const std::string& summary) const { WriteOut(summary); }
  // The name of what frame k would have been written as, for the line that says where to resume.
  virtual std::string NameOf(int /*frame*/) const { return {}; }

  using Use = std::function<MaybeFailure(const OutputPicture& picture, FrameResult& result)>;
  // Draws the frame into this process's buffer (made at its first frame) and gives its picture to
  // use. The frame's own failure lets the run go on; a failure of use, or of the buffer, stops it.
  FrameResult DrawPicture(int frame, const Use& use) {
    FrameResult result;
    result.frame = frame;
    const auto stopWith = [&result](Failure failure) {
      result.failure = std::move(failure);
      result.stop = true;
      return result;
    };
    if (StopRequested()) return stopWith(StopFailure(job_.What()));
    if (!bufferId_) {
      const auto created = job_.clip.CreateBuffer(
          job_.size, job_.format == OutputFormat::kPng ? job_.clip.PngSamples(job_.options.alpha) : 0);
      if (!created) return stopWith(created.failure());
      bufferId_ = *created;
    }
    Clip& clip = job_.clip;
    const host::RECT whole = job_.whole();
    clip.ClearBuffer(*bufferId_);
    if (auto failure = filtered_.Draw(clip, frame, *bufferId_, whole, job_.options.filter)) {
      result.failure = std::move(failure);
      return result;
    }
    if (const auto damage = clip.FrameDamage(frame)) result.warning = clip.DamageLine(frame, *damage);
    const auto decided = clip.Alpha(frame, *bufferId_, whole, job_.options.alpha);
    if (!decided) {
      result.failure = decided.failure();
      return result;
    }
    const AlphaDecision& alpha = *decided;
    const host::ImageBuffer* buffer = clip.ReadBuffer(*bufferId_);
    OutputPicture picture(job_.size, alpha.use == AlphaUse::kOpaque ? 3 : 4,
                          [&](int row, std::uint8_t* out) { PictureSampleRow(buffer, whole, alpha.use, row, out); });
    picture.pngChunks = FileTextChunks(clip.ReadFrameFile(frame));
    picture.pngArea = clip.PngArea(*bufferId_, picture.channels);
    if (auto failure = use(picture, result)) return stopWith(*failure);
    return result;
  }

  ExportJob& job_;

 private:
  // Reports what stopped the run or how the clip ends, and gives the status.
  int Ending() {
    if (stop_) {
      stop_->message += Resumption();
      return Report(*stop_);
    }
    const Clip& clip = job_.clip;
    const MaybeFailure end = job_.range.last == clip.frames() - 1 ? clip.EndProblem() : std::nullopt;
    if (end) Report(*end);
    if (first_) return Code(first_->status);
    if (end) return Code(end->status);
    return damaged_ ? Code(Exit::kDamaged) : Code(Exit::kOk);
  }

  void Summarize() const {
    const FrameRange range = job_.range;
    const int frames = job_.clip.frames();
    const std::string of =
        fmt::format("{} frame{}", range.count(), range.count() == 1 ? "" : "s") +
        (range.count() == frames ? std::string()
         : range.count() == 1    ? fmt::format(" (frame {} of 0-{})", range.first, frames - 1)
                                 : fmt::format(" ({}-{} of 0-{})", range.first, range.last, frames - 1));
    Say(fmt::format("exported {} of {} of {}x{} as {} to {}{} in {:.1f} s\n", written_, of, job_.size.width,
                    job_.size.height, FormatName(job_.format), job_.stream() ? "" : Shown(job_.options.out) + ": ",
                    Shown(Names()), progress_.seconds()));
  }

  // Where a stopped run can go on: the first frame it did not write, every frame before it written
  // or said to have failed.
  std::string Resumption() const {
    if (next_ > job_.range.last) return {};
    const std::string name = NameOf(next_);
    const std::string end = job_.range.last == job_.clip.frames() - 1 ? "" : std::to_string(job_.range.last);
    return fmt::format("; not written from frame {}{} on: --frames {}-{} resumes", next_,
                       name.empty() ? "" : fmt::format(" ({})", Shown(name)), next_, end);
  }

 protected:
  int written_ = 0;
  std::string firstName_;
  std::string lastName_;

 private:
  Progress progress_;
  std::optional<std::uint16_t> bufferId_;  // the destination buffer of this process
  FilteredDraw filtered_;                  // this worker's, for filtered reductions
  MaybeFailure first_;                     // the first frame that failed, the run going on
  MaybeFailure stop_;                      // what stopped the run
  bool damaged_ = false;                   // a frame was written from damaged input
  int done_ = 0;
  int next_;  // the frame after the last one taken
};

// Every frame as a file of its own. The program chooses each file's temporary name before a worker
// gets the frame, the worker makes, fills and syncs it, and the program renames it into place in
// frame order: a run that stops leaves exactly the files before the first frame not written, and no
// temporary file.
class FileExport final : public ExportPipeline {
 public:
  using ExportPipeline::ExportPipeline;

  Result<std::string> Prepare(int frame) override {
    auto file = OutputFile::Reserve(job_.Target(frame), job_.inputs);
    if (!file) return file.failure();
    std::string temporary = file->temporary();
    reserved_.emplace(frame, std::move(*file));
    return temporary;
  }

  FrameResult Draw(int frame, const std::string& temporary) override {
    return DrawPicture(frame, [&](const OutputPicture& picture, FrameResult& result) -> MaybeFailure {
      const std::string target = job_.Target(frame);
      auto file = OutputFile::Fill(temporary, target);
      if (!file) return file.failure();
      if (auto failure = WritePicture(*file, job_.format, picture, job_.options.compression)) return failure;
      if (auto failure = file->Commit()) return failure;
      result.name = std::filesystem::path(target).filename().string();
      return std::nullopt;
    });
  }

  void Release(int frame) override { reserved_.erase(frame); }

 protected:
  MaybeFailure Commit(FrameResult& result) override {
    const auto file = reserved_.find(result.frame);
    if (file == reserved_.end())
      return Failure{Exit::kFailure, fmt::format("frame {}: no file was made", result.frame)};
    return file->second.Commit();
  }

  std::string Names() const override {
    if (written_ == 0) return "no files";
    return written_ == 1 ? firstName_ : fmt::format("{} to {}", firstName_, lastName_);
  }

  std::string NameOf(int frame) const override { return std::filesystem::path(job_.Target(frame)).filename().string(); }

 private:
  std::map<int, OutputFile> reserved_;  // files made for frames not yet taken
};

// Every frame one after another on standard output. Workers encode; the program writes in frame
// order, so the stream ends at the last frame written and never skips one.
class StreamExport final : public ExportPipeline {
 public:
  using ExportPipeline::ExportPipeline;

  MaybeFailure Begin() override {
    if (job_.format != OutputFormat::kY4m) return std::nullopt;
    const std::string header = Y4mHeader(job_.size, job_.rate);
    return Written(WriteOutBytes({reinterpret_cast<const std::uint8_t*>(header.data()), header.size()}),
                   "the stream header");
  }

  FrameResult Draw(int frame, const std::string&) override {
    return DrawPicture(frame, [&](const OutputPicture& picture, FrameResult& result) -> MaybeFailure {
      auto bytes = EncodePicture(job_.format, picture, job_.options.compression, fmt::format("frame {}", frame));
      if (!bytes) return bytes.failure();
      result.bytes = std::move(*bytes);
      return std::nullopt;
    });
  }

 protected:
  MaybeFailure Commit(FrameResult& result) override {
    return Written(WriteOutBytes(result.bytes), fmt::format("frame {}", result.frame));
  }
  MaybeFailure EndOutput() override {
    auto failure = FinishStandardOutput();
    if (failure) StandardOutputFailureReported();
    return failure;
  }
  enum Lead Lead() const override { return Lead::kOneEach; }
  std::string Names() const override { return "standard output"; }
  void Say(const std::string& summary) const override { WriteError(summary); }

 private:
  MaybeFailure Written(int error, const std::string& what) const {
    if (error == 0) return std::nullopt;
    if (StopRequested()) return StopFailure(job_.What());
    StandardOutputFailureReported();
    return Failure{Exit::kOutput, fmt::format("standard output: cannot write {}: {}", what, std::strerror(error))};
  }
};

int RunExport(const ExportOptions& options, const GlobalOptions& global) {
  if (VideoContainerOf(options.out)) return RunVideoExport(options, global);
  auto job = PlanExport(options, global);
  if (!job) return Report(job.failure());
  if (job->stream()) return StreamExport(*job).Export();
  return FileExport(*job).Export();
}

}  // namespace

Command AddExport(CLI::App& program) {
  CLI::App* app = program.add_subcommand("export", "Write every frame of a clip as a numbered picture file");
  auto options = std::make_shared<ExportOptions>();
  AddClipArguments(*app, options->clip);
  AddAlphaOption(*app, options->alpha);
  app->add_option("-o,--out", options->out,
                  "The folder for the pictures (made when missing; each named after its frame's file), a pattern "
                  "(frames/%04d.png or out.####.png: the number of the frame's file), a video file (.mp4, .mov, "
                  ".mkv, .webm), or - for one stream on standard output")
      ->required()
      ->type_name("DIR|PATTERN|FILE")
      ->check(Expect("--out", "a folder, a pattern or a video file",
                     [](const std::string& value) { return !value.empty(); }));
  AddSizeOptions(*app, options->size);
  AddFilterOption(*app, options->filter);
  CLI::Option* format =
      app->add_option("--format", options->format,
                      "png, pam, or y4m (a stream on standard output only); a pattern's extension names it too")
          ->capture_default_str()
          ->check(OneOf("--format", {"png", "pam", "y4m"}));
  AddFramesOption(*app, options->frames);
  AddJobsOption(*app, options->jobs);
  CLI::Option* jobs = app->get_option("--jobs")->description(
      "Frames drawn at once, each by its own worker process (default: the number of processors; for a video file, "
      "a quarter of them, at least 2: the encoder's own threads take the rest)");
  AddCompressionOption(*app, options->compression);
  app->add_option("--codec", options->codec,
                  "The codec of a video file: h264, prores, ffv1 or vp9 (default: the container's own: H.264 in "
                  ".mp4, ProRes in .mov, FFV1 in .mkv, VP9 in .webm)")
      ->type_name("NAME")
      ->check(OneOf("--codec", {"h264", "prores", "ffv1", "vp9"}));
  app->add_option("--quality", options->quality,
                  "The rate factor of an H.264 or VP9 video, 0 best (default 18 for H.264, 30 for VP9)")
      ->type_name("N")
      ->check(WholeNumber("--quality", "a rate factor", 0, 63));
  app->add_option("--rate", options->rate,
                  "Frames a second of a Y4M stream or a video file: N, N/D, a decimal (23.976 is 24000/1001), "
                  "ntsc, pal or film")
      ->type_name("RATE")
      ->capture_default_str()
      ->check(Expect("--rate", std::string(kRateExpected),
                     [](const std::string& value) { return ParseFrameRate(value).has_value(); }));
  return {app, [options, format, jobs](const GlobalOptions& global) {
            options->formatGiven = format->count() > 0;
            options->jobsGiven = jobs->count() > 0;
            return RunExport(*options, global);
          }};
}

}  // namespace zorvante::cli
