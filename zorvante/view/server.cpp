/*
 * Serves one clip, or a clip and another compared with it, to a browser page over HTTP. Serve
 * makes the token, binds the port and hands over to ServeClips, which builds the Viewers and
 * listens until a stop is asked for. The server's threads check and parse requests, while drawing
 * and reading frame files go as jobs to the one FrameQueue worker, which also tries out frames
 * when idle. A drawn frame is converted into a body lent by BodyPool, sent and given back. Frame
 * states are shared between the threads under statesMutex_; buffers and the record of what they
 * hold belong to the worker.
 */
#include "server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "access.h"
#include "clip.h"
#include "colour_index.h"
#include "connection_guard.h"
#include "extension_json.h"
#include "frame_queue.h"
#include "options.h"
#include "page_assets.h"
#include "paths.h"
#include "rgba.h"
#include "signals.h"
#include "status.h"
#include "streams.h"
#include "tga/sequence.h"

extern char** environ;

namespace zorvante::view {
namespace {

using cli::Clip;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kMaxSide = cli::kMaxOutputSide;
// 33,554,432 pixels, which at four bytes each make a body of 128 MiB. Two such bodies fit
// kMaxBodyBytes together and a third is refused, so raising this limit means looking at that one
// too.
constexpr std::uint64_t kMaxPixels = std::uint64_t{32} << 20;
// Limits the number of buffers when BufferOf makes a new one; kCachedBufferBytes limits their size
// together once a job is over.
constexpr std::size_t kCachedBuffers = 3;
// Host buffers kept for the next frames of their sizes: beyond this, a buffer is freed once drawn.
constexpr std::size_t kCachedBufferBytes = std::size_t{96} << 20;
// Frame bodies drawn and not yet sent whole, together; a frame beyond them waits for a 503.
constexpr std::size_t kMaxBodyBytes = std::size_t{320} << 20;
// Spare bodies kept for the next frames, together.
constexpr std::size_t kSpareBodyBytes = std::size_t{64} << 20;
// Frame requests waiting for the worker; beyond them a request is answered busy.
constexpr std::size_t kMaxWaitingFrames = 12;
constexpr std::size_t kMaxViewName = 64;
// A pixel readout reads the indices of a colour-mapped file of at most this size.
constexpr std::uint64_t kMaxIndexFileBytes = std::uint64_t{256} << 20;
constexpr std::size_t kMaxRequestBody = 4096;
constexpr int kListenBacklog = 1024;
// The longest a stop request goes unnoticed by the stopper thread, apart from scheduling.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kUnprocessable = 422;
constexpr int kInternalError = 500;
constexpr int kUnavailable = 503;
constexpr int kNoContent = 204;

// The page's files carry this text where the token belongs; Page puts the token in as it answers.
constexpr std::string_view kTokenPlaceholder = "__TOKEN__";

// A frame is unknown until something tries to draw it, be it a request or the idle check. Later
// draws overwrite the state, so a frame once broken can become drawn.
enum class FrameState : std::uint8_t { kUnknown, kDrawn, kBroken };

Json AlphaJson(const AlphaDecision& decision) {
  return {{"use", AlphaUseKey(decision.use)}, {"text", AlphaUseText(decision.use)}, {"reason", decision.reason}};
}

// What the host reads of a file itself, for the page's panel.
Json FileJson(const TargaFileResult& file) {
  // Without info the object holds the error alone, so a reader has to look for "error" before
  // using "header" or the other keys.
  if (!file.info)
    return {
        {"error", file.error == TargaFileError::kTooShort ? "file too short for a Targa header" : "cannot be read"}};
  const TargaFileInfo& f = *file.info;
  const tga::Header& h = f.header;
  Json json = {{"bytes", f.fileBytes},
               {"header",
                {{"idLength", h.idLength},
                 {"colourMapType", h.colourMapType},
                 {"imageType", h.imageType},
                 {"typeName", tga::ImageTypeName(h.imageType)},
                 {"mapFirst", std::uint16_t{h.mapFirst}},
                 {"mapLength", std::uint16_t{h.mapLength}},
                 {"mapEntrySize", h.mapEntrySize},
                 {"xOrigin", std::uint16_t{h.xOrigin}},
                 {"yOrigin", std::uint16_t{h.yOrigin}},
                 {"width", std::uint16_t{h.width}},
                 {"height", std::uint16_t{h.height}},
                 {"pixelDepth", h.pixelDepth},
                 {"descriptor", h.descriptor},
                 {"topFirst", h.TopFirst()},
                 {"rightToLeft", h.RightToLeft()},
                 {"alphaBits", h.AlphaBits()}}},
               {"imageIdBytes", f.imageId.size()},
               {"imageId", f.idText ? Json(*f.idText) : Json(nullptr)},
               {"footer", f.footer},
               {"extensionOffset", f.extensionOffset},
               {"developerOffset", f.developerOffset},
               {"extension", Json(cli::ExtensionJson(f))}};
  // The key is present only when there is a problem to tell; it is not sent as null.
  if (f.extensionProblem) json["extensionProblem"] = *f.extensionProblem;
  return json;
}

// Names and texts taken from files need not be valid UTF-8. With the replace handler a bad byte
// becomes the replacement character, where the default handler would throw and lose the whole
// answer.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string_view FileNameOf(std::string_view dosPath) {
  const std::size_t cut = dosPath.find_last_of(cli::kDosSeparators);
  return cut == std::string_view::npos ? dosPath : dosPath.substr(cut + 1);
}

// Gives nothing for a parameter that is missing, malformed or out of range alike, so a caller to
// whom missing means something else asks has_param too, as Pick does. The whole text must be the
// number: "12" gives 12, while "12x", "+12" and an empty text give nothing.
std::optional<int> IntParam(const httplib::Request& request, const char* name, int low, int high) {
  if (!request.has_param(name)) return std::nullopt;
  const std::string text = request.get_param_value(name);
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// An empty name passes: it stands for a request without a view, which is never superseded. The
// cast to unsigned char is needed because isalnum is undefined for negative values, which bytes
// above 127 can be in a plain char.
bool ViewNameOk(std::string_view name) {
  if (name.size() > kMaxViewName) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

void SetText(httplib::Response& response, int status, std::string_view text) {
  response.status = status;
  response.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

// A frame drawn for a request, or why it was not.
struct DrawnFrame {
  // Starting as unavailable lets the paths that are merely short of memory set a message and
  // nothing else; they are then answered as 503.
  int status = kUnavailable;
  std::shared_ptr<std::uint8_t[]> rgba;  // not zero-filled first: every byte is written
  std::size_t bytes = 0;
  std::string message;
  AlphaDecision alpha;
  std::string damage;  // what of the frame's file the plug-in could not draw, when anything
  double drawMs = 0;
  double convertMs = 0;
};

// Frame bodies of one size, handed back once their response is sent, so that a page playing a clip
// does not have the system map and clear 8 MB afresh for every frame. The bodies out at once are
// bounded (a client that does not read holds its body until the write gives up), and so are the
// spares kept.
class BodyPool {
 public:
  // Nothing when the bodies out would pass kMaxBodyBytes.
  std::shared_ptr<std::uint8_t[]> Take(std::size_t bytes) {
    // The bytes are counted in out_ before the memory exists, so that threads taking bodies at the
    // same time cannot pass the limit together. A null result means either that the limit is
    // reached or that the allocation failed, and in both cases nothing stays counted.
    std::shared_ptr<std::uint8_t[]> body;
    {
      std::lock_guard lock(mutex_);
      if (out_ + bytes > kMaxBodyBytes) return nullptr;
      out_ += bytes;
      // Every spare has the size bytes_, so asking for another size drops them all. Two pages
      // playing at different sizes therefore keep emptying each other's spares.
      if (bytes != bytes_) {
        spare_.clear();
        bytes_ = bytes;
      }
      if (!spare_.empty()) {
        body = std::move(spare_.back());
        spare_.pop_back();
        return body;
      }
    }
    // Allocated outside the lock, so that a slow allocation does not hold up a thread giving a
    // body back.
    try {
      body = std::make_shared_for_overwrite<std::uint8_t[]>(bytes);
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mutex_);
      out_ -= bytes;
    }
    return body;
  }
  // The size given must be the one the body was taken with, as out_ is reduced by it.
  void Give(std::shared_ptr<std::uint8_t[]> body, std::size_t bytes) {
    bool released = false;
    {
      std::lock_guard lock(mutex_);
      out_ -= bytes;
      // A body of an older size is not kept. For 1920x1080, 8,294,400 bytes a body, eight spares
      // come to 66,355,200 bytes and fit the 67,108,864 allowed; a ninth would not.
      if (bytes == bytes_ && (spare_.size() + 1) * bytes <= kSpareBodyBytes) {
        spare_.push_back(std::move(body));
      } else {
        released = bytes >= kReleaseBytes;
      }
    }
    body.reset();
    if (released) ReleaseFreeMemory();
  }

  // Gives the memory of large blocks freed back to the system at once.
  static void ReleaseFreeMemory() { (void)malloc_trim(0); }

 private:
  static constexpr std::size_t kReleaseBytes = std::size_t{1} << 20;
  std::mutex mutex_;
  std::size_t bytes_ = 0;
  std::size_t out_ = 0;
  std::vector<std::shared_ptr<std::uint8_t[]>> spare_;
};

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Viewer {
 public:
  // The clip and the pool are kept by reference and must outlive the viewer. The queue comes later
  // through SetQueue, since its idle step needs the viewers to exist first.
  Viewer(Clip& clip, std::string token, ServedAddress served, BodyPool& bodies)
      : clip_(clip),
        token_(std::move(token)),
        served_(std::move(served)),
        bodies_(bodies),
        states_(std::size_t(clip.frames())) {
    std::string dosPath = clip.dosPath();
    names_.reserve(std::size_t(clip.frames()));
    for (int k = 0; k < clip.frames(); ++k) {
      // The path is stepped in place from one frame's number to the next. When it cannot be
      // stepped, the clip is asked for frame k's path and stepping goes on from there. Frame 0
      // uses the clip's own path as it is.
      if (k > 0 && !cli::StepSequenceNumber(dosPath, cli::kDosSeparators)) dosPath = clip.FrameDosPath(k);
      names_.emplace_back(FileNameOf(dosPath));
    }
    // Made after names_ is filled, because ClipJson copies the names into it.
    clipJson_ = ClipJson();
  }

  // The one worker, shared with the clip compared: one plug-in call at a time.
  void SetQueue(FrameQueue& queue) { queue_ = &queue; }
  // The clip given with --compare: requests with c=1 are its.
  void SetCompare(Viewer& other) { compare_ = &other; }

  void Route(httplib::Server& server) {
    // Runs before any route is matched, so the page's own files need the token as much as the
    // frames do.
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return Admit(request, response); });
    server.Get("/", [this](const httplib::Request&, httplib::Response& response) { Page(response, "index.html"); });
    server.Get("/view.js", [this](const httplib::Request&, httplib::Response& response) { Page(response, "view.js"); });
    server.Get("/view.css",
               [this](const httplib::Request&, httplib::Response& response) { Page(response, "view.css"); });
    server.Get("/frames.js",
               [this](const httplib::Request&, httplib::Response& response) { Page(response, "frames.js"); });
    server.Get("/clip", [this](const httplib::Request&, httplib::Response& response) {
      // A copy, because clipJson_ is read by several server threads without a lock and must stay
      // as it was built; the changing frame states go into the copy only.
      Json json = clipJson_;
      AddFrameStates(json);
      if (compare_ != nullptr) {
        json["compare"] = compare_->clipJson_;
        compare_->AddFrameStates(json["compare"]);
      } else {
        json["compare"] = nullptr;
      }
      response.set_content(Dump(json), "application/json");
    });
    server.Get("/broken", [this](const httplib::Request& request, httplib::Response& response) {
      Viewer* viewer = Pick(request, response);
      if (viewer == nullptr) return;
      Json json = {{"frames", viewer->clip_.frames()}};
      // The frame count goes out beside "checked", so that a page can tell when the background
      // check has seen every frame.
      viewer->AddFrameStates(json);
      response.set_content(Dump(json), "application/json");
    });
    server.Get("/frameinfo", [this](const httplib::Request& request, httplib::Response& response) {
      if (Viewer* viewer = Pick(request, response)) viewer->FrameInfo(request, response);
    });
    server.Get("/frame", [this](const httplib::Request& request, httplib::Response& response) {
      if (Viewer* viewer = Pick(request, response)) viewer->Frame(request, response);
    });
    server.Get("/pixel", [this](const httplib::Request& request, httplib::Response& response) {
      if (Viewer* viewer = Pick(request, response)) viewer->Pixel(request, response);
    });
  }

  // Background work of the worker: each frame drawn once, small, to learn which cannot be drawn.
  bool CheckNextFrame() {
    if (nextCheck_ >= clip_.frames()) return false;
    // Moved on before the draw, so a frame is tried once at most here, whatever comes of it.
    const int frame = nextCheck_++;
    {
      std::lock_guard lock(statesMutex_);
      // A request has already drawn this frame or failed to. True is still right, as later frames
      // may be left to check.
      if (states_[std::size_t(frame)] != FrameState::kUnknown) return true;
    }
    const auto bufferId = BufferOf({1, 1});
    if (!bufferId) return false;
    // Draw gives a failure or nothing, hence the negation. One pixel is enough to learn whether
    // the plug-in can draw the frame, and it costs little buffer memory.
    const bool ok = !clip_.Draw(frame, *bufferId, cli::MakeRect(0, 0, 1, 1));
    SetState(frame, ok ? FrameState::kDrawn : FrameState::kBroken);
    return true;
  }

 private:
  // The clip a request is for: c=1 names the clip compared.
  Viewer* Pick(const httplib::Request& request, httplib::Response& response) {
    // Leaving c out means the clip itself. A c that is there but unusable, such as c=2, is a bad
    // request instead of quietly meaning the clip, and c=1 without a compared clip is not found.
    const auto which = IntParam(request, "c", 0, 1);
    if (request.has_param("c") && !which) {
      SetText(response, kBadRequest, "c is 0 (the clip) or 1 (the clip compared)");
      return nullptr;
    }
    if (which.value_or(0) == 0) return this;
    if (compare_ == nullptr) {
      SetText(response, kNotFound, "no clip is compared: start the viewer with --compare");
      return nullptr;
    }
    return compare_;
  }

  httplib::Server::HandlerResponse Admit(const httplib::Request& request, httplib::Response& response) {
    // Returning Handled ends the request with the answer set here; Unhandled lets the routes have
    // it.
    if (!HostMatches(request.get_header_value("Host"), served_)) {
      SetText(response, kForbidden, "forbidden: the Host header does not name the address this viewer serves");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!TokenMatches(request.get_param_value("token"), token_)) {
      SetText(response, kForbidden,
              "forbidden: the request does not carry this viewer's token (open the URL it printed)");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Reached only once both the Host header and the token have matched. It comes before the
    // method check, so a POST with the right token marks its connection and is still answered 405.
    ConnectionGuard::MarkTrusted();
    if (request.method != "GET" && request.method != "HEAD") {
      SetText(response, kMethodNotAllowed, "only GET is served");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void Page(httplib::Response& response, std::string_view name) const {
    const auto asset = FindPageAsset(name);
    if (!asset) return SetText(response, kNotFound, "not found");
    // A copy, as the asset's text is a view of data built into the program.
    std::string body(asset->body);
    // The search resumes where the token was put in, so the token itself must not contain the
    // placeholder, or the loop would not end.
    for (std::size_t at = body.find(kTokenPlaceholder); at != std::string::npos; at = body.find(kTokenPlaceholder, at))
      body.replace(at, kTokenPlaceholder.size(), token_);
    response.set_content(std::move(body), std::string(asset->contentType));
  }

  // Built once in the constructor. The alpha given here is decided from the depth and the file
  // before anything is drawn; a drawn frame reports its own in the X-Alpha headers.
  Json ClipJson() const {
    const TargaFileInfo* file = clip_.file().info ? &*clip_.file().info : nullptr;
    return {{"path", clip_.path()},
            {"hostPath", clip_.hostPath()},
            {"dosPath", clip_.dosPath()},
            {"width", clip_.size().width},
            {"height", clip_.size().height},
            {"depth", clip_.depth()},
            {"duration", static_cast<std::uint32_t>(clip_.info().duration)},
            {"frameDuration", tga::kFrameTime},
            {"frames", clip_.frames()},
            {"still", clip_.still()},
            {"names", names_},
            {"file", FileJson(clip_.file())},
            {"alpha", AlphaJson(DecideAlpha(clip_.depth(), file, nullptr, {}))},
            {"maxSide", kMaxSide}};
  }

  // Broken frames are listed by number, while "checked" counts drawn and broken ones together.
  // With the states drawn, broken, unknown, broken the result is broken [1, 3] and checked 3.
  void AddFrameStates(Json& json) {
    std::lock_guard lock(statesMutex_);
    Json broken = Json::array();
    int known = 0;
    for (std::size_t k = 0; k < states_.size(); ++k) {
      if (states_[k] == FrameState::kBroken) broken.push_back(k);
      if (states_[k] != FrameState::kUnknown) ++known;
    }
    json["broken"] = std::move(broken);
    json["checked"] = known;
  }

  // Called on the worker while server threads may be in AddFrameStates, hence the lock.
  void SetState(int frame, FrameState state) {
    std::lock_guard lock(statesMutex_);
    states_[std::size_t(frame)] = state;
  }

  void FrameInfo(const httplib::Request& request, httplib::Response& response) {
    const auto frame = IntParam(request, "k", 0, clip_.frames() - 1);
    if (!frame) return SetText(response, kBadRequest, "k must be a frame of the clip");
    Json json;
    // Reading the frame's file is queued too, so that it never runs beside a job of the worker.
    // The view is empty, so the request cannot be superseded, and an outcome other than done means
    // stopping. Capturing locals by reference works because Run waits for the job.
    const JobOutcome outcome = queue_->Run({}, [&] {
      const TargaFileResult file = clip_.ReadFrameFile(*frame);
      json = {{"frame", *frame},
              {"time", clip_.still() ? 0 : *frame * tga::kFrameTime},
              {"name", names_[std::size_t(*frame)]},
              {"dosPath", clip_.FrameDosPath(*frame)},
              {"file", FileJson(file)},
              {"alpha", AlphaJson(DecideAlpha(clip_.depth(), file.info ? &*file.info : nullptr, nullptr, {}))}};
    });
    if (outcome != JobOutcome::kDone) return SetText(response, kUnavailable, "the viewer is stopping");
    response.set_content(Dump(json), "application/json");
  }

  void Frame(const httplib::Request& request, httplib::Response& response) {
    // For a clip of no frames the range would be 0 to -1, which no number meets, so every k is
    // refused.
    const auto frame = IntParam(request, "k", 0, clip_.frames() - 1);
    const auto width = IntParam(request, "w", 1, kMaxSide);
    const auto height = IntParam(request, "h", 1, kMaxSide);
    if (!frame || !width || !height)
      return SetText(response, kBadRequest,
                     fmt::format("k must be a frame of the clip, w and h sizes from 1 to {}", kMaxSide));
    // Sides within their limits can still make too many pixels, so the area is checked as well, in
    // 64 bits. 8192x4096 is 33,554,432 pixels, exactly the limit, and passes this check.
    if (std::uint64_t(*width) * std::uint64_t(*height) > kMaxPixels)
      return SetText(response, kBadRequest, fmt::format("at most {} million pixels a frame", kMaxPixels >> 20));
    const std::string view = request.get_param_value("view");
    if (!ViewNameOk(view)) return SetText(response, kBadRequest, "view is a name of letters, digits, - and _");

    // Looked at before the request is queued, so with twelve waiting even a request that would
    // take the place of its own view's waiting one is answered busy.
    if (queue_->Waiting() >= kMaxWaitingFrames) {
      response.set_header("Retry-After", "1");
      return SetText(response, kUnavailable, "busy: too many frames are waiting to be drawn; try again soon");
    }
    DrawnFrame drawn;
    // The casts keep the values because both were limited to kMaxSide above; that limit has to fit
    // in 16 bits.
    const cli::PictureSize size{static_cast<std::uint16_t>(*width), static_cast<std::uint16_t>(*height)};
    const JobOutcome outcome = queue_->Run(view, [&] { drawn = Draw(*frame, size); });
    // The job never ran, so drawn is still empty. The page gets an answer without a body, not an
    // error, as a newer request of the same view is on its way.
    if (outcome == JobOutcome::kSuperseded) {
      response.status = kNoContent;
      return;
    }
    if (outcome == JobOutcome::kStopped) return SetText(response, kUnavailable, "the viewer is stopping");
    if (drawn.status != kOk) {
      // Worth trying again only when the cause was a shortage; a frame the plug-in cannot draw
      // gets no such hint.
      if (drawn.status == kUnavailable) response.set_header("Retry-After", "1");
      return SetText(response, drawn.status, drawn.message);
    }
    response.set_header("X-Frame", std::to_string(*frame));
    response.set_header("X-Alpha", AlphaUseKey(drawn.alpha.use));
    response.set_header("X-Alpha-Text", AlphaUseText(drawn.alpha.use));
    response.set_header("X-Alpha-Reason", drawn.alpha.reason);
    if (!drawn.damage.empty()) response.set_header("X-Damage", drawn.damage);
    response.set_header("Server-Timing",
                        fmt::format("draw;dur={:.3f}, rgba;dur={:.3f}", drawn.drawMs, drawn.convertMs));
    // The provider uses a bare pointer. What keeps the bytes alive is the copy of the shared
    // pointer in the releaser below, since drawn is gone when this method returns and the sending
    // comes after that.
    const auto* bytes = reinterpret_cast<const char*>(drawn.rgba.get());
    response.set_content_provider(
        drawn.bytes, "application/octet-stream",
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(bytes + offset, length);
        },
        [this, rgba = drawn.rgba, size = drawn.bytes](bool) { bodies_.Give(rgba, size); });
  }

  // The first factor is widened before multiplying, so the product is not worked out in int:
  // 65535x65535x4 would overflow it.
  static std::size_t BufferBytes(cli::PictureSize size) { return std::size_t(size.width) * size.height * 4; }

  // What frame k drawn at 1:1 holds at (x, y), top row first, with the file's own column and row
  // and, for a colour-mapped file, the index stored there.
  void Pixel(const httplib::Request& request, httplib::Response& response) {
    const cli::PictureSize whole = clip_.size();
    const auto frame = IntParam(request, "k", 0, clip_.frames() - 1);
    const auto x = IntParam(request, "x", 0, whole.width - 1);
    const auto y = IntParam(request, "y", 0, whole.height - 1);
    if (!frame || !x || !y)
      return SetText(response, kBadRequest, "k must be a frame of the clip, x and y a pixel of it");
    // A frame request names its size, but a readout uses the clip's own, which no earlier check
    // has limited.
    if (std::uint64_t(whole.width) * whole.height > kMaxPixels || whole.width > kMaxSide || whole.height > kMaxSide)
      return SetText(response, kUnprocessable, "the picture is too large to be drawn at 1:1");
    const std::string view = request.get_param_value("view");
    if (!ViewNameOk(view)) return SetText(response, kBadRequest, "view is a name of letters, digits, - and _");
    if (queue_->Waiting() >= kMaxWaitingFrames) return SetText(response, kUnavailable, "busy: try again soon");
    Json json;
    int status = kOk;
    std::string message;
    // The prefix gives readouts a view of their own: a newer readout replaces a waiting readout of
    // the page, but not the frame that page is waiting for. An empty name stays empty, so that
    // such a request is still never superseded.
    const JobOutcome outcome = queue_->Run(view.empty() ? view : "pixel-" + view, [&] {
      // Caught inside the job, so that a shortage of memory becomes a 503 with its own message and
      // TrimBuffers still runs.
      try {
        json = PixelAt(*frame, *x, *y, status, message);
      } catch (const std::bad_alloc&) {
        status = kUnavailable;
        message = "busy: no memory to draw the frame at 1:1 now";
      }
      TrimBuffers();
    });
    if (outcome == JobOutcome::kSuperseded) {
      response.status = kNoContent;
      return;
    }
    if (outcome == JobOutcome::kStopped) return SetText(response, kUnavailable, "the viewer is stopping");
    if (status != kOk) return SetText(response, status, message);
    response.set_content(Dump(json), "application/json");
  }

  // On the worker.
  Json PixelAt(int frame, int x, int y, int& status, std::string& message) {
    // A readout always uses a buffer of the clip's full size, whatever size the page shows. As
    // BufferOf keeps one buffer for each size, a frame drawn at 1:1 for the page is in that same
    // buffer and can be read without drawing it again.
    const cli::PictureSize size = clip_.size();
    const auto bufferId = BufferOf(size);
    if (!bufferId) {
      status = kUnavailable;
      message = "busy: the host has no memory to draw the frame at 1:1 now";
      return {};
    }
    const host::RECT whole = cli::MakeRect(0, 0, size.width, size.height);
    const auto held = holds_.find(*bufferId);
    // Draws only when the buffer holds another frame or nothing known. Moving the pointer over one
    // still frame therefore costs one draw and then only lookups.
    if (held == holds_.end() || held->second != frame) {
      // Forgotten before the buffer is cleared: if drawing fails, no entry claims that the buffer
      // holds a whole frame.
      holds_.erase(*bufferId);
      clip_.ClearBuffer(*bufferId);
      if (auto failure = clip_.Draw(frame, *bufferId, whole)) {
        SetState(frame, FrameState::kBroken);
        status = kUnprocessable;
        message = failure->message;
        return {};
      }
      auto alpha = clip_.Alpha(frame, *bufferId, whole);
      if (!alpha) {
        SetState(frame, FrameState::kBroken);
        status = kUnprocessable;
        message = alpha.failure().message;
        return {};
      }
      SetState(frame, FrameState::kDrawn);
      // Kept with the buffer's content, for later readouts that skip the draw. It has to change
      // whenever a frame is drawn at the clip's size, which DrawOnBuffer sees to as well.
      pixelAlpha_ = *alpha;
      holds_[*bufferId] = frame;
    }
    const host::ImageBuffer* buffer = clip_.Buffer(*bufferId);
    const auto* base = reinterpret_cast<const std::uint8_t*>(buffer);
    // Plane rows run from the bottom up, while y counts from the top.
    const std::size_t planeRow = std::size_t(size.height - 1 - y);
    const std::uint8_t* bgr =
        base + host::ImageBuffer::kPixelPlane + planeRow * buffer->pixelRowBytes + host::kPixelBytes * x;
    const std::uint8_t alpha = base[buffer->alphaOffset + planeRow * buffer->alphaRowBytes + std::size_t(x)];
    // The pixel as the page gets it, through the same conversion.
    const std::array<std::uint8_t, 4> shown = RgbaPixel(buffer, pixelAlpha_.use, x, y);
    Json json = {{"frame", frame},
                 {"x", x},
                 {"y", y},
                 {"drawn", {{"b", bgr[0]}, {"g", bgr[1]}, {"r", bgr[2]}, {"a", alpha}}},
                 {"shown", {{"r", shown[0]}, {"g", shown[1]}, {"b", shown[2]}, {"a", shown[3]}}},
                 {"alpha", AlphaUseKey(pixelAlpha_.use)}};
    const TargaFileResult file = clip_.ReadFrameFile(frame);
    if (file.info) {
      const tga::Header& h = file.info->header;
      const bool topFirst = h.TopFirst();
      const bool rightToLeft = h.RightToLeft();
      const int fileWidth = h.width;
      const int fileHeight = h.height;
      // The file's own order is known when the plug-in drew the picture at the file's size.
      if (fileWidth == size.width && fileHeight == size.height) {
        // Turns the shown position into the file's own. In a picture 100 wide and 50 high, the top
        // left pixel is column 99 of a file stored right to left, and row 49 of one stored bottom
        // first.
        const int column = rightToLeft ? size.width - 1 - x : x;
        const int row = topFirst ? y : size.height - 1 - y;
        json["column"] = column;
        json["row"] = row;
        json["origin"] = fmt::format("{}-{}", topFirst ? "top" : "bottom", rightToLeft ? "right" : "left");
        if (tga::IsColourMappedType(h.imageType)) {
          // One frame's file is kept, so that readouts on the same frame do not load it again. A
          // file that is too large or cannot be read is remembered as empty bytes and is not tried
          // again until another colour-mapped frame has been read out.
          if (indexFrame_ != frame) {
            indexBytes_ =
                ReadSmallFile(clip_.FrameHostPath(frame), kMaxIndexFileBytes).value_or(std::vector<std::uint8_t>{});
            indexFrame_ = frame;
          }
          const auto index = ColourIndexIn(indexBytes_, column, row);
          json["index"] = index ? Json(*index) : Json(nullptr);
        }
      }
    }
    return json;
  }

  // A destination buffer of this size: one of the last few used, or a new one.
  std::optional<std::uint16_t> BufferOf(cli::PictureSize size) {
    // The list runs from the buffer used last to the one used least lately. A hit is moved to the
    // front by splice, which copies nothing.
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
      if (it->first == size) {
        buffers_.splice(buffers_.begin(), buffers_, it);
        return it->second;
      }
    // The oldest buffer is freed before a new one is made, so no more than kCachedBuffers exist at
    // a time.
    if (buffers_.size() >= kCachedBuffers) {
      // The entry must go with the buffer: should a new buffer get the same number, it would
      // otherwise seem to hold the old frame.
      holds_.erase(buffers_.back().second);
      (void)clip_.FreeBuffer(buffers_.back().second);
      buffers_.pop_back();
    }
    auto id = clip_.CreateBuffer(size);
    if (!id) return std::nullopt;
    buffers_.emplace_front(size, *id);
    return *id;
  }

  // Frees the buffers used least lately until those kept fit kCachedBufferBytes, the newest too
  // when it alone does not fit, and gives their memory back to the system.
  void TrimBuffers() {
    std::size_t kept = 0;
    bool freed = false;
    for (auto it = buffers_.begin(); it != buffers_.end();) {
      // The size of a freed buffer stays in the sum, so once one does not fit, all older ones go
      // too, even small ones. With two buffers of 4096x4096, 64 MiB each, the first is kept, and
      // the second brings the sum to 128 MiB and is freed.
      kept += BufferBytes(it->first);
      if (kept <= kCachedBufferBytes) {
        ++it;
        continue;
      }
      holds_.erase(it->second);
      (void)clip_.FreeBuffer(it->second);
      it = buffers_.erase(it);
      freed = true;
    }
    if (freed) BodyPool::ReleaseFreeMemory();
  }

  // On the worker: frame k drawn by the plug-in onto a whole buffer of the size asked for.
  DrawnFrame Draw(int frame, cli::PictureSize size) {
    DrawnFrame drawn;
    // DrawOnBuffer has already given its body back when the exception arrives here. Emptying drawn
    // also sets its status to unavailable again, so only the message is left to fill in.
    try {
      drawn = DrawOnBuffer(frame, size);
    } catch (const std::bad_alloc&) {
      drawn = {};
      drawn.message = fmt::format("busy: no memory for a frame of {}x{} now; try again soon", size.width, size.height);
    }
    TrimBuffers();
    return drawn;
  }

  DrawnFrame DrawOnBuffer(int frame, cli::PictureSize size) {
    DrawnFrame drawn;
    drawn.bytes = std::size_t(size.width) * size.height * 4;
    // Taken before any drawing, so that a frame there is no room to send costs the plug-in
    // nothing.
    drawn.rgba = bodies_.Take(drawn.bytes);
    if (!drawn.rgba) {
      drawn.message = "busy: the frames being sent use all the memory set aside for them; try again soon";
      return drawn;
    }
    // The body goes back to the pool unless the frame goes out, an exception included.
    struct Loan {
      BodyPool& pool;
      DrawnFrame& frame;
      ~Loan() {
        // Goes by the status alone, so a new way out that fails has to leave it at something other
        // than kOk, or the bytes stay counted in the pool.
        if (frame.status != kOk && frame.rgba) pool.Give(std::move(frame.rgba), frame.bytes);
      }
    } loan{bodies_, drawn};
    const auto bufferId = BufferOf(size);
    if (!bufferId) {
      drawn.message = fmt::format("busy: the host has no memory for a picture of {}x{} now; try again soon", size.width,
                                  size.height);
      return drawn;
    }
    const Clock::time_point start = Clock::now();
    // The buffer is about to be overwritten. Its entry comes back only when the whole frame has
    // been drawn, so a readout never takes a half-drawn picture for a finished one.
    holds_.erase(*bufferId);
    clip_.ClearBuffer(*bufferId);
    const host::RECT whole = cli::MakeRect(0, 0, size.width, size.height);
    if (auto failure = clip_.Draw(frame, *bufferId, whole)) {
      SetState(frame, FrameState::kBroken);
      drawn.status = kUnprocessable;
      drawn.message = failure->message;
      return drawn;
    }
    drawn.drawMs = MillisecondsSince(start);
    const Clock::time_point convert = Clock::now();
    auto alpha = clip_.Alpha(frame, *bufferId, whole);
    if (!alpha) {
      SetState(frame, FrameState::kBroken);
      drawn.status = kUnprocessable;
      drawn.message = alpha.failure().message;
      return drawn;
    }
    SetState(frame, FrameState::kDrawn);
    drawn.alpha = *alpha;
    // Damage does not make a frame broken: it is still sent, with the text in the X-Damage header.
    if (const auto damage = clip_.FrameDamage(frame)) drawn.damage = DamageText(*damage);
    holds_[*bufferId] = frame;
    // Only a frame at the clip's own size lands in the buffer that PixelAt reads, so the alpha of
    // other sizes must not replace this one.
    if (size == clip_.size()) pixelAlpha_ = drawn.alpha;
    const host::ImageBuffer* buffer = clip_.Buffer(*bufferId);
    BufferToRgba(buffer, drawn.alpha.use, {drawn.rgba.get(), drawn.bytes});
    drawn.convertMs = MillisecondsSince(convert);
    // Set as the last step: until here every way out, an exception included, makes Loan return the
    // body.
    drawn.status = kOk;
    return drawn;
  }

  Clip& clip_;
  const std::string token_;
  const ServedAddress served_;
  std::vector<std::string> names_;
  // Not changed after the constructor, which is why the routes may read it without a lock.
  Json clipJson_;
  // Shared by both viewers, so the limits hold for the frames of the two clips together.
  BodyPool& bodies_;
  std::mutex statesMutex_;
  std::vector<FrameState> states_;
  // Only the worker touches these.
  std::list<std::pair<cli::PictureSize, std::uint16_t>> buffers_;
  std::map<std::uint16_t, int> holds_;  // buffer -> the frame drawn whole into it
  AlphaDecision pixelAlpha_;            // of the frame drawn at 1:1 last
  int indexFrame_ = -1;                 // whose file indexBytes_ holds
  std::vector<std::uint8_t> indexBytes_;
  // Only grows, and only the worker moves it, so it needs no lock.
  int nextCheck_ = 0;
  // Not owned, and null until SetQueue, which Viewers calls before any request is served.
  FrameQueue* queue_ = nullptr;
  // Not owned, and null without --compare. The compared viewer has none itself, as all requests
  // come in through the first one.
  Viewer* compare_ = nullptr;
};

void OpenBrowser(const std::string& url) {
  std::string program = "xdg-open";
  // The URL goes as one argument straight to the program, with no shell to read its ? and = signs.
  // The list has to end with a null pointer.
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t child = 0;
  // A failure here is only reported; serving goes on, as the URL has been printed and can be
  // opened by hand.
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    cli::WriteError("zorvante: could not start xdg-open to open the page; open the URL by hand\n");
    return;
  }
  // The child has to be waited for or it would stay as a zombie while the viewer runs. A detached
  // thread does that without delaying the server, and takes the process number by value because it
  // outlives this function.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
}

// The headers every answer carries, and a plain status for an exception in a handler (out of
// memory while answering), never its text.
void Configure(GuardedServer& server) {
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxRequestBody);
  // The policy starts from nothing and opens scripts, styles, requests and images one by one. A
  // page that begins to use another kind of resource, such as a font, needs its own entry here or
  // the browser will refuse it.
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Frame-Options", "DENY"},
                              {"Cross-Origin-Resource-Policy", "same-origin"},
                              {"Content-Security-Policy",
                               "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                               "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"}});
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    try {
      // Thrown again because the type of an exception_ptr can only be told by catching it;
      // bad_alloc has to come before the clause that takes everything.
      std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      response.set_header("Retry-After", "1");
      SetText(response, kUnavailable, "busy: no memory to answer now; try again soon");
    } catch (...) {
      SetText(response, kInternalError, "the viewer could not answer this request");
    }
  });
}

// The port listened on: the one asked for, or a free one for port 0.
cli::Result<int> Bind(GuardedServer& server, const ViewOptions& options) {
  int port = options.port;
  // Cleared so that a failure which sets no errno is not explained by an older error.
  errno = 0;
  if (port == 0) {
    port = server.bind_to_any_port(options.bind);
    // Failure of either kind of binding ends up as port 0, which is never a port actually listened
    // on, so one check below serves both.
    if (port < 0) port = 0;
  } else if (!server.bind_to_port(options.bind, port)) {
    port = 0;
  }
  if (port == 0) {
    // Copied at once, as building the message may change errno.
    const int error = errno;
    const std::string why = error == EADDRINUSE ? "the port is in use"
                            : error == EACCES   ? "the port is not allowed to this user"
                            : error != 0        ? std::string(std::strerror(error))
                                                : std::string("no free port");
    return cli::Failure{cli::Exit::kFailure,
                        fmt::format("cannot listen on {} port {}: {}", UrlHost(options.bind), options.port, why)};
  }
  server.WidenBacklog(kListenBacklog);
  return port;
}

// Prints what is served and the page's URL, which it gives.
std::string Announce(const Clip& clip, const Clip* compare, const ViewOptions& options, int port,
                     const std::string& token) {
  // A wildcard address can be listened on but is not one to open, so the URL names the loopback
  // address of the same family, told by the colon that only IPv6 addresses have.
  const std::string urlHost = IsWildcard(options.bind)
                                  ? (options.bind.find(':') != std::string::npos ? "[::1]" : "127.0.0.1")
                                  : UrlHost(options.bind);
  const std::string url = fmt::format("http://{}:{}/?token={}", urlHost, port, token);
  const std::string beside =
      compare == nullptr
          ? std::string()
          : fmt::format(" beside {} ({} frame{}, {}x{})", cli::Shown(compare->path()), compare->frames(),
                        compare->frames() == 1 ? "" : "s", compare->size().width, compare->size().height);
  cli::Print("serving {} ({} frame{}, {}x{}){} at {}\nCtrl-C stops it\n", cli::Shown(clip.path()), clip.frames(),
             clip.frames() == 1 ? "" : "s", clip.size().width, clip.size().height, beside, url);
  // Flushed now because the program goes on to serve, and the URL would otherwise sit in the
  // buffer when the output is a pipe.
  cli::FlushOut();
  return url;
}

// The clip and the clip compared, each behind its routes, and the one worker they share.
class Viewers {
 public:
  Viewers(Clip& clip, Clip* compare, const std::string& token, const ServedAddress& served)
      : viewer_(clip, token, served, bodies_) {
    // The compared viewer shares the token, the address and the pool, but only the first viewer
    // gets routes and passes requests on.
    if (compare != nullptr) {
      compared_.emplace(*compare, token, served, bodies_);
      viewer_.SetCompare(*compared_);
    }
    // Started last, as its worker draws at once.
    queue_.emplace([this] { return viewer_.CheckNextFrame() || (compared_ && compared_->CheckNextFrame()); });
    // The worker may already be checking frames at this point. That does no harm to the order,
    // since CheckNextFrame does not use queue_ and the request handlers that do are not running
    // yet.
    viewer_.SetQueue(*queue_);
    if (compared_) compared_->SetQueue(*queue_);
  }
  Viewers(const Viewers&) = delete;
  Viewers& operator=(const Viewers&) = delete;

  void Route(httplib::Server& server) { viewer_.Route(server); }
  FrameQueue& queue() { return *queue_; }

 private:
  // Declared before the viewers, which keep a reference to it, so it is made before them and
  // destroyed after them.
  BodyPool bodies_;
  Viewer viewer_;
  std::optional<Viewer> compared_;
  std::optional<FrameQueue> queue_;  // last, so that the worker ends before the clips it draws
};

// Serves until the server stops: SIGINT and SIGTERM only set the program's stop flag, and the
// server is stopped from here. False when it could not go on listening.
bool ListenUntilStopped(GuardedServer& server, ConnectionGuard& guard, FrameQueue& queue) {
  std::atomic<bool> listening{true};
  std::thread stopper([&] {
    // Goes on until listen_after_bind has returned, so after a stop request the three calls below
    // are repeated on every turn. They have to bear that, and a stop seen before the server was
    // listening is acted on again.
    while (listening.load()) {
      if (cli::StopRequested()) {
        guard.Stop();  // every connection closed, whatever its client does
        queue.Stop();  // requests still waiting are answered at once
        server.stop();
      }
      std::this_thread::sleep_for(kStopPoll);
    }
  });
  // Blocks this thread for as long as the server runs.
  const bool listened = server.listen_after_bind();
  listening = false;
  // The thread uses this function's locals by reference, so it has to end before they do.
  stopper.join();
  // Needed when listening ended by itself, without a stop request; the worker is then still
  // running.
  queue.Stop();
  return listened;
}

bool ServeClips(GuardedServer& server, ConnectionGuard& guard, Clip& clip, Clip* compare, const ViewOptions& options,
                int port, const std::string& token) {
  // The routes hold pointers into viewers, so it has to live until listening is over, which it
  // does as ListenUntilStopped returns only then.
  Viewers viewers(clip, compare, token, ServedAddress{options.bind, port});
  viewers.Route(server);
  const std::string url = Announce(clip, compare, options, port, token);
  if (options.open) OpenBrowser(url);
  return ListenUntilStopped(server, guard, viewers.queue());
}

}  // namespace

int Serve(Clip& clip, Clip* compare, const ViewOptions& options) {
  // Checked before anything is opened, as the page could ask for no pixel of such a picture.
  if (clip.size().width == 0 || clip.size().height == 0)
    return cli::Fail(cli::Exit::kBadPicture, fmt::format("{}: the picture is {}x{} pixels; there is nothing to show",
                                                         clip.path(), clip.size().width, clip.size().height));
  const auto token = NewToken();
  if (!token) return cli::Fail(cli::Exit::kFailure, "the system's random source gave no token");
  if (!IsLoopback(options.bind))
    cli::WriteError(
        fmt::format("zorvante: warning: serving on {}, which other machines may reach; anyone who has the URL "
                    "with its token can see the clip\n",
                    cli::Shown(options.bind)));

  // Declared before the server, which is built on it, so it is also destroyed after it.
  ConnectionGuard guard;
  GuardedServer server(guard);
  Configure(server);
  const cli::Result<int> port = Bind(server, options);
  if (!port) return cli::Report(port.failure());
  const bool listened = ServeClips(server, guard, clip, compare, options, *port, *token);

  // Asked before listened is looked at: a stop request ends the listening as well, and is reported
  // as a stop whatever the server returned.
  if (cli::StopRequested()) {
    const cli::Failure stopped = cli::StopFailure(clip.path());
    cli::Print("{}\n", cli::Shown(stopped.message));
    return cli::Code(stopped.status);
  }
  if (!listened) return cli::Fail(cli::Exit::kFailure, "the server stopped: it could not go on listening");
  return cli::Code(cli::Exit::kOk);
}

}  // namespace zorvante::view
