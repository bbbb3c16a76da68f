// zorvante view: imports a clip once and serves a page on which a person looks at it in the browser,
// frame by frame, every frame drawn by the plug-in at the size shown (view/server.h).
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "clip.h"
#include "commands.h"
#include "paths.h"
#include "access.h"
#include "server.h"
#include "status.h"

namespace zorvante::cli {
namespace {

constexpr int kMaxPort = 65535;

struct ViewCommandOptions {
  std::string path;
  bool sequence = false;
  view::ViewOptions view;
  std::vector<std::string> drives;
};

int RunView(const ViewCommandOptions& options, const GlobalOptions& global) {
  auto clip = Clip::Load(global, {options.path, options.sequence, options.drives});
  if (!clip) return Report(clip.failure());
  return view::Serve(*clip, options.view);
}

}  // namespace

Command AddView(CLI::App& program) {
  CLI::App* app = program.add_subcommand("view", "Look at a clip in the browser, frame by frame, drawn by the plug-in");
  auto options = std::make_shared<ViewCommandOptions>();
  app->add_option("path", options->path, "The Targa file (the first frame of a sequence)")->required();
  app->add_flag("--sequence", options->sequence, "Import it as the first frame of a numbered sequence");
  app->add_option("--port", options->view.port, "The port to serve on (0: a free one)")
      ->type_name("N")
      ->check(CLI::Range(0, kMaxPort))
      ->capture_default_str();
  app->add_option("--bind", options->view.bind,
                  "The address to serve on; anything but a loopback address lets other machines ask")
      ->type_name("ADDR")
      ->check([](const std::string& value) {
        return view::IsAddressLiteral(value) ? std::string() : fmt::format("--bind {} is not an IPv4 or IPv6 address", value);
      })
      ->capture_default_str();
  app->add_flag("--open", options->view.open, "Open the page in the desktop's browser");
  AddDriveOption(*app, options->drives);
  app->footer(ExitStatusHelp());
  return {app, [options](const GlobalOptions& global) { return RunView(*options, global); }};
}

}  // namespace zorvante::cli
