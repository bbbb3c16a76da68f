/*
 * Opens, moves, seeks and sizes disk files through the 16-bit Windows file calls and turns their
 * results into small integer codes. Open, create and delete share one bounded open that leaves its
 * DOS error in the OFSTRUCT, from which open and create take the code they return. Reads and
 * writes share one loop over pieces and differ only in the system call handed to it. OpenFileSpec
 * and CloseFileCounted work as a pair, because each adjusts the host's count of free file handles.
 */
#include "targa/file_access.h"

#include <algorithm>
#include <cstring>

#include "host/imports.h"

namespace kerva {
namespace {

constexpr std::uint16_t kTransferFailed = 1;
// Only the low byte of the write-access argument is the flag.
constexpr std::uint16_t kFlagByte = 0xFF;

// A path without a NUL makes strnlen return exactly kPathBytes and is refused, so the longest path
// accepted has kPathBytes - 1 characters.
bool PathFits(const char* path) { return path != nullptr && ::strnlen(path, kPathBytes) < kPathBytes; }

// OpenFile on a path that fits a FileSpec; a longer one fails as a path that does not exist.
HFILE OpenBounded(const char* path, win16::OFSTRUCT& record, win16::UINT style) {
  // Cleared for each attempt, so that nErrCode tells of this attempt and not of an earlier one
  // made with the same record.
  record = {};
  if (!PathFits(path)) {
    record.nErrCode = win16::kDosPathNotFound;
    return win16::HFILE_ERROR;
  }
  return win16::OpenFile(path, &record, style);
}

// Without globals from the host the count is left alone and the open or close goes on.
void AdjustFreeHandles(std::int16_t delta) {
  if (host::HostGlobals* globals = host::HostGetGlobals()) globals->freeFileHandles += delta;
}

// One transfer in pieces; move(piece, bytes) is one system call giving its count or (UINT)-1.
template <class Byte, class Move>
std::uint16_t TransferHuge(std::int32_t& count, Byte* buffer, Move move) {
  if (count < 0) {
    count = 0;
    return kTransferFailed;
  }
  std::int32_t remaining = count;
  std::int32_t total = 0;
  std::uint16_t failed = 0;
  // The test is strict, so a last piece of exactly kPieceBytes is left to the code after the loop.
  // A count of 70000 goes as 32767, 32767 and 4466.
  while (remaining > kPieceBytes && !failed) {
    // As a signed 16-bit value the error (UINT)-1 reads as -1, while a full piece, at most 0x7FFF,
    // stays positive.
    const auto moved = static_cast<std::int16_t>(move(buffer, static_cast<win16::UINT>(kPieceBytes)));
    if (moved != kPieceBytes) failed = kTransferFailed;
    // The bytes of a short piece still count, but an error's -1 must not lower the total.
    total += std::max<std::int16_t>(moved, 0);
    buffer += kPieceBytes;
    remaining -= kPieceBytes;
  }
  if (remaining != 0 && !failed) {
    const auto moved = static_cast<std::int16_t>(move(buffer, static_cast<win16::UINT>(remaining)));
    if (moved != remaining) failed = kTransferFailed;
    total += std::max<std::int16_t>(moved, 0);
  }
  // If 40000 bytes are asked for and 35000 are left in the file, the pieces give 32767 and 2233:
  // count becomes 35000 and the result is 1.
  count = total;
  return failed;
}

}  // namespace

SpecHeader SpecHeaderOf(const host::FileSpec& fileSpec) {
  SpecHeader header;
  std::copy(std::begin(fileSpec.specHeader), std::end(fileSpec.specHeader), header.begin());
  return header;
}

std::int16_t OpenFileSpec(SpecHeader, const char* path, std::uint16_t writeAccess, HFILE& handle) {
  win16::OFSTRUCT record;
  // A writeAccess of 0x0100 therefore opens for reading, and 0x0001 for read/write.
  const bool readWrite = (writeAccess & kFlagByte) != 0;
  HFILE file = OpenBounded(path, record, readWrite ? win16::OF_READWRITE : win16::OF_READ);
  if (file == win16::HFILE_ERROR && !readWrite)
    file = OpenBounded(path, record, win16::OF_READ | win16::OF_SHARE_DENY_NONE);
  if (file == win16::HFILE_ERROR && !readWrite) file = OpenBounded(path, record, win16::OF_READ);
  // The code returned comes from the last attempt, since each one cleared the record.
  if (file == win16::HFILE_ERROR) {
    handle = win16::HFILE_ERROR;
    return MapDosError(record.nErrCode);
  }
  AdjustFreeHandles(-1);
  handle = file;
  return 0;
}

std::int16_t CloseFileCounted(HFILE file) {
  // Raised before the close and whatever its result, so a failing close counts as a freed handle
  // too.
  AdjustFreeHandles(1);
  return win16::_lclose(file);
}

std::uint16_t ReadHuge(HFILE file, std::int32_t& count, void* buffer) {
  return TransferHuge(count, static_cast<std::uint8_t*>(buffer),
                      [file](std::uint8_t* piece, win16::UINT bytes) { return win16::_lread(file, piece, bytes); });
}

std::uint16_t WriteHuge(HFILE file, std::int32_t& count, const void* buffer) {
  return TransferHuge(
      count, static_cast<const std::uint8_t*>(buffer),
      [file](const std::uint8_t* piece, win16::UINT bytes) { return win16::_lwrite(file, piece, bytes); });
}

std::uint16_t SeekFile(HFILE file, SeekMode mode, std::int32_t offset) {
  std::int16_t origin = 0;
  switch (mode) {
    case SeekMode::kFromStart:
      origin = win16::kSeekSet;
      break;
    case SeekMode::kFromCurrent:
      origin = win16::kSeekCur;
      break;
    case SeekMode::kFromEnd:
      origin = win16::kSeekEnd;
      // Offsets of 10 and -10 both end up 10 bytes before the end.
      if (offset > 0) offset = -offset;
      break;
    default:
      // An unknown mode fails before any system call, so the file position stays where it was.
      return 1;
  }
  return win16::_llseek(file, offset, origin) == win16::kSeekFailed ? 1 : 0;
}

std::uint16_t TellFile(HFILE file, std::int32_t& position) {
  // A move of zero bytes from the current position makes the seek report where the file stands.
  position = win16::_llseek(file, 0, win16::kSeekCur);
  return 0;
}

std::uint16_t GetFileSize(HFILE file, std::int32_t& size) {
  std::int32_t position = 0;
  (void)TellFile(file, position);
  // The size is the position at the end of the file. The seek back to the saved position follows
  // on failure as well, so result is kept until then.
  std::uint16_t result = SeekFile(file, SeekMode::kFromEnd, 0);
  if (result == 0) result = TellFile(file, size);
  (void)SeekFile(file, SeekMode::kFromStart, position);
  return result;
}

std::int16_t CreateFileSpec(SpecHeader, const char* path) {
  win16::OFSTRUCT record;
  const HFILE file = OpenBounded(path, record, win16::OF_CREATE);
  if (file == win16::HFILE_ERROR) return MapDosError(record.nErrCode);
  // OF_CREATE leaves the new file open, so it has to be closed here.
  return win16::_lclose(file);
}

std::int16_t DeleteFileSpec(SpecHeader, const char* path) {
  win16::OFSTRUCT record;
  return OpenBounded(path, record, win16::OF_DELETE);
}

std::int16_t MapDosError(std::uint16_t dosError) {
  switch (dosError) {
    case win16::kDosFileNotFound:
    case win16::kDosPathNotFound:
      return kErrFileNotFound;
    case win16::kDosTooManyOpenFiles:
      return kErrTooManyFiles;
    case win16::kDosAccessDenied:
    case win16::kDosSharingViolation:
    case kDosLockViolation:
    case kDosNetworkAccessDenied:
      return kErrPermission;
    case win16::kDosInvalidDrive:
      return kErrNoSuchVolume;
    case win16::kDosWriteProtected:
      return kErrWriteProtected;
    // Any other value, 0 included, still gives a negative code, so a failed open is not reported
    // as 0.
    default:
      return kErrOpenFailed;
  }
}

}  // namespace kerva
