/*
 * Holds one memory-backed drive letter from Reserve until destruction; Add and Remove work on that
 * drive's files by name.
 */
#include "zorvante/host_drive.h"

#include <utility>

#include "win16/dos_path.h"
#include "win16/memory_drive.h"

namespace zorvante {

std::optional<HostDrive> HostDrive::Reserve() {
  const auto letter = win16::FreeDrive();
  if (!letter || !win16::MapMemoryDrive(*letter)) return std::nullopt;
  return HostDrive(*letter);
}

// Leaves 0 in the moved-from object, whose destructor then skips the unmapping, so the drive is
// unmapped once.
HostDrive::HostDrive(HostDrive&& other) noexcept : letter_(std::exchange(other.letter_, 0)) {}

HostDrive::~HostDrive() {
  if (letter_ != 0) win16::UnmapDrive(letter_);
}

std::optional<std::string> HostDrive::Add(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (!win16::AddMemoryFile(letter_, name, bytes)) return std::nullopt;
  // Letter R and name a.bmp give R:\a.bmp.
  std::string path{letter_, ':', '\\'};
  path += name;
  return path;
}

bool HostDrive::Remove(std::string_view name) { return win16::RemoveMemoryFile(letter_, name); }

}  // namespace zorvante
