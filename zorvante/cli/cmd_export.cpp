// zorvante export: every frame of a clip as its own picture file, named after the frame's source
// file (SHOT07.TGA gives SHOT07.png, SHOT08.png, ...), or all of them as one stream on standard
// output (PNG or PAM pictures one after another, or a Y4M stream). Frames are drawn by worker
// processes, one a processor unless -j says otherwise, and written in frame order. On a terminal a
// progress bar shows frames done, frames a second and the time left; a one-line summary follows.
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "arguments.h"
#include "clip.h"
#include "commands.h"
#include "export_command.h"
#include "export_pipeline.h"
#include "filter.h"
#include "frame_names.h"
#include "options.h"
#include "output.h"
#include "output_file.h"
#include "paths.h"
#include "signals.h"
#include "status.h"
#include "streams.h"
#include "video_plan.h"
#include "workers.h"

namespace zorvante::cli {
namespace {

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

// An export of pictures: files, or a stream on standard output.
struct PictureJob : ExportJob {
  OutputFormat format;
  FrameNames names;

  bool stream() const { return options.out == kStandardOutput; }
  // A pattern numbers a frame by the number of its own file (SHOT07.TGA is 7), or by its index.
  std::string Target(int frame) const {
    const std::string stem = clip.FrameStem(frame);
    return names.Target(NumberAtEnd(stem).value_or(static_cast<std::uint32_t>(frame)), stem);
  }
};

Result<PictureJob> PlanExport(const ExportOptions& options, const GlobalOptions& global) {
  const bool stream = options.out == kStandardOutput;
  const auto format = FormatOf(options.format, stream);
  if (!format) return format.failure();
  auto loaded = LoadExport(options, global);
  if (!loaded) return loaded.failure();
  auto names = FrameNames::Make(options.out, options.format, options.formatGiven, loaded->range.count());
  if (!names) return names.failure();
  PictureJob job{std::move(*loaded), stream ? *format : names->format(), *names};
  if (stream) {
    if (auto failure = OutputFile::Check(std::string(kStandardOutput), job.inputs)) return *failure;
    return job;
  }
  if (!job.names.folder().empty())
    if (auto failure = MakeFolder(job.names.folder())) return *failure;
  for (int frame = job.range.first; frame <= job.range.last; ++frame)
    if (auto failure = OutputFile::Check(job.Target(frame), job.inputs)) return *failure;
  return job;
}

// What the picture exports share: the format of the job, PNG's rows and chunks.
class PictureExport : public ExportPipeline {
 public:
  explicit PictureExport(PictureJob& job) : ExportPipeline(job), pictures_(job) {}

 protected:
  std::string WrittenAs() const override { return std::string(FormatName(pictures_.format)); }
  bool Png() const override { return pictures_.format == OutputFormat::kPng; }

  PictureJob& pictures_;
};

// Every frame as a file of its own. The program chooses each file's temporary name before a worker
// gets the frame, the worker makes, fills and syncs it, and the program renames it into place in
// frame order: a run that stops leaves exactly the files before the first frame not written, and no
// temporary file.
class FileExport final : public PictureExport {
 public:
  using PictureExport::PictureExport;

  Result<std::string> Prepare(int frame) override {
    auto file = OutputFile::Reserve(pictures_.Target(frame), job_.inputs);
    if (!file) return file.failure();
    std::string temporary = file->temporary();
    reserved_.emplace(frame, std::move(*file));
    return temporary;
  }

  FrameResult Draw(int frame, const std::string& temporary) override {
    return DrawPicture(
        frame, [&](const OutputPicture& picture, const host::ImageBuffer*, FrameResult& result) -> MaybeFailure {
          const std::string target = pictures_.Target(frame);
          auto file = OutputFile::Fill(temporary, target);
          if (!file) return file.failure();
          if (auto failure = WritePicture(*file, pictures_.format, picture, job_.options.compression)) return failure;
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

  std::string Destination() const override {
    const std::string names = written_ == 0   ? "no files"
                              : written_ == 1 ? firstName_
                                              : fmt::format("{} to {}", firstName_, lastName_);
    return fmt::format("{}: {}", Shown(job_.options.out), Shown(names));
  }

  std::string NameOf(int frame) const override {
    return std::filesystem::path(pictures_.Target(frame)).filename().string();
  }

 private:
  std::map<int, OutputFile> reserved_;  // files made for frames not yet taken
};

// Every frame one after another on standard output. Workers encode; the program writes in frame
// order, so the stream ends at the last frame written and never skips one.
class StreamExport final : public PictureExport {
 public:
  using PictureExport::PictureExport;

  MaybeFailure Begin() override {
    if (pictures_.format != OutputFormat::kY4m) return std::nullopt;
    const std::string header = Y4mHeader(job_.size, job_.rate);
    return Written(WriteOutBytes({reinterpret_cast<const std::uint8_t*>(header.data()), header.size()}),
                   "the stream header");
  }

  FrameResult Draw(int frame, const std::string&) override {
    return DrawPicture(
        frame, [&](const OutputPicture& picture, const host::ImageBuffer*, FrameResult& result) -> MaybeFailure {
          auto bytes =
              EncodePicture(pictures_.format, picture, job_.options.compression, fmt::format("frame {}", frame));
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
  std::string Destination() const override { return "standard output"; }
  std::string AlphaFree() const override {
    return pictures_.format == OutputFormat::kY4m ? std::string(FormatName(pictures_.format)) : "";
  }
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
  if (job->stream()) return StreamExport(*job).Export(options.jobs);
  return FileExport(*job).Export(options.jobs);
}

}  // namespace

Run AddExport(CLI::App* app) {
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
  return [options, format, jobs](const GlobalOptions& global) {
    options->formatGiven = format->count() > 0;
    options->jobsGiven = jobs->count() > 0;
    return RunExport(*options, global);
  };
}

}  // namespace zorvante::cli
