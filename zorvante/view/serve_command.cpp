// zorvante view in the viewer's program: imports the clip once and serves it.
#include "clip.h"
#include "server.h"
#include "status.h"
#include "view_command.h"

namespace zorvante::cli {

int RunView(const ViewCommandOptions& options, const GlobalOptions& global) {
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());
  return view::Serve(*clip, options.view);
}

}  // namespace zorvante::cli
