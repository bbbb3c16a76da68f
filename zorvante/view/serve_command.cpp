// zorvante view in the viewer's program: imports the clip once and serves it.
#include "clip.h"
#include "server.h"
#include "status.h"
#include "view_command.h"

namespace zorvante::cli {

int RunView(const ViewCommandOptions& options, const GlobalOptions& global) {
  auto clip = Clip::Load(global, options.clip.Request());
  if (!clip) return Report(clip.failure());
  if (options.view.compare.empty()) return view::Serve(*clip, nullptr, options.view);
  ClipRequest request = options.clip.Request();
  request.path = options.view.compare;
  auto compare = Clip::LoadBeside(*clip, global, request);
  if (!compare) return Report(compare.failure());
  return view::Serve(*clip, &*compare, options.view);
}

}  // namespace zorvante::cli
