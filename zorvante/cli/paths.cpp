/*
 * Turns command-line paths into absolute host paths and DOS paths, and takes file names apart as
 * plain text. MapDrives hands each folder that ParseDrive accepts to the win16 layer, whose
 * mapping DosPathOf then consults, so drives have to be mapped before paths are translated.
 * Folders and files both pass through Absolute first, which gives that layer one spelling to
 * compare. What goes wrong comes back as a Failure naming the user's own text, or as an empty
 * optional.
 */
#include "paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <span>
#include <system_error>

#include "tga/sequence.h"
#include "win16/dos_path.h"

namespace zorvante::cli {
namespace {

constexpr std::string_view kDriveSyntax = ":=";

// Works on the text alone once the current folder is put in front: "a/../b" loses "a/.." whether
// or not a exists, which is why DosPathOf runs CheckClimbs first.
std::optional<std::filesystem::path> Absolute(std::string_view path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) return std::nullopt;
  absolute = absolute.lexically_normal();
  // Normalising keeps a trailing slash, so "/data/" would differ from "/data"; the root "/" keeps
  // its only one.
  std::string text = absolute.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Where the file name starts: after the last separator, or, in a DOS path, after the drive's colon
// when there is none. A colon elsewhere in a DOS path is part of a name, as the plug-in reads it.
std::size_t NameStart(std::string_view path, std::string_view separators) {
  // "C:PIC.TGA" has no backslash, so its name starts at 2; in "C:\A\B.TGA" the last one is at 4
  // and the name starts at 5.
  const bool dos = separators == kDosSeparators;
  const std::size_t drive = dos && path.size() >= 2 && path[1] == ':' ? 2 : 0;
  const std::size_t last = path.find_last_of(separators);
  return last == std::string_view::npos ? drive : std::max(drive, last + 1);
}

// "A/../B" names B only when A is a folder: the system refuses it otherwise, and so does the host,
// though the DOS path would simply drop "A/..".
MaybeFailure CheckClimbs(std::string_view hostPath) {
  std::filesystem::path before;
  for (const std::filesystem::path& part : std::filesystem::path(hostPath)) {
    std::error_code error;
    // A leading ".." has nothing before it to check. The error_code form makes a missing folder
    // count as no folder instead of throwing.
    if (part == ".." && !before.empty() && !std::filesystem::is_directory(before, error))
      return Failure{Exit::kInput, fmt::format("{}: {} is not a folder, so the \"..\" after it leads nowhere", hostPath,
                                               before.string())};
    before /= part;
  }
  return std::nullopt;
}

}  // namespace

Result<DriveMapping> ParseDrive(std::string_view text) {
  const auto bad = [text](std::string_view why) { return Failure{Exit::kUsage, fmt::format("{}: {}", text, why)}; };
  // The length is tested first because substr(1) throws on an empty text.
  if (text.size() < 1 + kDriveSyntax.size() || text.substr(1, kDriveSyntax.size()) != kDriveSyntax)
    return bad("expected X:=DIR, a drive letter and a folder");
  // toupper is undefined for negative values, which a plain char above 0x7F may have.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'Z') return bad("expected X:=DIR with X a drive letter from A to Z");
  const std::string_view folder = text.substr(1 + kDriveSyntax.size());
  if (folder.empty()) return bad("expected X:=DIR with a folder after :=");
  const auto absolute = Absolute(folder);
  std::error_code error;
  if (!absolute || !std::filesystem::is_directory(*absolute, error))
    return bad("expected X:=DIR with DIR an existing folder");
  return DriveMapping{letter, absolute->string()};
}

// Stops at the first bad value; the drives mapped before it stay mapped.
MaybeFailure MapDrives(const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    const auto drive = ParseDrive(value);
    if (!drive) return Failure{Exit::kUsage, "--drive " + drive.failure().message};
    if (!win16::MapDrive(drive->letter, drive->directory))
      return Failure{Exit::kUsage, fmt::format("--drive {}: the folder cannot be mapped", value)};
  }
  return std::nullopt;
}

Result<std::string> DosPathOf(std::string_view hostPath) {
  if (auto failure = CheckClimbs(hostPath)) return *failure;
  const auto absolute = Absolute(hostPath);
  if (!absolute) return Failure{Exit::kInput, fmt::format("{}: cannot tell which folder it is in", hostPath)};
  const std::string path = absolute->string();
  if (const auto dos = win16::HostToDosPath(path)) return *dos;

  // From here on the path has no DOS form, and the rest only finds out which reason to report.
  const auto drive = win16::DriveHolding(path);
  if (!drive)
    return Failure{Exit::kInput, fmt::format("{}: outside every DOS drive (map one with --drive X:=DIR)", hostPath)};
  // Skips the folder and the slash after it, but a root folder is itself that slash:
  // "/data/pics/a.tga" on "/data" leaves "pics/a.tga".
  const std::string_view relative =
      std::string_view(path).substr(drive->directory == "/" ? 1 : drive->directory.size() + 1);
  if (relative.find('\\') != std::string_view::npos)
    return Failure{Exit::kInput, fmt::format("{}: a name holding a backslash has no DOS path", hostPath)};
  // What the two checks above do not explain is reported as length: the 10 characters of
  // "pics/a.tga" and 3 for "X:\" make 13.
  return Failure{Exit::kInput,
                 fmt::format("{}: its DOS path on {}: would be {} characters, more than {} (map a drive nearer to it "
                             "with --drive X:=DIR)",
                             hostPath, drive->letter, relative.size() + 3, win16::kMaxDosPath)};
}

std::optional<std::string> HostPathOf(std::string_view dosPath) {
  win16::HostPathResult result = win16::DosToHostPath(dosPath);
  if (result.error != 0) return std::nullopt;
  return std::move(result.path);
}

bool StepSequenceNumber(std::string& path, std::string_view separators, std::uint32_t steps) {
  const std::size_t start = NameStart(path, separators);
  // Only the file name is handed over, so digits in a folder's name are never stepped, and the
  // change is made in place.
  return tga::StepSequenceNumber(std::span<char>(path.data() + start, path.size() - start), steps);
}

std::string NameStem(std::string_view path, std::string_view separators) {
  std::string_view name = path.substr(NameStart(path, separators));
  const std::size_t dot = name.rfind('.');
  // A dot in front is no extension: ".tga" stays whole, while "a.b.tga" gives "a.b".
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace zorvante::cli
