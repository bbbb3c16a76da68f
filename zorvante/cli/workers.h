// Frames drawn on several processes at once. The plug-in and the system stand-in under it run one
// call at a time on one thread and keep their state in the process (file table, module table, the
// host's records), so parallel work takes worker processes: each is forked from the program once
// the clip is imported and so holds its own copy of the host and the loaded plug-in, shares no
// memory with the others and needs no lock. Workers only draw and encode; the program hands out
// frame numbers, takes the results back in frame order (whatever order they finish in) and does
// all the printing, so the output and the messages are those of one process drawing every frame.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "options.h"
#include "status.h"

namespace zorvante::cli {

struct FrameResult {
  int frame = 0;
  MaybeFailure failure;             // the frame could not be drawn or written
  bool stop = false;                // and nothing more should be tried (an output cannot be written)
  std::string name;                 // the file written, when there is one
  std::vector<std::uint8_t> bytes;  // what the program writes or places for the frame
};

// Draws one frame; runs in a worker (in the program itself with one job).
using DrawFrame = std::function<FrameResult(int frame)>;
// Takes one frame's result in the program, in frame order; false: stop handing out frames.
using TakeFrame = std::function<bool(FrameResult& result)>;

// The processors this process may run on.
[[nodiscard]] int ProcessorCount();

// Adds -j/--jobs N (default: the processors this process may run on).
void AddJobsOption(CLI::App& app, int& jobs);

// How far ahead of the first frame not yet taken the workers may draw, in frames a worker. A result
// that holds a whole encoded picture keeps the program's memory at about one picture a worker; a
// small one lets a worker go on past a slow frame instead of waiting for it.
enum class Lead { kOneEach = 1, kFourEach = 4 };

// Draws the frames of range on `jobs` worker processes (in this process for one job or one frame),
// at most lead x jobs frames ahead of the first one not yet taken, and gives every result to take in
// frame order. Once take says stop no frame is handed out; frames being drawn are finished (or, after
// a stop signal, abandoned) and what they give is still handed to take, in frame order, so that take
// can count what was written. A failure when a worker cannot be started, or ends without giving its
// frame back.
[[nodiscard]] MaybeFailure DrawFrames(FrameRange range, int jobs, Lead lead, const DrawFrame& draw,
                                      const TakeFrame& take);

}  // namespace zorvante::cli
