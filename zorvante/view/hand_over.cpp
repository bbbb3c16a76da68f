// zorvante view in the program itself: the viewer's program takes over the process.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "status.h"
#include "streams.h"
#include "view_command.h"
#include "zorvante/plugin.h"

namespace zorvante::cli {

int RunView(const ViewCommandOptions& /*options*/, const GlobalOptions& global) {
  const std::string viewer = ProgramFilePath(kViewerName);
  execv(viewer.c_str(), global.argv);
  const int error = errno;
  return Fail(Exit::kFailure, fmt::format("cannot start the viewer {}: {}", Shown(viewer), std::strerror(error)));
}

}  // namespace zorvante::cli
