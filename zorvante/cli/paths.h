// Host paths and DOS paths for the zorvante program: the drive mapping, the DOS path of a path
// given on the command line, and the numbered names of a sequence's frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace zorvante::cli {

struct DriveMapping {
  char letter = 'C';
  std::string directory;  // absolute, normalised
};

// "X:=DIR" with DIR an existing folder (relative ones are taken from the current folder).
[[nodiscard]] Result<DriveMapping> ParseDrive(std::string_view text);

// Maps every drive given, in order (a later one for the same letter wins).
[[nodiscard]] MaybeFailure MapDrives(const std::vector<std::string>& values);

// The DOS path of a host path (relative ones are taken from the current folder) through the drive
// mapping; a failure that says why when the mapping cannot carry it.
[[nodiscard]] Result<std::string> DosPathOf(std::string_view hostPath);

// The host file a DOS path names, found as the plug-in's file calls find it.
[[nodiscard]] std::optional<std::string> HostPathOf(std::string_view dosPath);

// Steps the number of a sequence name `steps` times at once: adds them to the run of digits that
// ends just before the extension of its file-name part (after the last separator; the extension
// starts at the name's last '.'). The number keeps its width; false, with the name unchanged, when
// it has no digits there or the sum needs more of them (stepping one at a time stops at all 9s).
[[nodiscard]] bool StepSequenceNumber(std::string& path, std::string_view separators, std::uint32_t steps = 1);

// The file name of path (after its last separator) without its extension.
[[nodiscard]] std::string NameStem(std::string_view path, std::string_view separators);

inline constexpr std::string_view kDosSeparators = "\\";
inline constexpr std::string_view kHostSeparators = "/";

}  // namespace zorvante::cli
