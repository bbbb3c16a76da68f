// zorvante export -o FILE.mp4|.mov|.mkv|.webm in the video program: the frames are drawn by the
// workers, each turned there into the codec's pixel format, and encoded by the program in frame
// order into one video file, written under a temporary name and renamed into place when complete.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clip.h"
#include "export_command.h"
#include "filter.h"
#include "output_file.h"
#include "progress.h"
#include "signals.h"
#include "status.h"
#include "streams.h"
#include "video_encoder.h"
#include "video_plan.h"
#include "workers.h"
#include "zorvante/image.h"

namespace zorvante::cli {
namespace {

// Whether the clip's pictures keep alpha, as the host decides it from the first frame's file (the
// decision of every frame follows its own file; a frame that comes out opaque is written opaque).
bool ClipKeepsAlpha(Clip& clip, int frame, PictureSize size, AlphaChoice choice) {
  const TargaFileResult file = clip.ReadFrameFile(frame);
  const TargaFileInfo* info = file.info ? &*file.info : nullptr;
  const host::RECT whole = MakeRect(0, 0, size.width, size.height);
  return DecideAlpha(clip.depth(), info, nullptr, whole, choice).use != AlphaUse::kOpaque;
}

struct VideoRun {
  Clip& clip;
  const ExportOptions& options;
  VideoPlan plan;
  FrameRange range;
  std::optional<std::uint16_t> bufferId;
  std::optional<video::VideoConverter> converter;
  std::optional<video::FrameSlots> slots;
  FilteredDraw filtered;  // this worker's, for reductions through --filter

  // Runs in a worker: draws the frame and turns it into the codec's pixels.
  FrameResult Draw(int frame) {
    FrameResult result;
    result.frame = frame;
    const auto stopWith = [&result](Failure failure) {
      result.failure = std::move(failure);
      result.stop = true;
      return result;
    };
    if (StopRequested()) return stopWith(StopFailure(fmt::format("export to {}", options.out)));
    const host::RECT whole = MakeRect(0, 0, plan.drawn.width, plan.drawn.height);
    if (!bufferId) {
      const auto created = clip.CreateBuffer(plan.drawn);
      if (!created) return stopWith(created.failure());
      bufferId = *created;
    }
    clip.ClearBuffer(*bufferId);
    if (auto failure = filtered.Draw(clip, frame, *bufferId, whole, options.filter)) return stopWith(*failure);
    if (const auto damage = clip.FrameDamage(frame)) result.warning = clip.DamageLine(frame, *damage);
    const auto decided = clip.Alpha(frame, *bufferId, whole, options.alpha);
    if (!decided) return stopWith(decided.failure());
    const AlphaDecision& alpha = *decided;
    const host::ImageBuffer* buffer = clip.Buffer(*bufferId);
    const bool withAlpha = plan.alpha && alpha.use != AlphaUse::kOpaque;
    MaybeFailure failure;
    if (withAlpha) {
      const OutputPicture picture(
          plan.drawn, 4, [&](int row, std::uint8_t* out) { PictureSampleRow(buffer, whole, alpha.use, row, out); });
      failure = converter->Convert(picture, slots->Slot(frame));
    } else {
      // An opaque picture is converted from the buffer's pixel plane where it lies (bottom-up).
      const std::uint8_t* top = PixelRow(buffer, 0);
      const auto rowStep = static_cast<int>(plan.drawn.height > 1 ? PixelRow(buffer, 1) - top : 0);
      failure = converter->ConvertBgr(top, rowStep, slots->Slot(frame));
    }
    if (failure) return stopWith(*failure);
    return result;
  }
};

// The workers a video export draws on unless -j says: a quarter of the processors, at least 2.
// Drawing and converting a frame takes a small part of what encoding it does, so a few workers keep
// the encoder fed; one a processor would only compete with the encoder's own threads (and touch
// more of the frame slots, each page of them a fault in every process that writes it).
constexpr int kProcessorsAWorker = 4;
constexpr int kFewestWorkers = 2;

int VideoWorkers(const ExportOptions& options) {
  if (options.jobsGiven) return options.jobs;
  return std::min(options.jobs, std::max(kFewestWorkers, ProcessorCount() / kProcessorsAWorker));
}

std::string FrameCount(int count) { return fmt::format("{} frame{}", count, count == 1 ? "" : "s"); }

}  // namespace

int RunVideoExport(const ExportOptions& options, const GlobalOptions& global) {
  const VideoContainer container = *VideoContainerOf(options.out);
  const auto codec = ChooseVideoCodec(container, options.codec);
  if (!codec) return Report(codec.failure());
  if (options.formatGiven)
    return Fail(Exit::kUsage, fmt::format("--format {}: a video file's format is its extension ({})", options.format,
                                          Shown(options.out)));
  const auto rate = ParseFrameRate(options.rate);
  if (!rate) return Report(BadValueFailure("--rate", options.rate, "frames a second, N or N/D (as 30000/1001)"));
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());
  const auto size = OutputSize(options.size, clip->size());
  if (!size) return Report(size.failure());
  const auto range = clip->Frames(options.frames);
  if (!range) return Report(range.failure());
  const InputFiles inputs = clip->Inputs();
  if (auto failure = OutputFile::Check(options.out, inputs)) return Report(*failure);
  const bool keepsAlpha = ClipKeepsAlpha(*clip, range->first, *size, options.alpha);
  const auto plan = PlanVideo(container, *codec, *size, keepsAlpha, options.quality);
  if (!plan) return Report(plan.failure());
  const bool quiet = options.clip.Quiet(global);
  for (const std::string& note : plan->notes) WriteError(fmt::format("zorvante: {}\n", note));

  auto file = OutputFile::Create(options.out, inputs);
  if (!file) return Report(file.failure());
  if (auto failure = video::VideoWriter::Check(*plan)) return Report(*failure);
  auto converter = video::VideoConverter::Make(*plan);
  if (!converter) return Report(converter.failure());

  // One slot a worker: frames are drawn at most one a worker ahead of the one being encoded.
  const int workers = VideoWorkers(options);
  auto slots = video::FrameSlots::Make(converter->FrameBytes(), std::min(workers, range->count()));
  if (!slots) return Report(slots.failure());
  VideoRun run{*clip, options, *plan, *range, std::nullopt, std::move(*converter), std::move(*slots), {}};
  Progress progress(range->count(), !quiet);
  progress.Update(0);
  std::optional<Failure> stop;
  int written = 0;
  bool damaged = false;  // a frame was encoded from damaged input
  // The encoder is opened once the workers are made, at the first frame taken: it starts threads
  // of its own, and a process forked while other threads run may inherit a lock one of them held
  // (the memory allocator's among them) and wait for it forever.
  std::optional<video::VideoWriter> writer;
  const auto openWriter = [&]() -> MaybeFailure {
    auto opened = video::VideoWriter::Open(*plan, *rate, *file);
    if (!opened) return opened.failure();
    writer.emplace(std::move(*opened));
    return std::nullopt;
  };
  const DrawFrame draw = [&run](int frame) { return run.Draw(frame); };
  const TakeFrame take = [&](FrameResult& result) {
    if (!stop && StopRequested()) stop = StopFailure(fmt::format("export to {}", options.out));
    if (!stop && result.failure) stop = result.failure;
    if (!stop && !writer) stop = openWriter();
    if (!stop) {
      if (auto failure = writer->Write(run.slots->Slot(result.frame))) stop = failure;
    }
    if (stop) return false;
    if (!result.warning.empty()) {
      progress.Finish();
      WriteError(fmt::format("zorvante: warning: {}\n", result.warning));
      damaged = true;
    }
    progress.Update(++written);
    return true;
  };
  if (auto failure = DrawFrames(*range, workers, Lead::kOneEach, draw, take); failure && !stop) stop = failure;
  if (!stop && StopRequested()) stop = StopFailure(fmt::format("export to {}", options.out));
  if (!stop && !writer) stop = openWriter();
  if (!stop) {
    if (auto failure = writer->Finish()) stop = failure;
  }
  if (!stop) {
    if (auto failure = file->Commit()) stop = failure;
  }
  progress.Finish();
  if (stop) {
    file->Discard();
    if (!quiet)
      WriteError(fmt::format("zorvante: {} not written: {} of {} encoded before it stopped\n", Shown(options.out),
                             written, FrameCount(range->count())));
    clip->SayWhatTheClipIs(quiet);
    return Report(*stop);
  }
  if (!quiet) {
    const std::string of = FrameCount(range->count()) +
                           (range->count() == clip->frames()
                                ? std::string()
                                : fmt::format(" ({}-{} of 0-{})", range->first, range->last, clip->frames() - 1));
    WriteOut(fmt::format("exported {} of {} of {}x{} as {}{} to {} in {:.1f} s\n", written, of, plan->written.width,
                         plan->written.height, DescribeVideoPlan(*plan), plan->alpha ? " with alpha" : "",
                         Shown(options.out), progress.seconds()));
  }
  FlushOut();
  clip->SayWhatTheClipIs(quiet);
  const MaybeFailure end = range->last == clip->frames() - 1 ? clip->EndProblem() : std::nullopt;
  if (end) return Report(*end);
  return damaged ? Code(Exit::kDamaged) : Code(Exit::kOk);
}

}  // namespace zorvante::cli
