// Drives whose files are held in memory. The host reserves a drive letter, registers bytes under a
// file name, and every open of that DOS path, the plug-in's included, reads those bytes through the
// same handles, reads and seeks as a file on disk: a read-only regular file that no open blocks on.
// Nothing of it is written to any file system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace win16 {

// Reserves drive (A to Z, either case) for files held in memory. False for a bad letter or a drive
// that is mapped already, to a folder or to memory. UnmapDrive and ResetDrives drop it with its files.
bool MapMemoryDrive(char drive);
// Whether drive is reserved for files held in memory.
bool IsMemoryDrive(char drive);
// The first drive from Z: down to D: that is mapped to nothing, for a drive of the host's own.
std::optional<char> FreeDrive();

// Registers a copy of bytes as the file name (one name: no drive, no folder, at most 259
// characters) on a memory drive, in place of a file of that name in any letter case. Handles open
// on the file it replaces keep reading the bytes they opened. False when drive is not a memory
// drive, name is not one plain name, or the bytes cannot be held.
bool AddMemoryFile(char drive, std::string_view name, std::span<const std::uint8_t> bytes);
// Drops a file of a memory drive (handles open on it keep reading it); false when there is none.
bool RemoveMemoryFile(char drive, std::string_view name);

}  // namespace win16
