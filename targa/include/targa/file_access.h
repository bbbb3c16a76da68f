// The plug-in's road to the disk for the files it opens itself: open by FileSpec, huge reads and
// writes in pieces, seeks, sizes, create and delete. Results are small integers: 0 for success,
// 1 or a negative code of MapDosError for failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/records.h"
#include "win16/win16.h"

namespace kerva {

using win16::HFILE;

// The 6 bytes in front of a FileSpec's path: carried through, never read.
using SpecHeader = std::array<std::uint8_t, 6>;
[[nodiscard]] SpecHeader SpecHeaderOf(const host::FileSpec& fileSpec);

// A path argument is read for at most this many bytes (a FileSpec's path); one without a NUL in
// them names no file.
inline constexpr std::size_t kPathBytes = sizeof(host::FileSpec::path);

// No single system read or write asks for more.
inline constexpr std::int32_t kPieceBytes = 0x7FFF;

// SeekFile's modes, the plug-in's own numbers: not the system's origins (win16::kSeekSet and its
// kin, 0 from the start, 1 from the current position, 2 from the end), which SeekFile maps them to.
enum class SeekMode : std::uint16_t {
  kFromStart = 1,
  kFromEnd = 2,
  kFromCurrent = 3,
};

// DOS extended errors that MapDosError names beside those of the system header.
inline constexpr std::uint16_t kDosLockViolation = 33;
inline constexpr std::uint16_t kDosNetworkAccessDenied = 65;

// MapDosError results.
inline constexpr std::int16_t kErrOpenFailed = -23;
inline constexpr std::int16_t kErrNoSuchVolume = -35;
inline constexpr std::int16_t kErrTooManyFiles = -42;
inline constexpr std::int16_t kErrFileNotFound = -43;
inline constexpr std::int16_t kErrWriteProtected = -44;
inline constexpr std::int16_t kErrPermission = -54;

// Opens for reading (falling back to share-deny-none, then plain read again) or, when writeAccess's
// low byte is non-zero, for read/write with one attempt. handle is written on every call (-1 on
// failure). A file opened lowers HostGlobals.freeFileHandles by one.
[[nodiscard]] std::int16_t OpenFileSpec(SpecHeader specHeader, const char* path, std::uint16_t writeAccess,
                                        HFILE& handle);
// Raises HostGlobals.freeFileHandles by one, then closes; the close's result (0 or -1).
std::int16_t CloseFileCounted(HFILE file);

// Move count bytes in pieces of at most kPieceBytes; count comes back holding the bytes moved.
// 0 when every byte was moved, 1 otherwise. The transfer ends at the first short piece.
[[nodiscard]] std::uint16_t ReadHuge(HFILE file, std::int32_t& count, void* buffer);
[[nodiscard]] std::uint16_t WriteHuge(HFILE file, std::int32_t& count, const void* buffer);

// 0 on success, 1 on failure. From the end, the position lands |offset| bytes before the end
// whatever the offset's sign.
std::uint16_t SeekFile(HFILE file, SeekMode mode, std::int32_t offset);
// Always 0; position is -1 when the system cannot tell.
std::uint16_t TellFile(HFILE file, std::int32_t& position);
// 0 and size written, or 1 and size untouched. The file position is kept.
[[nodiscard]] std::uint16_t GetFileSize(HFILE file, std::int32_t& size);

// Makes a new empty file or empties an existing one, and closes it: 0, a MapDosError code, or -1
// when the close fails. The free-handle count is not touched.
[[nodiscard]] std::int16_t CreateFileSpec(SpecHeader specHeader, const char* path);
// The system's delete result, unchanged: -1 on failure.
std::int16_t DeleteFileSpec(SpecHeader specHeader, const char* path);

[[nodiscard]] std::int16_t MapDosError(std::uint16_t dosError);

}  // namespace kerva
