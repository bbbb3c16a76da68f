/*
 * Translates paths in both directions through a table that gives each drive letter an optional
 * host folder. DosToHostPath first has MapExact settle the drive, separators and dots as text
 * alone, then asks the file system which letter case really exists. HostToDosPath goes back by
 * picking the deepest mapped folder with DriveHolding and turning what follows it into DOS form.
 * Folders enter the table absolute and normalised, and the prefix tests and length arithmetic here
 * depend on that.
 */
#include "win16/dos_path.h"

#include <algorithm>
#include <array>
#include <vector>

#include "host_fs.h"
#include "state.h"
#include "win16/memory_drive.h"
#include "win16/win16.h"

namespace win16 {
namespace {

constexpr std::size_t kDriveCount = 26;
constexpr char kDefaultDrive = 'C';
constexpr std::size_t kDriveSpecLength = 2;  // "C:"

using DriveTable = std::array<std::optional<std::string>, kDriveCount>;

DriveTable DefaultDrives() {
  DriveTable table;
  table[kDefaultDrive - 'A'] = "/";
  return table;
}

DriveTable drives = DefaultDrives();

std::optional<std::size_t> DriveIndex(char drive) {
  if (drive >= 'A' && drive <= 'Z') return static_cast<std::size_t>(drive - 'A');
  if (drive >= 'a' && drive <= 'z') return static_cast<std::size_t>(drive - 'a');
  return std::nullopt;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The parts are views into path, so its storage must outlive them. Empty parts are dropped:
// "/a//b/" gives "a" and "b".
std::vector<std::string_view> SplitComponents(std::string_view path, bool (*separator)(char)) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that a last name with no separator after it is still pushed.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || separator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string JoinHost(const std::vector<std::string_view>& parts) {
  if (parts.empty()) return "/";
  std::string path;
  for (std::string_view part : parts) {
    path += '/';
    path += part;
  }
  return path;
}

// An absolute host path with "." and ".." resolved; ".." at the root stays at the root.
std::string NormaliseHostPath(std::string_view path) {
  std::vector<std::string_view> resolved;
  for (std::string_view part : SplitComponents(path, [](char c) { return c == '/'; })) {
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
  }
  return JoinHost(resolved);
}

bool HoldsPath(std::string_view directory, std::string_view path) {
  if (directory == "/") return true;
  // The character after the prefix must be a slash, otherwise "/srv/dos" would seem to hold
  // "/srv/dos2/a".
  return path.size() >= directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

}  // namespace

bool MapDrive(char drive, std::string hostDirectory) {
  const auto index = DriveIndex(drive);
  if (!index || hostDirectory.empty() || hostDirectory.front() != '/' || IsMemoryDrive(drive)) return false;
  // Normalising leaves no trailing slash except in "/" itself, the one case that later code tests
  // for.
  drives[*index] = NormaliseHostPath(hostDirectory);
  return true;
}

void UnmapDrive(char drive) {
  if (const auto index = DriveIndex(drive)) drives[*index].reset();
  detail::DropMemoryDrive(drive);
}

void ResetDrives() {
  detail::DropMemoryDrives();
  drives = DefaultDrives();
}

std::optional<std::string> DriveDirectory(char drive) {
  const auto index = DriveIndex(drive);
  if (!index) return std::nullopt;
  return drives[*index];
}

namespace {

// The host path of dosPath as it is written (see DosToExactHostPath), and where its names begin:
// past its drive's folder.
struct ExactPath {
  HostPathResult result;
  std::size_t namesFrom = 0;
};

// Works on text alone, without touching the file system. With D: on "/srv/dos",
// "D:\GAMES\..\A.TXT" grows to "/srv/dos/GAMES", falls back to "/srv/dos" and ends as
// "/srv/dos/A.TXT" with namesFrom 8.
ExactPath MapExact(std::string_view dosPath) {
  // An embedded NUL is refused because the file system calls take C strings and would see only the
  // part before it.
  if (dosPath.empty() || dosPath.size() > kMaxDosPath || dosPath.find('\0') != std::string_view::npos)
    return {{{}, kDosPathNotFound}};

  char drive = kDefaultDrive;
  std::string_view rest = dosPath;
  if (dosPath.size() >= kDriveSpecLength && dosPath[1] == ':') {
    drive = dosPath[0];
    rest = dosPath.substr(kDriveSpecLength);
  }
  const auto index = DriveIndex(drive);
  // A memory drive has no folder in this table, so it is refused here as well.
  if (!index || !drives[*index]) return {{{}, kDosInvalidDrive}};

  const std::string& root = *drives[*index];
  std::string path;
  path.reserve(root.size() + rest.size() + 1);
  path = root;
  const std::size_t namesFrom = path.size();
  for (std::size_t start = 0, end = 0; start <= rest.size(); start = end + 1) {
    end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view name = rest.substr(start, end - start);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // ".." takes the name before it away, and never climbs above the drive's folder.
      if (path.size() == namesFrom) return {{{}, kDosPathNotFound}};
      // The slash found may belong to the root: for "/GAMES" on "/" it is at 0, and the maximum
      // with namesFrom (1) keeps the root's slash.
      path.resize(std::max(path.rfind('/'), namesFrom));
      continue;
    }
    if (path.back() != '/') path += '/';
    path += name;
  }
  return {{std::move(path), 0}, namesFrom};
}

}  // namespace

HostPathResult DosToExactHostPath(std::string_view dosPath) { return MapExact(dosPath).result; }

// Tries the cheapest answer first: the path as written, then a match for the last name only, then
// a walk that matches every name. Only the first sets regularFile, so false does not mean that the
// path is no file.
HostPathResult DosToHostPath(std::string_view dosPath) {
  ExactPath exact = MapExact(dosPath);
  if (exact.result.error != 0) return std::move(exact.result);

  // A path that exists as it is written is its own match at every step: one look-up, not one or
  // two for each folder on the way.
  std::string& written = exact.result.path;
  if (const detail::EntryKind kind = detail::KindOf(written); kind != detail::EntryKind::kMissing)
    return {std::move(written), 0, kind == detail::EntryKind::kFile};

  // Where the folder of the last name exists as it is written, every folder on the way is its own
  // match, and only the last name is looked for: one look-up for the folder instead of two for
  // each folder on the way (a numbered file's next one, which mostly does not exist, is looked for
  // so).
  if (const std::size_t slash = written.rfind('/');
      slash != std::string::npos && slash + 1 >= exact.namesFrom && slash + 1 < written.size()) {
    // The test against namesFrom keeps this to names below the drive's folder; the folder itself
    // is never matched for case.
    std::string folder = slash == 0 ? std::string("/") : written.substr(0, slash);
    if (detail::KindOf(folder) == detail::EntryKind::kDirectory) {
      const std::string_view last = std::string_view(written).substr(slash + 1);
      const auto name = detail::MatchEntry(folder, last);
      if (folder.back() != '/') folder += '/';
      // An unmatched last name stays as written, so that a file can be created under it.
      folder += name ? std::string_view(*name) : last;
      return {std::move(folder), 0};
    }
  }

  // With C: on "/" and only "/data" present, "C:\DATA\NEW.TXT" walks as follows: "DATA" matches
  // "data", "NEW.TXT" matches nothing but is last, and the result is "/data/NEW.TXT".
  const std::vector<std::string_view> parts =
      SplitComponents(std::string_view(written).substr(exact.namesFrom), [](char c) { return c == '/'; });
  std::string path = written.substr(0, exact.namesFrom);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const auto name = detail::MatchEntry(path, parts[i]);
    if (!name && !last) return {{}, kDosPathNotFound};
    if (path.back() != '/') path += '/';
    path += name ? std::string_view(*name) : parts[i];
    // A name on the way must be a folder; a file there gives the same error as a missing name.
    if (!last && detail::KindOf(path) != detail::EntryKind::kDirectory) return {{}, kDosPathNotFound};
  }
  return {std::move(path), 0};
}

std::optional<DriveFolder> DriveHolding(std::string_view hostPath) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < kDriveCount; ++i) {
    if (!drives[i] || !HoldsPath(*drives[i], hostPath)) continue;
    // The strict comparison leaves the lower letter chosen when two drives share a folder.
    if (!best || drives[i]->size() > drives[*best]->size()) best = i;
  }
  if (!best) return std::nullopt;
  return DriveFolder{static_cast<char>('A' + *best), *drives[*best]};
}

std::optional<std::string> HostToDosPath(std::string_view hostPath) {
  if (hostPath.empty()) return std::nullopt;
  std::string absolute;
  if (hostPath.front() != '/') {
    const auto cwd = detail::CurrentDirectory();
    if (!cwd) return std::nullopt;
    absolute = *cwd + "/";
  }
  absolute += hostPath;
  const std::string path = NormaliseHostPath(absolute);

  const std::optional<DriveFolder> drive = DriveHolding(path);
  if (!drive) return std::nullopt;

  const std::string& directory = drive->directory;
  std::string_view relative(path);
  // Removes the folder and the slash after it. When path is the folder itself there is no such
  // slash, and the minimum stops the prefix from passing the end.
  relative.remove_prefix(directory == "/" ? 1 : std::min(path.size(), directory.size() + 1));
  // Such a name would be split in two when the DOS path is read back.
  if (relative.find('\\') != std::string_view::npos) return std::nullopt;

  std::string dos;
  dos += drive->letter;
  dos += ":\\";
  for (char c : relative) dos += c == '/' ? '\\' : c;
  if (dos.size() > kMaxDosPath) return std::nullopt;
  return dos;
}

}  // namespace win16
