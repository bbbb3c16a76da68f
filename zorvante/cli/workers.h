// Frames drawn on several processes at once. The plug-in and the system stand-in under it run one
// call at a time on one thread and keep their state in the process (file table, module table, the
// host's records), so parallel work takes worker processes: each is forked from the program once
// the clip is imported and so holds its own copy of the host and the loaded plug-in, shares no
// memory with the others and needs no lock. Workers only draw, encode and fill files that the
// program made for them; the program hands out frame numbers, takes the results back in frame order
// (whatever order they finish in), commits them in that order and does all the printing, so the
// output and the messages are those of one process drawing every frame.
//
// Workers belong to the program: they are in a process group of their own, which the program ends
// and waits for before it returns from RunFrames on every path (a second stop signal included), and
// the program's death, whatever its cause, ends them too.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "status.h"

namespace zorvante::cli {

struct FrameResult {
  int frame = 0;
  MaybeFailure failure;             // the frame could not be drawn or written
  bool stop = false;                // and nothing after it should be tried (an output cannot be written)
  std::string name;                 // the file written, when there is one
  std::vector<std::uint8_t> bytes;  // what the program writes, places or encodes for the frame
  std::string warning;              // what the program says of the frame once it is taken (its damage)
  bool opaqueAlpha = false;         // written with alpha 255: alpha kept for a file whose pixels hold none
  bool droppedAlpha = false;        // written without the alpha it keeps: the output holds none
};

// What a run does with each frame, in three steps: what the program makes ready before a worker
// gets the frame, what the worker does with it, and what the program does with the worker's result,
// in frame order (rename a file into place, write the bytes to a stream, give them to an encoder,
// place them on a sheet).
class FramePipeline {
 public:
  virtual ~FramePipeline() = default;
  // In the program, before the frame is handed out: the path of a temporary file for the worker to
  // make and fill, or "" for none. The worker registers the path before it makes the file and keeps
  // it until the program has taken the frame, so that the worker's death (the program's death
  // included) removes it; the program removes it itself when the worker dies first. A failure is
  // the frame's result, and stops the run.
  virtual Result<std::string> Prepare(int frame);
  // In a worker (in the program itself with one job): draws the frame, into the temporary file when
  // Prepare made one. A failure it gives with stop ends the run at this frame.
  virtual FrameResult Draw(int frame, const std::string& temporary) = 0;
  // In the program, in frame order: every frame from the first, up to the first whose result stops
  // the run (a worker that dies gives a result that stops). False stops the run here.
  virtual bool Take(FrameResult& result) = 0;
  // In the program, once for every frame prepared, after Take or when the run ends without taking
  // it: what Prepare made and Take did not keep goes.
  virtual void Release(int /*frame*/) {}
  // A line for standard error ("fewer workers than asked"); printed as a warning unless overridden.
  virtual void Warn(const std::string& line);
  // Whether workers may be started as the frames need them, after the first frames are handed out
  // (see workers.cpp), instead of all before: only for a program that runs no threads of its own
  // meanwhile (an encoder's), since a process forked from one with other threads holds their locks.
  virtual bool StartWorkersAsNeeded() const { return false; }
};

// The processors this process may run on.
[[nodiscard]] int ProcessorCount();

// Adds -j/--jobs N (default: the processors this process may run on).
void AddJobsOption(CLI::App& app, int& jobs);

// How far ahead of the first frame not yet taken the workers may draw, in frames a worker. A result
// that holds a whole encoded picture keeps the program's memory at about one picture a worker; a
// small one lets a worker go on past a slow frame instead of waiting for it.
enum class Lead { kOneEach = 1, kFourEach = 4 };

// Runs the frames of range through the pipeline on `jobs` worker processes (in this process for one
// job or one frame), at most lead x jobs frames ahead of the first one not yet taken. Fewer
// descriptors or processes than the workers need give fewer workers, with one warning. A stop
// signal ends the run at once: the frames being drawn are abandoned and released (StopRequested()
// then says so). The workers are ended and waited for before it returns or throws. A failure only
// when the workers cannot be waited for.
[[nodiscard]] MaybeFailure RunFrames(FrameRange range, int jobs, Lead lead, FramePipeline& pipeline);

}  // namespace zorvante::cli
