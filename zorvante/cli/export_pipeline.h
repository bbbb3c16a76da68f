// What every export shares, whatever it writes (picture files, a stream on standard output, a
// video file): the clip loaded and checked, each frame drawn in a worker, the results taken in frame
// order, the damaged frames warned of, the progress bar, the summary, the failure lines and the exit
// status. Each output is a subclass that says what it does with a drawn frame and where it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clip.h"
#include "export_command.h"
#include "filter.h"
#include "output.h"
#include "output_file.h"
#include "progress.h"
#include "status.h"
#include "workers.h"

namespace zorvante::cli {

inline constexpr std::string_view kRateExpected =
    "frames a second: N, N/D (as 30000/1001), a decimal (as 23.976) or ntsc, ntsc-film, pal or film";

// What an export was asked for, checked and loaded.
struct ExportJob {
  const ExportOptions& options;
  Clip clip;
  FrameRate rate;
  PictureSize size;  // the size the frames are drawn at
  FrameRange range;
  InputFiles inputs;
  bool quiet;

  host::RECT whole() const { return MakeRect(0, 0, size.width, size.height); }
  std::string What() const;
};

// The rate, the clip, the size and the frames of options; a failure when one cannot be had.
[[nodiscard]] Result<ExportJob> LoadExport(const ExportOptions& options, const GlobalOptions& global);

// The part of an export that every output shares: drawing a frame (in a worker), and taking the
// results in frame order (in the program): a frame is committed where it goes, or its failure said,
// and the run stops at the first frame that cannot be committed.
class ExportPipeline : public FramePipeline {
 public:
  explicit ExportPipeline(ExportJob& job);

  bool Take(FrameResult& result) final;
  void Warn(const std::string& line) override;
  // The program runs no threads of its own unless an output says so.
  bool StartWorkersAsNeeded() const override { return true; }

  // Runs the frames on `jobs` workers, prints the summary and what went wrong, and gives the exit
  // status.
  int Export(int jobs);

 protected:
  // What comes before the first frame (a stream's header).
  virtual MaybeFailure Begin() { return std::nullopt; }
  // Puts a frame drawn without failure where it goes, in frame order; a failure stops the run.
  virtual MaybeFailure Commit(FrameResult& result) = 0;
  // What the output needs once the frames are done, or given up when the run stopped (stopped());
  // a failure of its own.
  virtual MaybeFailure EndOutput() { return std::nullopt; }
  virtual enum Lead Lead() const { return Lead::kFourEach; }
  // What the summary says the frames were written as ("PNG"), and at what size.
  virtual std::string WrittenAs() const = 0;
  virtual PictureSize WrittenSize() const { return job_.size; }
  // Where the summary says the frames went ("out: SHOT00.png to SHOT11.png", "standard output").
  virtual std::string Destination() const = 0;
  virtual void Say(const std::string& summary) const;
  // One file, written whole or not at all: a run that stops leaves none of its frames, so the
  // summary says it is not written and no range resumes it.
  virtual bool Whole() const { return false; }
  // The name of what frame k would have been written as, for the line that says where to resume.
  virtual std::string NameOf(int /*frame*/) const { return {}; }
  // The buffer's rows made for PNG pictures, and their text chunks read (PNG outputs).
  virtual bool Png() const { return false; }
  // The format or codec that holds no alpha when the output is one ("YUV4MPEG2"), else empty.
  virtual std::string AlphaFree() const { return {}; }

  // Draws the frame into this process's buffer (made at its first frame) and gives its picture
  // (top row first, 3 samples a pixel or 4 when it keeps its alpha) and the buffer it lies in to use;
  // the buffer is null when its pixels are not the picture's colours (premultiplied ones, divided
  // by their alpha in the picture).
  // The frame's own failure lets the run go on; a failure of use, or of the buffer, stops it.
  using Use =
      std::function<MaybeFailure(const OutputPicture& picture, const host::ImageBuffer* buffer, FrameResult& result)>;
  FrameResult DrawPicture(int frame, const Use& use);

  bool stopped() const { return stop_.has_value(); }

  ExportJob& job_;
  int written_ = 0;
  std::string firstName_;
  std::string lastName_;

 private:
  int Ending();
  void Summarize() const;
  std::string FramesText() const;
  std::string AlphaText() const;
  std::string Resumption() const;

  Progress progress_;
  std::optional<std::uint16_t> bufferId_;  // the destination buffer of this process
  FilteredDraw filtered_;                  // this worker's, for filtered reductions
  MaybeFailure first_;                     // the first frame that failed, the run going on
  MaybeFailure stop_;                      // what stopped the run
  bool damaged_ = false;                   // a frame was written from damaged input
  int opaqueAlpha_ = 0;                    // frames written with alpha 255, their files holding none
  int droppedAlpha_ = 0;                   // frames written without the alpha they keep
  int done_ = 0;
  int next_;  // the frame after the last one taken
};

}  // namespace zorvante::cli
