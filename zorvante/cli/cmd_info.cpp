// zorvante info: imports one file through the plug-in's XGETINFO and shows the answer, beside what
// the host reads from the file itself (header, X/Y origin, image ID, footer and extension area) and
// whether pictures drawn from it keep their alpha.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"
#include "clip.h"
#include "commands.h"
#include "paths.h"
#include "status.h"
#include "streams.h"
#include "host/records.h"
#include "host/services.h"
#include "zorvante/targa_file.h"

namespace zorvante::cli {
namespace {

struct InfoOptions {
  ClipArguments clip;
  bool json = false;
};

const char* TypeName(std::uint8_t imageType) {
  switch (imageType) {
    case tga::kTypeMapped:
      return "uncompressed colour-mapped";
    case tga::kTypeTrueColour:
      return "uncompressed true colour";
    case tga::kTypeGrey:
      return "uncompressed grey";
    case tga::kTypeRleMapped:
      return "run-length colour-mapped";
    case tga::kTypeRleTrueColour:
      return "run-length true colour";
    case tga::kTypeRleGrey:
      return "run-length grey";
    default:
      return "unknown";
  }
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F)
          out += fmt::format("\\u{:04x}", u);
        else
          out += c;
    }
  }
  return out + "\"";
}

struct Answer {
  std::string hostPath;
  std::string dosPath;
  std::uint8_t code = 0;
  host::ImportInfo info{};
  bool still = true;
  std::uint32_t frames = 0;
  TargaFileResult file;
  std::optional<AlphaDecision> alpha;  // frame 0's, once imported
  std::string message;                 // empty on success
};

const char* AlphaUseName(AlphaUse use) {
  switch (use) {
    case AlphaUse::kStraight:
      return "kept";
    case AlphaUse::kPremultiplied:
      return "kept, premultiplied colours divided out";
    case AlphaUse::kOpaque:
      break;
  }
  return "dropped, the picture is opaque";
}

const char* Origin(const tga::Header& h) { return (h.descriptor & tga::kDescriptorTopFirst) != 0 ? "top-left" : "bottom-left"; }
bool RightToLeft(const tga::Header& h) { return (h.descriptor & tga::kDescriptorRightToLeft) != 0; }

const char* AttributesName(std::uint8_t type) {
  switch (type) {
    case tga::kAttributesNoAlpha:
      return "no alpha";
    case tga::kAttributesIgnorable:
      return "undefined, ignore";
    case tga::kAttributesRetained:
      return "undefined, keep";
    case tga::kAttributesAlpha:
      return "alpha";
    case tga::kAttributesPremultiplied:
      return "premultiplied alpha";
    default:
      return "unknown";
  }
}

std::string StampText(const std::array<std::uint16_t, 6>& s) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", s[2], s[0], s[1], s[3], s[4], s[5]);
}

std::string SoftwareText(const TargaExtension& e) {
  std::string text = e.software;
  if (e.softwareVersion != 0 || (e.versionLetter != ' ' && e.versionLetter != '\0')) {
    text += fmt::format("{}{}.{:02}", text.empty() ? "" : " ", e.softwareVersion / 100, e.softwareVersion % 100);
    if (e.versionLetter != ' ' && e.versionLetter != '\0') text += PrintableText(std::span<const char>(&e.versionLetter, 1));
  }
  return text;
}

std::string JsonOrNull(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }

std::string ExtensionJson(const TargaExtension& e) {
  std::string comments = "[";
  for (std::size_t i = 0; i < e.comments.size(); ++i) comments += (i ? ", " : "") + JsonString(e.comments[i]);
  comments += "]";
  return fmt::format(
      "{{\"author\": {}, \"comments\": {}, \"date\": {}, \"jobName\": {}, \"jobTime\": [{}, {}, {}], "
      "\"software\": {}, \"softwareVersion\": {}, \"versionLetter\": {}, \"attributesType\": {}}}",
      JsonString(e.author), comments, JsonString(StampText(e.stamp)), JsonString(e.jobName), e.jobTime[0],
      e.jobTime[1], e.jobTime[2], JsonString(e.software), e.softwareVersion,
      JsonString(PrintableText(std::span<const char>(&e.versionLetter, 1))), e.attributesType);
}

std::string FileJson(const TargaFileResult& file) {
  if (!file.info) return "\"header\": null";
  const TargaFileInfo& f = *file.info;
  const tga::Header& h = f.header;
  return fmt::format(
      "\"header\": {{\"type\": {}, \"depth\": {}, \"width\": {}, \"height\": {}, \"origin\": \"{}\", "
      "\"pixelOrder\": \"{}\", \"idLength\": {}, \"colourMapType\": {}, \"mapFirst\": {}, \"mapLength\": {}, "
      "\"mapEntrySize\": {}, \"xOrigin\": {}, \"yOrigin\": {}}}, \"imageId\": {}, \"footer\": {}, \"extension\": {}",
      h.imageType, h.pixelDepth, static_cast<std::uint16_t>(h.width), static_cast<std::uint16_t>(h.height), Origin(h),
      RightToLeft(h) ? "right-to-left" : "left-to-right", h.idLength, h.colourMapType,
      static_cast<std::uint16_t>(h.mapFirst), static_cast<std::uint16_t>(h.mapLength), h.mapEntrySize,
      static_cast<std::uint16_t>(h.xOrigin), static_cast<std::uint16_t>(h.yOrigin),
      JsonOrNull(f.idText), f.footer ? "true" : "false", f.extension ? ExtensionJson(*f.extension) : "null");
}

void PrintJson(const Answer& a) {
  const host::RECT& r = a.info.bounds;
  std::string text = fmt::format(
      "{{\"path\": {}, \"dosPath\": {}, \"code\": {}, \"width\": {}, \"height\": {}, \"depth\": {}, "
      "\"duration\": {}, \"frames\": {}, \"still\": {}, {}",
      JsonString(a.hostPath), JsonString(a.dosPath), a.code, r.right - r.left, r.bottom - r.top,
      static_cast<std::uint16_t>(a.info.depth), static_cast<std::uint32_t>(a.info.duration), a.frames,
      a.still ? "true" : "false", FileJson(a.file));
  if (a.alpha)
    text += fmt::format(", \"alpha\": {{\"use\": \"{}\", \"reason\": {}}}", AlphaUseKey(a.alpha->use), JsonString(a.alpha->reason));
  if (!a.message.empty()) text += fmt::format(", \"message\": {}", JsonString(a.message));
  Print("{}}}\n", text);
}

void PrintFile(const TargaFileInfo& f) {
  const tga::Header& h = f.header;
  Print("  header     type {} ({}), depth {}, {} x {}, origin {}, pixels {}\n", h.imageType, TypeName(h.imageType),
             h.pixelDepth, static_cast<std::uint16_t>(h.width), static_cast<std::uint16_t>(h.height), Origin(h),
             RightToLeft(h) ? "right to left" : "left to right");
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
  const host::RECT& r = a.info.bounds;
  Print("{}\n", Shown(a.hostPath));
  Print("  DOS path   {}\n", Shown(a.dosPath));
  Print("  bounds     {}, {}, {}, {} ({} x {})\n", r.left, r.top, r.right, r.bottom, r.right - r.left,
             r.bottom - r.top);
  Print("  depth      {}\n", static_cast<std::uint16_t>(a.info.depth));
  if (a.still) {
    Print("  duration   {} (still)\n", static_cast<std::uint32_t>(a.info.duration));
  } else {
    Print("  duration   {} ({} of {})\n", static_cast<std::uint32_t>(a.info.duration), a.frames,
               host::kFrameDuration);
  }
  Print("  frames     {}\n", a.frames);
  Print("  kind       {}\n", a.still ? "still" : "sequence");
  if (a.file.info) PrintFile(*a.file.info);
  if (a.alpha) Print("  alpha      {}: {}\n", AlphaUseName(a.alpha->use), a.alpha->reason);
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
  return clip.Alpha(0, clip.Buffer(*buffer), whole);
}

int InfoOf(const InfoOptions& options, const GlobalOptions& global, std::size_t input) {
  auto clip = Clip::Open(global, options.clip.Request(input));
  if (!clip) return Report(clip.failure());

  Answer answer;
  answer.hostPath = clip->hostPath();
  answer.dosPath = clip->dosPath();
  answer.code = clip->Import();
  answer.info = clip->info();
  answer.file = clip->file();
  answer.still = clip->still();
  std::optional<Failure> failure;
  if (answer.code == host::kResultOk) {
    answer.frames = static_cast<std::uint32_t>(clip->frames());
    answer.alpha = FirstFrameAlpha(*clip);
    failure = clip->EndProblem();
    if (failure) answer.message = failure->message;
  } else {
    answer.message = clip->ImportReason(answer.code).message;
    failure = clip->ImportFailure(answer.code);
  }

  if (options.json) {
    PrintJson(answer);
  } else if (answer.code == host::kResultOk) {
    PrintText(answer);
  }
  FlushOut();
  return failure ? Report(*failure) : Code(Exit::kOk);
}

int RunInfo(const InfoOptions& options, const GlobalOptions& global) {
  int status = Code(Exit::kOk);
  for (std::size_t input = 0; input < options.clip.paths.size(); ++input) {
    const int answer = InfoOf(options, global, input);
    if (status == Code(Exit::kOk)) status = answer;
  }
  return status;
}

}  // namespace

Command AddInfo(CLI::App& program) {
  CLI::App* app = program.add_subcommand("info", "Import a Targa file through the plug-in and show what it reports");
  auto options = std::make_shared<InfoOptions>();
  AddClipArguments(*app, options->clip, Inputs::kMany);
  app->add_flag("--json", options->json, "Print one JSON object instead of text");
  return {app, [options](const GlobalOptions& global) { return RunInfo(*options, global); }};
}

}  // namespace zorvante::cli
