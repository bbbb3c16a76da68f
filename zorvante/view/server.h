// zorvante view's server: the host of one imported clip, serving one page on which a person looks
// at it frame by frame. Every frame the page shows is drawn by the plug-in at the size it is shown,
// one at a time on the worker (frame_queue.h); requests are checked by access.h.
#pragma once

#include <string>

namespace zorvante::cli {
class Clip;
}

namespace zorvante::view {

struct ViewOptions {
  std::string bind = "127.0.0.1";  // an address literal
  int port = 0;                    // 0: a free port
  bool open = false;               // start the desktop's browser on the URL
  std::string compare;             // a second clip to compare the first with (--compare)
};

// Serves the clip until SIGINT or SIGTERM (the program's stop flag, signals.h), then closes every
// connection, stops within a second whatever the clients do, and gives 130 or 143.
// compare, when not null, is a second clip that the page may show beside the first.
int Serve(cli::Clip& clip, cli::Clip* compare, const ViewOptions& options);

}  // namespace zorvante::view
