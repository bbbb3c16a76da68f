/*
 * Runs an export from checked options to exit status. LoadExport gathers the job; Export hands its
 * frames to RunFrames, and Take receives the results in frame order and commits each to the
 * output. DrawPicture is the drawing half, which passes the finished picture to a function of the
 * output's own. A failure of one frame is kept in first_ and the run goes on, while stop_ ends it;
 * together with next_ they decide the exit status and where a stopped run can resume.
 */
#include "export_pipeline.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "arguments.h"
#include "png_text.h"
#include "signals.h"
#include "streams.h"

namespace zorvante::cli {

std::string ExportJob::What() const { return fmt::format("export to {}", options.out); }

// The rate is checked before the clip is loaded, so a mistyped one costs no loading. The job keeps
// a reference to options, which must outlive it.
Result<ExportJob> LoadExport(const ExportOptions& options, const GlobalOptions& global) {
  const auto rate = ParseFrameRate(options.rate);
  if (!rate) return BadValueFailure("--rate", options.rate, kRateExpected);
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return clip.failure();
  const auto size = OutputSize(options.size, clip->size());
  if (!size) return size.failure();
  const auto range = clip->Frames(options.frames);
  if (!range) return range.failure();
  // Taken while clip still holds its contents: the next line moves it into the job.
  InputFiles inputs = clip->Inputs();
  return ExportJob{options, std::move(*clip), *rate, *size, *range, std::move(inputs), options.clip.Quiet(global)};
}

// The job is kept by reference and must outlive the pipeline. next_ starts at the first frame, so
// a run stopped before any was taken resumes from there.
ExportPipeline::ExportPipeline(ExportJob& job)
    : job_(job), progress_(job.range.count(), !job.quiet), next_(job.range.first) {}

// Gives false once the run is to stop. next_ moves only past a frame that was committed or whose
// failure was reported, so a refused frame is the one Resumption names.
bool ExportPipeline::Take(FrameResult& result) {
  if (stop_) return false;
  // Asked before the commit: a frame already drawn is dropped here and counts as not written.
  if (StopRequested()) {
    stop_ = StopFailure(job_.What());
    return false;
  }
  if (result.failure && result.stop) {
    stop_ = result.failure;
    return false;
  }
  // Only this frame failed: it counts as done but not as written, and the first such failure later
  // gives the status.
  if (result.failure) {
    progress_.Finish();
    Report(*result.failure);
    if (!first_) first_ = result.failure;
  } else if (auto failure = Commit(result)) {
    stop_ = failure;
    return false;
  } else {
    // Counted only after a successful commit, so opaqueAlpha_ and droppedAlpha_ never exceed
    // written_.
    if (written_++ == 0) firstName_ = result.name;
    lastName_ = result.name;
    opaqueAlpha_ += result.opaqueAlpha ? 1 : 0;
    droppedAlpha_ += result.droppedAlpha ? 1 : 0;
    if (!result.warning.empty()) {
      Warn(result.warning);
      damaged_ = true;
    }
  }
  next_ = result.frame + 1;
  progress_.Update(++done_);
  return true;
}

// Ends the progress bar's line first, so that the warning does not run into it.
void ExportPipeline::Warn(const std::string& line) {
  progress_.Finish();
  FramePipeline::Warn(line);
}

int ExportPipeline::Export(int jobs) {
  progress_.Update(0);
  MaybeFailure failure = Begin();
  if (!failure) failure = RunFrames(job_.range, jobs, Lead(), *this);
  // Take may have set stop_ already; that earlier reason is kept.
  if (failure && !stop_) stop_ = failure;
  // Covers a stop request that Take did not get to see. With every frame taken, next_ is past the
  // range and a late request no longer fails the run.
  if (!stop_ && StopRequested() && next_ <= job_.range.last) stop_ = StopFailure(job_.What());
  progress_.Finish();
  // Called for a stopped run too, so that the output can give up what it began. Its own failure
  // counts only if nothing stopped the run earlier.
  if (auto end = EndOutput(); end && !stop_) stop_ = end;
  if (!job_.quiet) Summarize();
  FlushOut();
  const int status = Ending();
  // What is said about the clip comes after every failure line.
  job_.clip.SayWhatTheClipIs(job_.quiet);
  return status;
}

void ExportPipeline::Say(const std::string& summary) const { WriteOut(summary); }

FrameResult ExportPipeline::DrawPicture(int frame, const Use& use) {
  FrameResult result;
  result.frame = frame;
  const auto stopWith = [&result](Failure failure) {
    result.failure = std::move(failure);
    result.stop = true;
    return result;
  };
  if (StopRequested()) return stopWith(StopFailure(job_.What()));
  Clip& clip = job_.clip;
  const bool png = Png();
  // Made once and reused for every later frame this process draws.
  if (!bufferId_) {
    const auto created = clip.CreateBuffer(job_.size, png ? clip.PngSamples(job_.options.alpha) : 0);
    if (!created) return stopWith(created.failure());
    bufferId_ = *created;
  }
  const host::RECT whole = job_.whole();
  // The buffer still holds the previous frame, which would show wherever this one does not draw.
  clip.ClearBuffer(*bufferId_);
  if (auto failure = filtered_.Draw(clip, frame, *bufferId_, whole, job_.options.filter)) {
    result.failure = std::move(failure);
    return result;
  }
  // Only carried in the result: Take says it after the commit, in frame order.
  if (const auto damage = clip.FrameDamage(frame)) result.warning = clip.DamageLine(frame, *damage);
  const auto decided = clip.Alpha(frame, *bufferId_, whole, job_.options.alpha);
  if (!decided) {
    result.failure = decided.failure();
    return result;
  }
  const AlphaDecision& alpha = *decided;
  const host::ImageBuffer* buffer = clip.ReadBuffer(*bufferId_);
  // The row function refers to this call's locals, so use must read the rows before it returns.
  OutputPicture picture(job_.size, alpha.use == AlphaUse::kOpaque ? 3 : 4,
                        [&](int row, std::uint8_t* out) { DecidedSampleRow(buffer, whole, alpha, row, out); });
  // An output that holds no alpha counts as dropping it, even when that alpha was opaque; the two
  // flags are never both set.
  if (picture.channels == 4) {
    result.droppedAlpha = !AlphaFree().empty();
    result.opaqueAlpha = alpha.opaque && !result.droppedAlpha;
  }
  if (png) {
    picture.pngChunks = FileTextChunks(clip.ReadFrameFile(frame));
    picture.pngArea = clip.PngArea(*bufferId_, picture.channels);
  }
  const bool colourInPlace = alpha.use != AlphaUse::kPremultiplied && !alpha.premultipliedColours;
  if (auto failure = use(picture, colourInPlace ? buffer : nullptr, result)) return stopWith(*failure);
  return result;
}

// Reports what stopped the run or how the clip ends, and gives the status.
int ExportPipeline::Ending() {
  if (stop_) {
    // Changes the stored message, so Ending must run only once.
    stop_->message += Resumption();
    return Report(*stop_);
  }
  const Clip& clip = job_.clip;
  // A problem at the clip's end concerns only a range that reaches the last frame.
  const MaybeFailure end = job_.range.last == clip.frames() - 1 ? clip.EndProblem() : std::nullopt;
  if (end) Report(*end);
  // A failed frame outranks a problem at the end, which outranks damaged input.
  if (first_) return Code(first_->status);
  if (end) return Code(end->status);
  return damaged_ ? Code(Exit::kDamaged) : Code(Exit::kOk);
}

// "12 frames", "4 frames (2-5 of 0-11)", "1 frame (frame 3 of 0-11)".
std::string ExportPipeline::FramesText() const {
  const FrameRange range = job_.range;
  const int frames = job_.clip.frames();
  return fmt::format("{} frame{}", range.count(), range.count() == 1 ? "" : "s") +
         (range.count() == frames ? std::string()
          : range.count() == 1    ? fmt::format(" (frame {} of 0-{})", range.first, frames - 1)
                                  : fmt::format(" ({}-{} of 0-{})", range.first, range.last, frames - 1));
}

void ExportPipeline::Summarize() const {
  if (stop_ && Whole()) {
    WriteError(fmt::format("zorvante: {} not written: {} of {} encoded before it stopped\n", Shown(job_.options.out),
                           written_, FramesText()));
    return;
  }
  const PictureSize size = WrittenSize();
  Say(fmt::format("exported {} of {} of {}x{} as {} to {} in {:.1f} s{}\n", written_, FramesText(), size.width,
                  size.height, WrittenAs(), Destination(), progress_.seconds(), AlphaText()));
}

// What became of the alpha where the output could not hold it as the files have it, in render's
// words: kept for files whose pixels hold none (so 255 everywhere), or dropped by an output that
// holds none.
std::string ExportPipeline::AlphaText() const {
  if (droppedAlpha_ > 0) return fmt::format(", its alpha dropped: {} holds none", AlphaFree());
  if (opaqueAlpha_ == 0) return {};
  // With 5 opaque frames of 12 written this says "in 5 of them"; when the counts are equal, the
  // line below speaks of all the files.
  if (opaqueAlpha_ < written_)
    return fmt::format(", with opaque alpha in {} of them: their files have none", opaqueAlpha_);
  return written_ == 1 ? ", with opaque alpha: the file has none" : ", with opaque alpha: the files have none";
}

// Where a stopped run can go on: the first frame it did not write, every frame before it written
// or said to have failed.
std::string ExportPipeline::Resumption() const {
  // Nothing is left to resume when the failure came after the last frame, as from EndOutput.
  if (Whole() || next_ > job_.range.last) return {};
  const std::string name = NameOf(next_);
  // Left empty when the range runs to the clip's end. Stopped at frame 4 of a 12-frame clip, range
  // 2-5 gives "--frames 4-5" and range 2-11 gives "--frames 4-".
  const std::string end = job_.range.last == job_.clip.frames() - 1 ? "" : std::to_string(job_.range.last);
  return fmt::format("; not written from frame {}{} on: --frames {}-{} resumes", next_,
                     name.empty() ? "" : fmt::format(" ({})", Shown(name)), next_, end);
}

}  // namespace zorvante::cli
