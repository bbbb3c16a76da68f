// DOS drive mapping: a DOS path (drive letter, backslashes, at most 259 characters) names a file
// below the host directory that its drive is mapped to. By default C: is the host's root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win16 {

inline constexpr std::size_t kMaxDosPath = 259;

// Maps drive (A to Z, either case) to an absolute host directory. Returns false for a bad letter,
// a directory that is not absolute, or a drive that holds files in memory (win16/memory_drive.h).
bool MapDrive(char drive, std::string hostDirectory);
// Unmaps a drive, a memory drive included (its files go with it).
void UnmapDrive(char drive);
// Back to the default table: C: is "/", nothing else, no memory drive.
void ResetDrives();
std::optional<std::string> DriveDirectory(char drive);

struct DriveFolder {
  char letter;
  std::string directory;
};
// The drive whose directory holds an absolute, normalised host path (the deepest such directory).
std::optional<DriveFolder> DriveHolding(std::string_view hostPath);

struct HostPathResult {
  std::string path;          // the host path, set when error is 0
  unsigned short error;      // 0, or a DOS error code: 3 path not found, 15 invalid drive
  bool regularFile = false;  // the path was seen to name a regular file while it was resolved
};

// Turns a DOS path into a host path: backslashes to slashes, ".." and "." resolved (a path that
// climbs above its drive's root is refused with 3), each component found case-insensitively when
// the exact name does not exist. A path without a drive letter is on C:. The final component need
// not exist (for create). A path on a memory drive has no host path: 15, as for a drive not mapped.
HostPathResult DosToHostPath(std::string_view dosPath);

// The host path that dosPath names when each of its names exists as it is written: its drive's
// folder and its names, "." and ".." resolved, refused as DosToHostPath refuses it. No look-up is
// made, so the path need not exist; where it does not, DosToHostPath may find another.
HostPathResult DosToExactHostPath(std::string_view dosPath);

// The reverse, for the host program: the DOS path of a host path (a relative one is taken from the
// current directory), through the drive whose directory holds it (the longest match). nullopt when
// no drive holds it, a name in it holds a backslash, or the DOS path would pass 259 characters.
std::optional<std::string> HostToDosPath(std::string_view hostPath);

}  // namespace win16
