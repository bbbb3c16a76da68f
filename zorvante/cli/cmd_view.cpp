// zorvante view: imports a clip once and serves a page on which a person looks at it in the browser,
// frame by frame, every frame drawn by the plug-in at the size shown (view/server.h). The options
// are checked here; the serving is done by the viewer's own program (view_command.h).
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "access.h"
#include "arguments.h"
#include "commands.h"
#include "view_command.h"

namespace zorvante::cli {
namespace {

constexpr int kMaxPort = 65535;

}  // namespace

Run AddView(CLI::App* app) {
  auto options = std::make_shared<ViewCommandOptions>();
  AddClipArguments(*app, options->clip);
  app->add_option("--port", options->view.port, "The port to serve on (0: a free one)")
      ->type_name("N")
      ->check(WholeNumber("--port", "a port number", 0, kMaxPort))
      ->capture_default_str();
  app->add_option("--bind", options->view.bind,
                  "The address to serve on; anything but a loopback address lets other machines ask")
      ->type_name("ADDR")
      ->check(Expect("--bind", "an IPv4 or IPv6 address",
                     [](const std::string& value) { return view::IsAddressLiteral(value); }))
      ->capture_default_str();
  app->add_flag("--open", options->view.open, "Open the page in the desktop's browser");
  app->add_option("--compare", options->view.compare,
                  "A second clip (or picture) whose frames the page shows beside the first, as a wipe or as "
                  "their difference (--sequence and --drive apply to it too)")
      ->type_name("PATH");
  return [options](const GlobalOptions& global) { return RunView(*options, global); };
}

}  // namespace zorvante::cli
