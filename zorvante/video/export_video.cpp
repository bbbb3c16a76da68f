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
#include "export_pipeline.h"
#include "filter.h"
#include "output_file.h"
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

// The video file: each frame drawn and turned into the codec's pixels in a worker, into its slot
// of memory shared with the program, which encodes the slots in frame order. A video cannot skip a
// frame, so any frame that fails ends the run, and a run that stops leaves no file.
class VideoExport final : public ExportPipeline {
 public:
  VideoExport(ExportJob& job, VideoPlan plan, OutputFile file, video::VideoConverter converter, video::FrameSlots slots)
      : ExportPipeline(job),
        plan_(std::move(plan)),
        file_(std::move(file)),
        converter_(std::move(converter)),
        slots_(std::move(slots)) {}

  // Runs in a worker.
  FrameResult Draw(int frame, const std::string&) override {
    FrameResult result = DrawPicture(
        frame, [&](const OutputPicture& picture, const host::ImageBuffer* buffer, FrameResult&) -> MaybeFailure {
          if ((plan_.alpha && picture.channels == 4) || buffer == nullptr)
            return converter_.Convert(picture, slots_.Slot(frame));
          // An opaque picture whose colours the buffer holds as they are written is converted from
          // its pixel plane where it lies (bottom-up).
          const std::uint8_t* top = PixelRow(buffer, 0);
          const auto rowStep = static_cast<int>(plan_.drawn.height > 1 ? PixelRow(buffer, 1) - top : 0);
          return converter_.ConvertBgr(top, rowStep, slots_.Slot(frame));
        });
    if (result.failure) result.stop = true;
    return result;
  }

  // The encoder runs threads of its own, so the workers are all started before it is opened.
  bool StartWorkersAsNeeded() const override { return false; }

 protected:
  MaybeFailure Commit(FrameResult& result) override {
    if (auto failure = OpenWriter()) return failure;
    return writer_->Write(slots_.Slot(result.frame));
  }

  MaybeFailure EndOutput() override {
    MaybeFailure failure;
    if (!stopped() && StopRequested()) failure = StopFailure(job_.What());
    if (!stopped() && !failure) failure = OpenWriter();
    if (!stopped() && !failure) failure = writer_->Finish();
    if (!stopped() && !failure) failure = file_.Commit();
    if (stopped() || failure) file_.Discard();
    return failure;
  }

  enum Lead Lead() const override { return Lead::kOneEach; }
  std::string WrittenAs() const override { return DescribeVideoPlan(plan_) + (plan_.alpha ? " with alpha" : ""); }
  PictureSize WrittenSize() const override { return plan_.written; }
  std::string Destination() const override { return Shown(job_.options.out); }
  bool Whole() const override { return true; }
  std::string AlphaFree() const override { return plan_.alpha ? "" : VideoCodecName(plan_.codec, false); }

 private:
  // The encoder is opened once the workers are made, at the first frame taken: it starts threads
  // of its own, and a process forked while other threads run may inherit a lock one of them held
  // (the memory allocator's among them) and wait for it forever.
  MaybeFailure OpenWriter() {
    if (writer_) return std::nullopt;
    auto opened = video::VideoWriter::Open(plan_, job_.rate, file_);
    if (!opened) return opened.failure();
    writer_.emplace(std::move(*opened));
    return std::nullopt;
  }

  VideoPlan plan_;
  OutputFile file_;
  video::VideoConverter converter_;
  video::FrameSlots slots_;
  std::optional<video::VideoWriter> writer_;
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

}  // namespace

int RunVideoExport(const ExportOptions& options, const GlobalOptions& global) {
  const VideoContainer container = *VideoContainerOf(options.out);
  const auto codec = ChooseVideoCodec(container, options.codec);
  if (!codec) return Report(codec.failure());
  if (options.formatGiven)
    return Fail(Exit::kUsage, fmt::format("--format {}: a video file's format is its extension ({})", options.format,
                                          Shown(options.out)));
  auto job = LoadExport(options, global);
  if (!job) return Report(job.failure());
  if (auto failure = OutputFile::Check(options.out, job->inputs)) return Report(*failure);
  const bool keepsAlpha = ClipKeepsAlpha(job->clip, job->range.first, job->size, options.alpha);
  auto plan = PlanVideo(container, *codec, job->size, keepsAlpha, options.quality);
  if (!plan) return Report(plan.failure());
  for (const std::string& note : plan->notes) WriteError(fmt::format("zorvante: {}\n", note));

  auto file = OutputFile::Create(options.out, job->inputs);
  if (!file) return Report(file.failure());
  if (auto failure = video::VideoWriter::Check(*plan)) return Report(*failure);
  auto converter = video::VideoConverter::Make(*plan);
  if (!converter) return Report(converter.failure());

  // One slot a worker: frames are drawn at most one a worker ahead of the one being encoded.
  const int workers = VideoWorkers(options);
  auto slots = video::FrameSlots::Make(converter->FrameBytes(), std::min(workers, job->range.count()));
  if (!slots) return Report(slots.failure());
  return VideoExport(*job, std::move(*plan), std::move(*file), std::move(*converter), std::move(*slots))
      .Export(workers);
}

}  // namespace zorvante::cli
