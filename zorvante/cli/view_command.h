// How zorvante view runs once its options are checked. The program hands the command on to the
// viewer, a program of its own (zorvante-view, beside kerva.qlx), so that only the viewer maps the
// HTTP library and what it brings; the viewer, given the same arguments, imports the clip and serves.
#pragma once

#include "arguments.h"
#include "commands.h"
#include "server.h"

namespace zorvante::cli {

inline constexpr const char* kViewerName = "zorvante-view";

struct ViewCommandOptions {
  ClipArguments clip;
  view::ViewOptions view;
};

// In zorvante: replaces the process with the viewer (same arguments, same process id, so signals
// and the exit status are the viewer's); gives status 1 only when the viewer cannot be started.
// In zorvante-view: imports the clip and serves it until stopped.
int RunView(const ViewCommandOptions& options, const GlobalOptions& global);

}  // namespace zorvante::cli
