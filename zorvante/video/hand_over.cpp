// export to a video file in the programs that do not link the video libraries: the video program
// takes over the process.
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "export_command.h"
#include "status.h"
#include "streams.h"
#include "zorvante/plugin.h"

namespace zorvante::cli {

int RunVideoExport(const ExportOptions& /*options*/, const GlobalOptions& global) {
  const std::string program = ProgramFilePath(kVideoProgramName);
  FlushOut();
  execv(program.c_str(), global.argv);
  const int error = errno;
  return Fail(Exit::kFailure,
              fmt::format("cannot start the video program {}: {}", Shown(program), std::strerror(error)));
}

}  // namespace zorvante::cli
