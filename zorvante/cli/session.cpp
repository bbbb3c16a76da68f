/*
 * Makes a session and loads the plug-in with that session's own host; a failed load is printed
 * here, with out of memory told apart, and gives null.
 */
#include <fmt/format.h>

#include <cstdio>

#include "commands.h"
#include "status.h"

namespace zorvante::cli {

std::unique_ptr<Session> OpenSession(const GlobalOptions& options, const HostOptions& hostOptions) {
  auto session = std::make_unique<Session>(hostOptions);
  std::string error;
  bool outOfMemory = false;
  session->plugin = Plugin::Load(session->host, options.pluginPath, &error, &outOfMemory);
  if (!session->plugin) {
    Fail(outOfMemory ? Exit::kHost : Exit::kFailure, error);
    return nullptr;
  }
  return session;
}

}  // namespace zorvante::cli
