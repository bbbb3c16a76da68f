// zorvante info: imports each file given through the plug-in's XGETINFO and shows the answer,
// beside what the host reads from the file itself (header, X/Y origin, image ID, footer and
// extension area) and whether pictures drawn from it keep their alpha. Text gives a block an input;
// --json one object (an array for several inputs), --json-lines one object a line. Both forms carry
// the same parts, and JSON has every key in every answer, null where a part is not known.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "clip.h"
#include "commands.h"
#include "extension_json.h"
#include "host/records.h"
#include "host/services.h"
#include "paths.h"
#include "status.h"
#include "streams.h"
#include "tga/sequence.h"
#include "video_plan.h"
#include "zorvante/targa_file.h"

namespace zorvante::cli {
namespace {

using Json = nlohmann::ordered_json;

struct InfoOptions {
  ClipArguments clip;
  bool json = false;
  bool jsonLines = false;
  std::string exportTo;  // --export FILE: what export -o FILE would write
};

// What info tells about one input. Text and JSON show the same parts; what could not be learnt is
// empty here and null in JSON.
struct Answer {
  std::string path;                      // absolute when it could be made so, else as given
  std::string dosPath;                   // empty when the drives cannot carry the path
  int status = 0;                        // the exit status this input gives
  std::optional<std::string> message;    // why the input failed
  std::optional<std::uint8_t> code;      // the plug-in's result, once asked
  std::optional<host::ImportInfo> info;  // the plug-in's answer, when its result is 0
  bool still = true;
  std::uint32_t frames = 0;
  TargaFileResult file;                 // the file as the host reads it (no info when unread)
  std::optional<AlphaDecision> alpha;   // frame 0's, once imported
  std::optional<std::string> hint;      // a still whose name starts a numbered sequence
  std::optional<std::string> clipEnd;   // a sequence that ends although files follow: where and why
  std::vector<std::string> otherSizes;  // frames of another size than frame 0
  std::optional<VideoPlan> video;       // what export would write, when asked with --export
  std::optional<Damage> damage;         // what the plug-in draws of the file only in part, or not at all
  std::string damageLine;               // the warning that says so
};

const char* Origin(const tga::Header& h) { return h.TopFirst() ? "top-left" : "bottom-left"; }

std::string SoftwareText(const TargaExtension& e) {
  std::string text = e.software;
  if (e.softwareVersion != 0 || (e.versionLetter != ' ' && e.versionLetter != '\0')) {
    text += fmt::format("{}{}.{:02}", text.empty() ? "" : " ", e.softwareVersion / 100, e.softwareVersion % 100);
    if (e.versionLetter != ' ' && e.versionLetter != '\0')
      text += PrintableText(std::span<const char>(&e.versionLetter, 1));
  }
  return text;
}

bool IsUtf8(const std::string& text) {
  try {
    static_cast<void>(Json(text).dump());
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// A name as JSON: the string (each byte that is not UTF-8 written as U+FFFD), and under key +
// "Bytes" its bytes in hexadecimal when it is not UTF-8, else null.
void PutName(Json& object, const std::string& key, const std::string& name, bool known = true) {
  object[key] = known ? Json(name) : Json(nullptr);
  if (!known || IsUtf8(name)) {
    object[key + "Bytes"] = nullptr;
    return;
  }
  std::string hex;
  for (const char c : name) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  object[key + "Bytes"] = hex;
}

Json HeaderJson(const tga::Header& h) {
  return {{"type", h.imageType},
          {"typeName", tga::ImageTypeName(h.imageType)},
          {"depth", h.pixelDepth},
          {"width", static_cast<std::uint16_t>(h.width)},
          {"height", static_cast<std::uint16_t>(h.height)},
          {"origin", Origin(h)},
          {"pixelOrder", h.RightToLeft() ? "right-to-left" : "left-to-right"},
          {"descriptor", h.descriptor},
          {"idLength", h.idLength},
          {"colourMapType", h.colourMapType},
          {"mapFirst", static_cast<std::uint16_t>(h.mapFirst)},
          {"mapLength", static_cast<std::uint16_t>(h.mapLength)},
          {"mapEntrySize", h.mapEntrySize},
          {"xOrigin", static_cast<std::uint16_t>(h.xOrigin)},
          {"yOrigin", static_cast<std::uint16_t>(h.yOrigin)}};
}

template <class T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json VideoPlanJson(const VideoPlan& plan) {
  return {{"container", VideoContainerName(plan.container)},
          {"codec", VideoCodecKey(plan.codec)},
          {"codecName", VideoCodecName(plan.codec, plan.alpha)},
          {"pixelFormat", VideoPixelsName(plan.pixels)},
          {"alpha", plan.alpha          ? "kept"
                    : plan.alphaDropped ? "dropped"
                                        : "none"},
          {"width", plan.written.width},
          {"height", plan.written.height},
          {"quality", OrNull(plan.quality)},
          {"notes", plan.notes}};
}

Json DamageJson(const Damage& damage) {
  return {{"kind", DamageKey(damage.kind)},
          {"row", damage.kind == DamageKind::kDataEnds ? Json(damage.row) : Json(nullptr)},
          {"rows", damage.rows},
          {"text", DamageText(damage)}};
}

// One input as JSON: every key in every answer, null where it is not known.
Json AnswerJson(const Answer& a) {
  Json object;
  PutName(object, "path", a.path);
  PutName(object, "dosPath", a.dosPath, !a.dosPath.empty());
  object["status"] = a.status;
  object["message"] = OrNull(a.message);
  object["code"] = OrNull(a.code);
  if (a.info) {
    const host::RECT& r = a.info->bounds;
    object["bounds"] = Json::array({int{r.left}, int{r.top}, int{r.right}, int{r.bottom}});
    object["width"] = r.right - r.left;
    object["height"] = r.bottom - r.top;
    object["depth"] = static_cast<std::uint16_t>(a.info->depth);
    object["duration"] = static_cast<std::uint32_t>(a.info->duration);
    object["frames"] = a.frames;
    object["still"] = a.still;
  } else {
    for (const char* key : {"bounds", "width", "height", "depth", "duration", "frames", "still"}) object[key] = nullptr;
  }
  const TargaFileInfo* f = a.file.info ? &*a.file.info : nullptr;
  object["header"] = f != nullptr ? HeaderJson(f->header) : Json(nullptr);
  object["imageId"] = f != nullptr ? OrNull(f->idText) : Json(nullptr);
  object["footer"] = f != nullptr ? Json(f->footer) : Json(nullptr);
  object["extension"] = f != nullptr ? ExtensionJson(*f) : Json(nullptr);
  object["extensionProblem"] = f != nullptr ? OrNull(f->extensionProblem) : Json(nullptr);
  object["developerOffset"] = f != nullptr && f->footer ? Json(f->developerOffset) : Json(nullptr);
  object["alpha"] = a.alpha ? Json{{"use", AlphaUseKey(a.alpha->use)}, {"reason", a.alpha->reason}} : Json(nullptr);
  object["hint"] = OrNull(a.hint);
  object["clipEnd"] = OrNull(a.clipEnd);
  object["otherSizes"] = a.otherSizes;
  object["damage"] = a.damage ? DamageJson(*a.damage) : Json(nullptr);
  if (a.video) object["export"] = VideoPlanJson(*a.video);
  return object;
}

std::string Written(const Json& json, int indent) {
  return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void PrintFile(const TargaFileInfo& f) {
  const tga::Header& h = f.header;
  Print("  header     type {} ({}), depth {}, {} x {}, origin {}, pixels {}\n", h.imageType,
        tga::ImageTypeName(h.imageType), h.pixelDepth, static_cast<std::uint16_t>(h.width),
        static_cast<std::uint16_t>(h.height), Origin(h), h.RightToLeft() ? "right to left" : "left to right");
  if (h.mapLength != 0 || h.colourMapType != 0)
    Print("  map        type {}, first {}, {} entries of {} bits\n", h.colourMapType,
          static_cast<std::uint16_t>(h.mapFirst), static_cast<std::uint16_t>(h.mapLength), h.mapEntrySize);
  Print("  x/y origin {}, {}\n", static_cast<std::uint16_t>(h.xOrigin), static_cast<std::uint16_t>(h.yOrigin));
  if (h.idLength != 0)
    Print("  image ID   {} bytes{}\n", h.idLength, f.idText ? fmt::format(": \"{}\"", *f.idText) : "");
  if (f.extension) {
    const TargaExtension& e = *f.extension;
    Print("  extension  at {}, attributes type {} ({})\n", f.extensionOffset, e.attributesType,
          AttributesName(e.attributesType));
    if (!e.author.empty()) Print("  author     {}\n", e.author);
    if (const std::string software = SoftwareText(e); !software.empty()) Print("  software   {}\n", software);
    if (e.stamp != std::array<std::uint16_t, 6>{}) Print("  date       {}\n", StampText(e.stamp));
    if (!e.jobName.empty() || e.jobTime != std::array<std::uint16_t, 3>{})
      Print("  job        {} ({}:{:02}:{:02})\n", e.jobName, e.jobTime[0], e.jobTime[1], e.jobTime[2]);
    for (const std::string& line : e.comments) Print("  comment    {}\n", line);
  } else if (f.footer) {
    Print("  footer     TGA 2.0, no extension area\n");
  }
  if (f.footer && f.developerOffset != 0) Print("  developer  area at {}\n", f.developerOffset);
  if (f.extensionProblem) Print("  extension  unreadable: {}\n", *f.extensionProblem);
}

void PrintText(const Answer& a) {
  Print("{}\n", Shown(a.path));
  if (!a.dosPath.empty()) Print("  DOS path   {}\n", Shown(a.dosPath));
  if (a.info) {
    const host::RECT& r = a.info->bounds;
    Print("  bounds     {}, {}, {}, {} ({} x {})\n", r.left, r.top, r.right, r.bottom, r.right - r.left,
          r.bottom - r.top);
    Print("  depth      {}\n", static_cast<std::uint16_t>(a.info->depth));
    if (a.still) {
      Print("  duration   {} (still)\n", static_cast<std::uint32_t>(a.info->duration));
    } else {
      Print("  duration   {} ({} of {})\n", static_cast<std::uint32_t>(a.info->duration), a.frames, tga::kFrameTime);
    }
    Print("  frames     {}\n", a.frames);
    Print("  kind       {}\n", a.still ? "still" : "sequence");
  } else if (a.code) {
    Print("  result     code {}: {}\n", *a.code, a.message.value_or(""));
  } else if (a.message) {
    Print("  result     {}\n", *a.message);
  }
  if (a.file.info) PrintFile(*a.file.info);
  if (a.damage) Print("  damage     {}\n", DamageText(*a.damage));
  if (a.alpha) Print("  alpha      {}: {}\n", AlphaUseText(a.alpha->use), a.alpha->reason);
  if (a.video) {
    Print("  export     {}, {}x{}, alpha {}\n", DescribeVideoPlan(*a.video), a.video->written.width,
          a.video->written.height, VideoAlphaText(*a.video));
    for (const std::string& note : a.video->notes) Print("  export     {}\n", note);
  }
  if (a.clipEnd) Print("  clip end   {}\n", *a.clipEnd);
  for (const std::string& line : a.otherSizes) Print("  size       {}\n", line);
}

// Frame 0's alpha decision. When the file's alpha would be kept, frame 0 is drawn to see whether
// any of its alpha bytes is other than 0.
AlphaDecision FirstFrameAlpha(Clip& clip) {
  const TargaFileInfo* file = clip.file().info ? &*clip.file().info : nullptr;
  AlphaDecision plan = DecideAlpha(clip.depth(), file, nullptr, {});
  const PictureSize size = clip.size();
  if (plan.use == AlphaUse::kOpaque || size.width == 0 || size.height == 0) return plan;
  const auto buffer = clip.CreateBuffer(size);
  const host::RECT whole = MakeRect(0, 0, size.width, size.height);
  if (!buffer || clip.Draw(0, *buffer, whole)) {
    plan.reason += " (frame 0 could not be drawn to look at its alpha bytes)";
    return plan;
  }
  auto alpha = clip.Alpha(0, *buffer, whole);
  if (!alpha) {
    plan.reason += fmt::format(" (but {})", alpha.failure().message);
    return plan;
  }
  return *alpha;
}

// Everything info tells about input k, and the failure line it ends with, if any.
std::pair<Answer, MaybeFailure> Ask(const InfoOptions& options, const GlobalOptions& global, std::size_t input) {
  Answer answer;
  const ClipRequest request = options.clip.Request(input);
  answer.path = request.path;
  auto clip = Clip::Open(global, request);
  if (!clip) {
    answer.status = Code(clip.failure().status);
    answer.message = clip.failure().message;
    return {std::move(answer), clip.failure()};
  }
  answer.path = clip->hostPath();
  answer.dosPath = clip->dosPath();
  answer.code = clip->Import();
  answer.file = clip->file();
  answer.still = clip->still();
  MaybeFailure failure;
  if (*answer.code == host::kResultOk) {
    answer.info = clip->info();
    answer.frames = static_cast<std::uint32_t>(clip->frames());
    answer.alpha = FirstFrameAlpha(*clip);
    answer.hint = clip->SequenceHint();
    answer.clipEnd = clip->EndReason();
    answer.otherSizes = clip->OtherSizes();
    if (const auto container = VideoContainerOf(options.exportTo)) {
      const bool keepsAlpha = answer.alpha->use != AlphaUse::kOpaque;
      const VideoCodec codec = *ChooseVideoCodec(*container, "");
      if (auto plan = PlanVideo(*container, codec, clip->size(), keepsAlpha, std::nullopt)) answer.video = *plan;
    }
    answer.damage = clip->FrameDamage(0);
    if (answer.damage) answer.damageLine = clip->DamageLine(0, *answer.damage);
    failure = clip->EndProblem();
    if (failure) answer.message = failure->message;
  } else {
    answer.message = clip->ImportReason(*answer.code).message;
    failure = clip->ImportFailure(*answer.code);
  }
  if (failure) {
    answer.status = Code(failure->status);
  } else if (answer.damage) {
    answer.status = Code(Exit::kDamaged);
  }
  return {std::move(answer), failure};
}

// Each input in turn; a failing one does not stop the others, and the status is the first
// failure's, else 9 when an input is damaged.
int RunInfo(const InfoOptions& options, const GlobalOptions& global) {
  int status = Code(Exit::kOk);
  bool hinted = false;
  const std::size_t inputs = options.clip.paths.size();
  const bool array = options.json && inputs > 1;
  if (array) Print("[\n");
  for (std::size_t input = 0; input < inputs; ++input) {
    const auto [answer, failure] = Ask(options, global, input);
    if (options.jsonLines) {
      Print("{}\n", Written(AnswerJson(answer), -1));
    } else if (options.json) {
      std::string text = Written(AnswerJson(answer), 2);
      if (array) {
        std::string indented = "  ";
        for (const char c : text) indented += c == '\n' ? std::string("\n  ") : std::string(1, c);
        text = indented + (input + 1 < inputs ? "," : "");
      }
      Print("{}\n", text);
    } else {
      if (input != 0) Print("\n");
      PrintText(answer);
    }
    FlushOut();
    if (failure) Report(*failure);
    if (answer.damage && !failure) Warn(answer.damageLine);
    // One hint at most (120 frames given one by one are one clip), and none beside JSON, whose
    // "hint" key says it; after the failure and the warning of the input.
    if (answer.hint && !hinted && !options.json && !options.jsonLines && !options.clip.Quiet(global)) {
      WriteError(fmt::format("zorvante: hint: {}\n", *answer.hint));
      hinted = true;
    }
    // A damaged input gives way to a failure of a later one.
    if (status == Code(Exit::kOk) || (status == Code(Exit::kDamaged) && answer.status != Code(Exit::kOk)))
      status = answer.status;
  }
  if (array) Print("]\n");
  return status;
}

}  // namespace

Run AddInfo(CLI::App* app) {
  auto options = std::make_shared<InfoOptions>();
  AddClipArguments(*app, options->clip, Inputs::kMany);
  CLI::Option* json =
      app->add_flag("--json", options->json, "Print JSON: one object, or an array of them for several files");
  CLI::Option* lines = app->add_flag("--json-lines", options->jsonLines, "Print one JSON object a line, a line a file");
  json->excludes(lines);
  app->add_option("--export", options->exportTo,
                  "Also say what export -o FILE would write for a video file (.mp4, .mov, .mkv, .webm): codec, "
                  "pixel format, size and whether the alpha is kept")
      ->type_name("FILE")
      ->check(Expect("--export", "a video file name (.mp4, .mov, .mkv or .webm)",
                     [](const std::string& value) { return VideoContainerOf(value).has_value(); }));
  return [options](const GlobalOptions& global) { return RunInfo(*options, global); };
}

}  // namespace zorvante::cli
