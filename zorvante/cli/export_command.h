// zorvante export's options, shared by the picture and stream export (cmd_export.cpp) and the
// export of a video file, which the program hands on to the video program (zorvante-video, beside
// kerva.qlx), so that only that program maps the video libraries and the codecs they bring.
#pragma once

#include <optional>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "filter.h"
#include "options.h"
#include "output.h"

namespace zorvante::cli {

inline constexpr const char* kVideoProgramName = "zorvante-video";

struct ExportOptions {
  ClipArguments clip;
  AlphaChoice alpha = AlphaChoice::kAuto;
  std::string out;
  SizeOptions size;
  std::string format = "png";
  bool formatGiven = false;  // --format typed, not its default
  std::string frames;
  int jobs = 1;
  bool jobsGiven = false;  // -j typed, not its default
  int compression = kDefaultCompression;
  std::string rate = "25";
  Filter filter = Filter::kAuto;
  std::string codec;           // --codec, for a video file; empty: the container's own
  std::optional<int> quality;  // --quality, for a video file
};

// export -o FILE.mp4|.mov|.mkv|.webm. In zorvante and zorvante-view: replaces the process with the
// video program (same arguments and process id); status 1 only when it cannot be started. In
// zorvante-video: draws the frames on the workers and encodes them in frame order.
int RunVideoExport(const ExportOptions& options, const GlobalOptions& global);

}  // namespace zorvante::cli
