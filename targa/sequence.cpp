/*
 * Works out the file names of a numbered sequence by rewriting the digits before the extension
 * inside a FileSpec's path, and asks the system which of the files exist. StepSequenceName does
 * the decimal addition, and the next name, the frame count and the choice of a frame are all built
 * on it. The number keeps its width, so the path's length and its extension do not change.
 */
#include "targa/sequence.h"

#include <cstring>

#include "targa/file_access.h"
#include "win16/win16.h"

namespace kerva {
namespace {

constexpr char kDriveColon = ':';
constexpr char kSeparator = '\\';
constexpr char kDot = '.';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool HasDrive(std::string_view path) { return path.size() >= 2 && path[1] == kDriveColon; }

// Where the number ends: the extension's dot, or the end of the name when it has no extension.
// The name starts after the last backslash or the drive colon.
std::size_t NumberEnd(std::string_view path, std::size_t& nameStart) {
  nameStart = HasDrive(path) ? 2 : 0;
  // In "C:\clips\shot07.tga" the last backslash is at 8, so the name starts at 9 and the number
  // ends at the dot, 15.
  if (const std::size_t slash = path.rfind(kSeparator); slash != std::string_view::npos && slash + 1 > nameStart)
    nameStart = slash + 1;
  const std::size_t dot = path.rfind(kDot);
  // A dot before nameStart belongs to a directory: in "C:\a.b\shot7" it is passed over and the
  // number ends with the path.
  return dot != std::string_view::npos && dot >= nameStart ? dot : path.size();
}

void ClearPath(host::FileSpec& fileSpec) { std::memset(fileSpec.path, 0, sizeof fileSpec.path); }

}  // namespace

std::optional<std::string_view> PathOf(const host::FileSpec& fileSpec) {
  const std::size_t length = ::strnlen(fileSpec.path, sizeof fileSpec.path);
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
  // The loop stops at index 1, so "a.tga" gives "a" while ".tga" stays whole.
  for (std::size_t i = name.size(); i-- > 1;)
    if (name[i] == kDot) return name.substr(0, i);
  return name;
}

std::uint16_t FileExists(const char* path) {
  if (path == nullptr || ::strnlen(path, kPathBytes) == kPathBytes) return 0;
  win16::OFSTRUCT record{};
  // OF_EXIST opens the file and closes it again, so there is no handle to close here.
  return win16::OpenFile(path, &record, win16::OF_EXIST) == win16::HFILE_ERROR ? 0 : 1;
}

std::uint8_t EndsInDigit(const host::FileSpec& fileSpec) {
  const std::optional<std::string_view> path = PathOf(fileSpec);
  if (!path) return 0;
  // "shot07.tga" is cut to "shot07" and gives 1; "07shot.tga" gives 0.
  const std::string_view name = StripExtension(FindFileName(*path));
  return !name.empty() && IsDigit(name.back()) ? 1 : 0;
}

bool StepSequenceName(host::FileSpec& fileSpec, std::uint32_t steps) {
  // Comes before the path is looked at, so zero steps succeed even on a path with no number.
  if (steps == 0) return true;
  const std::optional<std::string_view> path = PathOf(fileSpec);
  if (!path) return false;
  std::size_t nameStart = 0;
  const std::size_t numberEnd = NumberEnd(*path, nameStart);
  std::size_t numberStart = numberEnd;
  while (numberStart > nameStart && IsDigit(fileSpec.path[numberStart - 1])) --numberStart;
  if (numberStart == numberEnd) return false;

  // Stepping k times adds k to the number within its width; no name when the sum needs more digits
  // (stepping would have stopped at the number whose digits are all 9).
  char digits[sizeof fileSpec.path];
  // Adds steps from the last digit leftwards, with carry holding the part of steps not yet added
  // plus the overflow. For "098" and 5 steps: 8 + 5 writes 3 and carries 1, 9 + 1 writes 0 and
  // carries 1, 0 + 1 writes 1, giving "103".
  std::uint32_t carry = steps;
  for (std::size_t i = numberEnd; i-- > numberStart;) {
    const std::uint32_t sum = static_cast<std::uint32_t>(fileSpec.path[i] - '0') + carry % 10;
    carry = carry / 10 + sum / 10;
    digits[i - numberStart] = static_cast<char>('0' + sum % 10);
  }
  // The sum is built in digits, so this return leaves the path as it was: "95" and 12 steps gives
  // 07 with 1 left over.
  if (carry != 0) return false;
  // Writes as many characters as it replaces, so the extension and the NUL stay in place.
  std::memcpy(fileSpec.path + numberStart, digits, numberEnd - numberStart);
  return true;
}

bool NextSequenceName(host::FileSpec& fileSpec) { return StepSequenceName(fileSpec, 1); }

std::uint16_t CountSequenceFrames(const host::FileSpec& fileSpec) {
  host::FileSpec copy = fileSpec;
  // Starts at 1 for the given file itself, whose existence is not tested.
  std::uint16_t count = 1;
  if (!EndsInDigit(copy)) return count;
  while (count < kMaxFrames && NextSequenceName(copy) && FileExists(copy.path)) ++count;
  return count;
}

bool SelectSequenceFrame(host::FileSpec& fileSpec, std::int32_t frameIndex) {
  // Refused before any stepping, even if the number has digits enough to go that far.
  if (frameIndex > kMaxFrames) {
    ClearPath(fileSpec);
    return false;
  }
  if (frameIndex > 0 && !StepSequenceName(fileSpec, static_cast<std::uint32_t>(frameIndex))) {
    ClearPath(fileSpec);
    return false;
  }
  return true;
}

}  // namespace kerva
