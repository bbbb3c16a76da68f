/*
 * Finds the file-name part of a FileSpec's path, steps the number in it and counts or selects the
 * frames of a clip. The arithmetic on the digits is left to tga::StepSequenceNumber, which is
 * handed only the name; the code here sets the bounds, tests for files and empties the path when a
 * frame cannot be named. Counting steps a copy one name at a time, while selecting jumps to the
 * frame in one step.
 */
#include "targa/sequence_files.h"

#include <cstring>
#include <span>

#include "targa/file_access.h"
#include "tga/sequence.h"
#include "win16/win16.h"

namespace kerva {
namespace {

constexpr char kDriveColon = ':';
constexpr char kSeparator = '\\';
constexpr char kDot = '.';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool HasDrive(std::string_view path) { return path.size() >= 2 && path[1] == kDriveColon; }

// Where the name starts: after the last backslash or the drive colon.
std::size_t NameStart(std::string_view path) {
  // The name in "C:shot7.tga" starts at 2 and in "C:\clips\shot7.tga" at 9. Unlike FindFileName,
  // this also honours a backslash in a path without a drive: "clips\shot7.tga" gives 6.
  std::size_t nameStart = HasDrive(path) ? 2 : 0;
  if (const std::size_t slash = path.rfind(kSeparator); slash != std::string_view::npos && slash + 1 > nameStart)
    nameStart = slash + 1;
  return nameStart;
}

void ClearPath(host::FileSpec& fileSpec) { std::memset(fileSpec.path, 0, sizeof fileSpec.path); }

}  // namespace

std::optional<std::string_view> PathOf(const host::FileSpec& fileSpec) {
  const std::size_t length = ::strnlen(fileSpec.path, sizeof fileSpec.path);
  // strnlen returns the full size only when it met no NUL, so a view given out here always ends
  // before one.
  if (length == sizeof fileSpec.path) return std::nullopt;
  return std::string_view(fileSpec.path, length);
}

std::string_view FindFileName(std::string_view path) {
  if (!HasDrive(path)) return path;
  for (std::size_t i = path.size(); i-- > 1;)
    if (path[i] == kSeparator) return path.substr(i + 1);
  return path.substr(2);
}

std::string_view StripExtension(std::string_view name) {
  // Index 0 is not tested, which is what keeps a name such as ".tga" whole.
  for (std::size_t i = name.size(); i-- > 1;)
    if (name[i] == kDot) return name.substr(0, i);
  return name;
}

std::uint16_t FileExists(const char* path) {
  if (path == nullptr || ::strnlen(path, kPathBytes) == kPathBytes) return 0;
  win16::OFSTRUCT record{};
  // OF_EXIST closes the file again after the test, so no handle is left open.
  return win16::OpenFile(path, &record, win16::OF_EXIST) == win16::HFILE_ERROR ? 0 : 1;
}

std::uint8_t EndsInDigit(const host::FileSpec& fileSpec) {
  const std::optional<std::string_view> path = PathOf(fileSpec);
  if (!path) return 0;
  const std::string_view name = StripExtension(FindFileName(*path));
  return !name.empty() && IsDigit(name.back()) ? 1 : 0;
}

bool StepSequenceName(host::FileSpec& fileSpec, std::uint32_t steps) {
  if (steps == 0) return true;
  const std::optional<std::string_view> path = PathOf(fileSpec);
  if (!path) return false;
  const std::size_t nameStart = NameStart(*path);
  // The span runs from the name's first character up to the NUL, which it leaves out, so digits in
  // directory names are out of reach and the path cannot grow.
  return tga::StepSequenceNumber(std::span<char>(fileSpec.path + nameStart, path->size() - nameStart), steps);
}

bool NextSequenceName(host::FileSpec& fileSpec) { return StepSequenceName(fileSpec, 1); }

std::uint16_t CountSequenceFrames(const host::FileSpec& fileSpec) {
  // Stepping rewrites the path, so it is done on a copy and the caller's FileSpec stays at frame
  // 0.
  host::FileSpec copy = fileSpec;
  std::uint16_t count = 1;
  if (!EndsInDigit(copy)) return count;
  while (count < kMaxFrames && NextSequenceName(copy) && FileExists(copy.path)) ++count;
  return count;
}

bool SelectSequenceFrame(host::FileSpec& fileSpec, std::int32_t frameIndex) {
  if (frameIndex > kMaxFrames) {
    ClearPath(fileSpec);
    return false;
  }
  if (frameIndex > 0 && !StepSequenceName(fileSpec, static_cast<std::uint32_t>(frameIndex))) {
    // A failed step leaves the path at the frame it came with; without the clearing, a caller that
    // ignored the result would open that file.
    ClearPath(fileSpec);
    return false;
  }
  return true;
}

}  // namespace kerva
