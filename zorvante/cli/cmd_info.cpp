// zorvante info: imports one file through the plug-in's XGETINFO and shows the answer, beside the
// Targa header as the host reads it from the file's first 18 bytes.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "host/records.h"
#include "host/services.h"
#include "win16/dos_path.h"

namespace zorvante::cli {
namespace {

constexpr std::size_t kTargaHeaderBytes = 18;
constexpr std::uint8_t kRightToLeftBit = 0x10;
constexpr std::uint8_t kTopFirstBit = 0x20;

struct InfoOptions {
  std::string path;
  bool sequence = false;
  bool json = false;
};

// The header fields the host shows, read by the host itself.
struct HeaderFields {
  std::uint8_t idLength = 0;
  std::uint8_t colourMapType = 0;
  std::uint8_t imageType = 0;
  std::uint16_t mapFirst = 0;
  std::uint16_t mapLength = 0;
  std::uint8_t mapEntrySize = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t pixelDepth = 0;
  std::uint8_t descriptor = 0;

  bool topFirst() const { return (descriptor & kTopFirstBit) != 0; }
  bool rightToLeft() const { return (descriptor & kRightToLeftBit) != 0; }
};

struct FileHeader {
  std::uintmax_t fileBytes = 0;
  std::optional<HeaderFields> fields;  // nothing when the file is shorter than a header
};

std::optional<FileHeader> ReadHeader(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  FileHeader header;
  header.fileBytes = std::filesystem::file_size(path, error);
  std::array<std::uint8_t, kTargaHeaderBytes> b{};
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (in.gcount() != static_cast<std::streamsize>(b.size())) return header;
  auto le16 = [&b](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  header.fields = HeaderFields{b[0], b[1], b[2], le16(3), le16(5), b[7], le16(12), le16(14), b[16], b[17]};
  return header;
}

const char* TypeName(std::uint8_t imageType) {
  switch (imageType) {
    case 1:
      return "uncompressed colour-mapped";
    case 2:
      return "uncompressed true colour";
    case 3:
      return "uncompressed grey";
    case 9:
      return "run-length colour-mapped";
    case 10:
      return "run-length true colour";
    case 11:
      return "run-length grey";
    default:
      return "unknown";
  }
}

// Why the plug-in refused the file, worked out from its code and the header the host read.
std::string FailureMessage(std::uint8_t code, const std::optional<FileHeader>& header) {
  if (!header) return "no such file, or it cannot be read";
  const auto& fields = header->fields;
  switch (code) {
    case host::kResultBadFile:
      if (!fields) return fmt::format("file too short for a Targa header ({} bytes)", header->fileBytes);
      if (fields->width > host::kMaxPicture)
        return fmt::format("picture wider than {} pixels (width {})", host::kMaxPicture, fields->width);
      if (fields->height > host::kMaxPicture)
        return fmt::format("picture taller than {} pixels (height {})", host::kMaxPicture, fields->height);
      return "the plug-in could not read the file's header";
    case host::kResultBadType:
      if (fields) return fmt::format("not a Targa file this plug-in reads: image type {}", fields->imageType);
      return "not a Targa file this plug-in reads";
    case host::kResultNoResource:
      return "the plug-in could not open the file or get host memory for it";
    default:
      return "the plug-in gave an unknown result";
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
  std::optional<FileHeader> header;
  std::string message;  // empty on success
};

std::string HeaderJson(const std::optional<FileHeader>& header) {
  if (!header || !header->fields) return "null";
  const HeaderFields& h = *header->fields;
  return fmt::format(
      "{{\"type\": {}, \"depth\": {}, \"width\": {}, \"height\": {}, \"origin\": \"{}\", \"pixelOrder\": \"{}\", "
      "\"idLength\": {}, \"colourMapType\": {}, \"mapFirst\": {}, \"mapLength\": {}, \"mapEntrySize\": {}}}",
      h.imageType, h.pixelDepth, h.width, h.height, h.topFirst() ? "top-left" : "bottom-left",
      h.rightToLeft() ? "right-to-left" : "left-to-right", h.idLength, h.colourMapType, h.mapFirst, h.mapLength,
      h.mapEntrySize);
}

void PrintJson(const Answer& a) {
  const host::RECT& r = a.info.bounds;
  std::string text = fmt::format(
      "{{\"path\": {}, \"dosPath\": {}, \"code\": {}, \"width\": {}, \"height\": {}, \"depth\": {}, "
      "\"duration\": {}, \"frames\": {}, \"still\": {}, \"header\": {}",
      JsonString(a.hostPath), JsonString(a.dosPath), a.code, r.right - r.left, r.bottom - r.top,
      static_cast<std::uint16_t>(a.info.depth), static_cast<std::uint32_t>(a.info.duration), a.frames,
      a.still ? "true" : "false", HeaderJson(a.header));
  if (!a.message.empty()) text += fmt::format(", \"message\": {}", JsonString(a.message));
  fmt::print("{}}}\n", text);
}

void PrintText(const Answer& a) {
  const host::RECT& r = a.info.bounds;
  fmt::print("{}\n", a.hostPath);
  fmt::print("  DOS path   {}\n", a.dosPath);
  fmt::print("  bounds     {}, {}, {}, {} ({} x {})\n", r.left, r.top, r.right, r.bottom, r.right - r.left,
             r.bottom - r.top);
  fmt::print("  depth      {}\n", static_cast<std::uint16_t>(a.info.depth));
  if (a.still) {
    fmt::print("  duration   {} (still)\n", static_cast<std::uint32_t>(a.info.duration));
  } else {
    fmt::print("  duration   {} ({} of {})\n", static_cast<std::uint32_t>(a.info.duration), a.frames,
               host::kFrameDuration);
  }
  fmt::print("  frames     {}\n", a.frames);
  fmt::print("  kind       {}\n", a.still ? "still" : "sequence");
  if (a.header && a.header->fields) {
    const HeaderFields& h = *a.header->fields;
    fmt::print("  header     type {} ({}), depth {}, {} x {}, origin {}, pixels {}\n", h.imageType,
               TypeName(h.imageType), h.pixelDepth, h.width, h.height, h.topFirst() ? "top-left" : "bottom-left",
               h.rightToLeft() ? "right to left" : "left to right");
    if (h.mapLength != 0 || h.colourMapType != 0)
      fmt::print("  colour map type {}, first {}, {} entries of {} bits\n", h.colourMapType, h.mapFirst, h.mapLength,
                 h.mapEntrySize);
    if (h.idLength != 0) fmt::print("  image ID   {} bytes\n", h.idLength);
  }
}

int RunInfo(const InfoOptions& options, const GlobalOptions& global) {
  std::error_code error;
  const std::filesystem::path hostPath = std::filesystem::absolute(options.path, error).lexically_normal();
  if (error) return Fail(fmt::format("{}: {}", options.path, error.message()));
  const std::optional<std::string> dosPath = win16::HostToDosPath(hostPath.string());
  if (!dosPath)
    return Fail(fmt::format("{}: no DOS path names it (one has at most {} characters and no backslash in a name)",
                            hostPath.string(), win16::kMaxDosPath));

  const auto session = OpenSession(global);
  if (session == nullptr) return kExitFailure;
  const std::uint32_t type = options.sequence ? host::kTypeSequence : host::kTypeStill;
  const std::uint16_t fileRef = session->host.AddFile(*dosPath, type);
  if (fileRef == 0) return Fail(fmt::format("{}: the host could not make a file record for it", hostPath.string()));

  Answer answer;
  answer.hostPath = hostPath.string();
  answer.dosPath = *dosPath;
  answer.code = session->plugin->GetInfo(fileRef, answer.info);
  answer.header = ReadHeader(hostPath);
  const host::HostFileRecord* record = session->host.FileRecord(fileRef);
  if (answer.code == host::kResultOk && record != nullptr) {
    answer.still = record->isStill != 0;
    answer.frames = answer.still ? 1 : static_cast<std::uint32_t>(answer.info.duration) / host::kFrameDuration;
  } else {
    answer.still = !options.sequence;
    answer.message = FailureMessage(answer.code, answer.header);
  }

  if (options.json) {
    PrintJson(answer);
  } else if (answer.message.empty()) {
    PrintText(answer);
  }
  std::fflush(stdout);
  if (!answer.message.empty()) return Fail(fmt::format("{}: {} (code {})", answer.hostPath, answer.message, answer.code));
  return kExitOk;
}

}  // namespace

Command AddInfo(CLI::App& program) {
  CLI::App* app = program.add_subcommand("info", "Import a Targa file through the plug-in and show what it reports");
  auto options = std::make_shared<InfoOptions>();
  app->add_option("path", options->path, "The Targa file")->required();
  app->add_flag("--sequence", options->sequence, "Import it as the first frame of a numbered sequence ('NTGA')");
  app->add_flag("--json", options->json, "Print one JSON object instead of text");
  return {app, [options](const GlobalOptions& global) { return RunInfo(*options, global); }};
}

}  // namespace zorvante::cli
