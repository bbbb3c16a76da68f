#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host_fs.h"
#include "state.h"
#include "win16/dos_path.h"
#include "win16/win16.h"

namespace win16 {
namespace {

constexpr int kHighestHandle = std::numeric_limits<HFILE>::max();
constexpr UINT kAccessMask = 0x0003;
constexpr BYTE kFixedDisk = 1;
constexpr std::size_t kLongestRecordedPath = sizeof(OFSTRUCT::szPathName) - 1;
// What a delete or an existence test returns on success: no handle stays open.
constexpr HFILE kDoneWithoutHandle = 1;
constexpr UINT kTransferFailed = static_cast<UINT>(-1);
constexpr std::int64_t kHighestPosition = std::numeric_limits<LONG>::max();
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kNewFileMode = 0666;

// Reads of fewer bytes than kDirectReadBytes go through the handle's read buffer; larger ones
// (such as the 32767-byte pieces of a large read) go straight to the caller's buffer. A handle's
// first refill is small, for a file of which only the header is read, and each one after it
// doubles, up to the buffer's size; a read of kFirstRefillBytes or more fills the whole buffer at
// once (a reader taking the file in pieces of that size, such as the bands of a small picture, then
// makes one system call for many of them).
constexpr std::size_t kReadBufferBytes = 128 * 1024;
constexpr std::size_t kFirstRefillBytes = 4 * 1024;
constexpr std::size_t kDirectReadBytes = 16 * 1024;
// A read of kFirstRefillBytes or more from a file of at most kWholeFileBytes (by its size at the
// open) reads all the rest of it into the handle's buffer in one system call, the buffer grown to
// it: a reader taking a small file in pieces of at most 32767 bytes then makes one call where it
// made one a piece (each costs about half a microsecond before its first byte), and its pieces are
// copied out of a buffer that stays in the processor's cache. The tail of a larger file is read as
// before: its large pieces go straight to their caller, with no copy out of a buffer.
constexpr std::size_t kWholeFileBytes = 1024 * 1024;

// A handle's file position is its own (reads and writes name their offset), and small reads are
// served from a buffer of the bytes that follow the last refill: a reader that seeks back and reads
// a little further for every row makes no system call for most of them. Any write or truncating
// open in the process empties every buffer.
struct OpenHandle {
  std::int64_t position = 0;
  // Where the last read that went straight to its caller ended; -1 after any other read.
  std::int64_t directEnd = -1;
  std::int64_t bufferStart = 0;
  std::size_t bufferBytes = 0;
  std::uint64_t generation = 0;
  std::size_t refillBytes = kFirstRefillBytes;
  // The file's size when it was opened; -1 when not known.
  std::int64_t openSize = -1;
  std::size_t capacity = 0;
  std::unique_ptr<unsigned char[]> buffer;
};

// A handle's read buffer and the bytes it holds room for.
struct ReadBuffer {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t capacity = 0;
};

// The read buffer of the last handle closed, for the next handle that needs one: a caller that
// opens, reads a little and closes for every picture does not allocate 128 KB each time.
ReadBuffer spareBuffer;

// A buffer of at least bytes (and at least kReadBufferBytes): the spare one when it is that large.
// Null when the memory for one cannot be had.
ReadBuffer TakeReadBuffer(std::size_t bytes) noexcept {
  bytes = std::max(bytes, kReadBufferBytes);
  if (spareBuffer.bytes && spareBuffer.capacity >= bytes) return std::move(spareBuffer);
  ReadBuffer made{std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes]), bytes};
  if (!made.bytes) made.capacity = 0;
  return made;
}

// Keeps the larger of a closed handle's buffer and the spare one for the next handle.
void KeepSpare(OpenHandle& handle) noexcept {
  if (handle.buffer && handle.capacity > spareBuffer.capacity) {
    spareBuffer.bytes = std::move(handle.buffer);
    spareBuffer.capacity = handle.capacity;
  }
  handle.buffer.reset();
  handle.capacity = 0;
}

// The descriptors that OpenFile handed out; no other descriptor of the process is a DOS handle.
std::bitset<kHighestHandle + 1> openHandles;
// The state of each open handle, by its descriptor.
std::vector<OpenHandle> handleStates;
std::uint64_t writeGeneration = 0;

bool IsOpen(HFILE file) { return file >= 0 && openHandles.test(static_cast<std::size_t>(file)); }
OpenHandle& StateOf(HFILE file) { return handleStates[static_cast<std::size_t>(file)]; }

WORD DosErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kDosAccessDenied;
    case EROFS:
      return kDosWriteProtected;
    case ETXTBSY:
    case EBUSY:
      return kDosSharingViolation;
    default:
      return kDosGeneralFailure;
  }
}

// A regular file without write permission is a DOS read-only file, whoever asks (root included).
bool IsReadOnlyFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & kWriteBits) == 0;
}

bool IsNonRegular(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

void FillRecord(OFSTRUCT& record, const char* path) {
  record = OFSTRUCT{};
  record.cBytes = static_cast<BYTE>(sizeof record);
  record.fFixedDisk = kFixedDisk;
  if (path != nullptr) std::memcpy(record.szPathName, path, strnlen(path, kLongestRecordedPath));
}

WORD DeleteFile(const std::string& path, HFILE& result) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return DosErrorOf(errno);
  if (S_ISDIR(info.st_mode) || IsReadOnlyFile(path)) return kDosAccessDenied;
  if (unlink(path.c_str()) != 0) return DosErrorOf(errno);
  detail::ForgetListings();
  ++writeGeneration;
  result = kDoneWithoutHandle;
  return 0;
}

int OpenFlags(UINT access, bool create) {
  constexpr int kAlways = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (create) return O_RDWR | O_CREAT | O_TRUNC | kAlways;
  if (access == OF_WRITE) return O_WRONLY | kAlways;
  if (access == OF_READWRITE) return O_RDWR | kAlways;
  return O_RDONLY | kAlways;
}

// Keeps a descriptor that open gave when it names a regular file (as the descriptor itself shows)
// and fits a DOS handle; closes it otherwise.
WORD KeepRegular(int fd, int& descriptor, std::int64_t& size) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return kDosAccessDenied;
  }
  if (fd > kHighestHandle) {
    close(fd);
    return kDosTooManyOpenFiles;
  }
  descriptor = fd;
  size = static_cast<std::int64_t>(info.st_size);
  return 0;
}

// Opens without blocking (a FIFO or device never stalls the call), keeps regular files only. The
// descriptor keeps O_NONBLOCK: it changes nothing in the reads and writes of a regular file.
WORD OpenRegular(const std::string& path, int flags, int& descriptor, std::int64_t& size) {
  const int fd = open(path.c_str(), flags, kNewFileMode);
  if (fd < 0) return DosErrorOf(errno);
  return KeepRegular(fd, descriptor, size);
}

// A read-only open of a path that names a file as it is written is one open and one fstat: the
// open looks the path up itself. Nothing is looked up before it; when it fails, the caller
// resolves the path name by name (the case-insensitive match) and gives that route's answer.
bool OpenWritten(std::string_view dosPath, int& descriptor, std::int64_t& size, WORD& error) {
  const HostPathResult written = DosToExactHostPath(dosPath);
  if (written.error != 0) {
    error = written.error;
    return true;
  }
  const int fd = open(written.path.c_str(), OpenFlags(OF_READ, false));
  if (fd < 0) return false;
  error = KeepRegular(fd, descriptor, size);
  return true;
}

// Whether an open made now would be given a descriptor that fits a DOS handle. A duplicate of
// descriptor 0 takes the lowest free descriptor, the one an open would take; when 0 itself is not
// open, it is the free one, unless the process may have none.
bool DescriptorFree() {
  const int probe = fcntl(0, F_DUPFD_CLOEXEC, 0);
  if (probe >= 0) {
    close(probe);
    return probe <= kHighestHandle;
  }
  if (errno != EBADF) return false;
  rlimit limit{};
  return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 0;
}

// Whether a read open of path would succeed, found without opening the file: it names a regular
// file (through symbolic links, as the open follows them), the caller may read it (the same
// effective user, groups and capabilities that the open is judged by), and a descriptor is free.
// False when any of these fails; the open itself then gives the answer and its DOS error code.
bool OpensForReading(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return false;
  return DescriptorFree();
}

// OpensForReading of the path as it is written (OpenWritten's first try).
bool ExistsAsWritten(std::string_view dosPath) {
  const HostPathResult written = DosToExactHostPath(dosPath);
  return written.error == 0 && OpensForReading(written.path);
}

// A file of a memory drive opens for reading only: each open is a duplicate of the descriptor
// that holds its bytes, with a position of its own.
WORD OpenInMemory(const detail::MemoryLookup& file, UINT style, int& descriptor, std::int64_t& size) {
  const UINT access = style & kAccessMask;
  if (access != OF_READ && access != OF_WRITE && access != OF_READWRITE) return kDosInvalidAccess;
  if ((style & (OF_DELETE | OF_CREATE)) != 0 || access != OF_READ) return kDosWriteProtected;
  if (file.error != 0) return file.error;
  const int fd = fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return DosErrorOf(errno);
  return KeepRegular(fd, descriptor, size);
}

WORD AttemptOpen(const char* path, UINT style, HFILE& result) {
  if (detail::TakeOpenFailure()) return kDosAccessDenied;
  if (detail::TakeOpenMemoryFailure()) throw std::bad_alloc();
  if (path == nullptr) return kDosPathNotFound;
  const std::string_view dosPath(path, strnlen(path, kMaxDosPath + 1));

  const UINT access = style & kAccessMask;
  const bool create = (style & OF_CREATE) != 0;
  const bool readOnly = (style & OF_DELETE) == 0 && !create && access == OF_READ;
  // An existence test for reading is the open it stands for, opened and closed at once. On the
  // host's files it is answered without the open where that open would succeed; where it would
  // not, the open is made and its failure is the answer.
  const bool existTest = readOnly && (style & OF_EXIST) != 0;
  int fd = -1;
  std::int64_t size = -1;
  WORD error = 0;
  const auto inMemory = dosPath.size() <= kMaxDosPath ? detail::FindMemoryFile(dosPath) : std::nullopt;
  if (inMemory) {
    error = OpenInMemory(*inMemory, style, fd, size);
  } else if (existTest && ExistsAsWritten(dosPath)) {
    result = kDoneWithoutHandle;
    return 0;
  } else if (!readOnly || !OpenWritten(dosPath, fd, size, error)) {
    const auto mapped = DosToHostPath(dosPath);
    if (mapped.error != 0) return mapped.error;
    const std::string& hostPath = mapped.path;
    if (existTest && OpensForReading(hostPath)) {
      result = kDoneWithoutHandle;
      return 0;
    }

    if ((style & OF_DELETE) != 0) return DeleteFile(hostPath, result);

    if (access != OF_READ && access != OF_WRITE && access != OF_READWRITE) return kDosInvalidAccess;
    if (create || access != OF_READ) {
      if (IsReadOnlyFile(hostPath)) return kDosAccessDenied;
    }
    if (!mapped.regularFile && IsNonRegular(hostPath)) return kDosAccessDenied;
    error = OpenRegular(hostPath, OpenFlags(access, create), fd, size);
  }
  if (error != 0) return error;

  if ((style & OF_EXIST) != 0) {
    close(fd);
    result = kDoneWithoutHandle;
    return 0;
  }
  if (handleStates.size() <= static_cast<std::size_t>(fd)) {
    try {
      handleStates.resize(static_cast<std::size_t>(fd) + 1);
    } catch (const std::bad_alloc&) {
      close(fd);
      return kDosInsufficientMemory;
    }
  }
  if (create) detail::ForgetListings();
  if (create || access != OF_READ) ++writeGeneration;
  openHandles.set(static_cast<std::size_t>(fd));
  handleStates[static_cast<std::size_t>(fd)] = OpenHandle{};
  handleStates[static_cast<std::size_t>(fd)].openSize = size;
  ++detail::MutableCounters().openFiles;
  result = static_cast<HFILE>(fd);
  return 0;
}

template <class Move>
UINT Transfer(std::size_t wanted, Move move) {
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t moved = move(done, wanted - done);
    if (moved < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? kTransferFailed : static_cast<UINT>(done);
    }
    if (moved == 0) break;
    done += static_cast<std::size_t>(moved);
  }
  return static_cast<UINT>(done);
}

// Reads up to wanted bytes at offset. A regular file gives fewer bytes than asked only at its end,
// so a short read ends the transfer without a further call to find the end. -1 when the first
// read fails; what was read when a later one does.
ssize_t ReadAt(HFILE file, unsigned char* bytes, std::size_t wanted, std::int64_t offset) {
  ssize_t done = 0;
  while (static_cast<std::size_t>(done) < wanted) {
    const std::size_t asked = wanted - static_cast<std::size_t>(done);
    const ssize_t got = pread(file, bytes + done, asked, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done == 0 ? -1 : done;
    done += got;
    if (static_cast<std::size_t>(got) < asked) break;
  }
  return done;
}

UINT ReadDirect(HFILE file, const OpenHandle& handle, unsigned char* bytes, std::size_t wanted) {
  const ssize_t got = ReadAt(file, bytes, wanted, handle.position);
  return got < 0 ? kTransferFailed : static_cast<UINT>(got);
}

// The bytes from the handle's position to the end of the file as it was opened, when a read of
// wanted bytes from there takes them all into the buffer at once (kWholeFileBytes); 0 otherwise.
std::size_t WholeRest(const OpenHandle& handle, std::size_t wanted) {
  if (wanted < kFirstRefillBytes || handle.openSize < 0 || handle.openSize > std::int64_t{kWholeFileBytes}) return 0;
  const std::int64_t rest = handle.openSize - handle.position;
  if (rest < static_cast<std::int64_t>(wanted)) return 0;
  return static_cast<std::size_t>(rest);
}

// Whether the buffer holds the wanted bytes from the handle's position on, as the file has them.
bool Holds(const OpenHandle& handle, std::size_t wanted) {
  const std::int64_t skip = handle.position - handle.bufferStart;
  return handle.buffer && handle.generation == writeGeneration && skip >= 0 &&
         static_cast<std::size_t>(skip) + wanted <= handle.bufferBytes;
}

// Serves the read from the buffer, refilling it from the position when it does not hold all of it.
UINT ReadBuffered(HFILE file, OpenHandle& handle, unsigned char* bytes, std::size_t wanted) {
  if (!Holds(handle, wanted)) {
    const std::size_t rest = WholeRest(handle, wanted);
    if (handle.buffer && handle.capacity < rest) KeepSpare(handle);
    if (!handle.buffer) {
      ReadBuffer taken = TakeReadBuffer(rest);
      handle.buffer = std::move(taken.bytes);
      handle.capacity = taken.capacity;
    }
    if (!handle.buffer) return ReadDirect(file, handle, bytes, wanted);
    handle.bufferBytes = 0;
    handle.bufferStart = handle.position;
    handle.generation = writeGeneration;
    if (wanted >= kFirstRefillBytes) handle.refillBytes = kReadBufferBytes;
    const std::size_t refill = std::min(std::max({handle.refillBytes, wanted, rest}), handle.capacity);
    handle.refillBytes = std::min(2 * handle.refillBytes, kReadBufferBytes);
    if (refill < wanted) return ReadDirect(file, handle, bytes, wanted);
    const ssize_t filled = ReadAt(file, handle.buffer.get(), refill, handle.bufferStart);
    if (filled < 0) return kTransferFailed;
    handle.bufferBytes = static_cast<std::size_t>(filled);
  }
  const auto offset = static_cast<std::size_t>(handle.position - handle.bufferStart);
  const std::size_t moved = std::min(wanted, handle.bufferBytes - offset);
  std::memcpy(bytes, handle.buffer.get() + offset, moved);
  return static_cast<UINT>(moved);
}

}  // namespace

HFILE OpenFile(const char* path, OFSTRUCT* record, UINT style) noexcept {
  ++detail::MutableCounters().openCalls;
  OFSTRUCT scratch{};
  OFSTRUCT& target = record != nullptr ? *record : scratch;
  FillRecord(target, path);

  HFILE result = HFILE_ERROR;
  WORD error = kDosInsufficientMemory;
  // The path's look-ups hold names in memory; when it runs out the open fails, no handle open.
  try {
    error = AttemptOpen(path, style, result);
  } catch (const std::bad_alloc&) {
    detail::NoteMemoryFailure();
  }
  target.nErrCode = error;
  return error == 0 ? result : HFILE_ERROR;
}

UINT _lread(HFILE file, void* buffer, UINT count) noexcept {
  ++detail::MutableCounters().readCalls;
  if (!IsOpen(file)) return kTransferFailed;
  if (count == 0) return 0;
  if (buffer == nullptr) return kTransferFailed;
  OpenHandle& handle = StateOf(file);

  std::size_t wanted = count;
  if (const auto& limit = detail::CurrentPlan().readLimit) {
    const std::int64_t left = std::max<std::int64_t>(0, *limit - handle.position);
    wanted = static_cast<std::size_t>(std::min<std::int64_t>(left, count));
    if (wanted == 0) return 0;
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  // The short last piece of a large transfer (which reads on from where the pieces before it
  // ended) goes straight to its caller too: refilling the buffer for it would read up to 128 KB
  // that the next transfer, itself read straight, does not take from there.
  const bool direct = (wanted >= kDirectReadBytes || handle.position == handle.directEnd) &&
                      WholeRest(handle, wanted) == 0 && !Holds(handle, wanted);
  const UINT moved = direct ? ReadDirect(file, handle, bytes, wanted) : ReadBuffered(file, handle, bytes, wanted);
  if (moved != kTransferFailed) handle.position += moved;
  handle.directEnd = direct && wanted >= kDirectReadBytes && moved != kTransferFailed ? handle.position : -1;
  return moved;
}

UINT _lwrite(HFILE file, const void* buffer, UINT count) noexcept {
  if (!IsOpen(file)) return kTransferFailed;
  if (count == 0) return 0;
  if (buffer == nullptr) return kTransferFailed;
  OpenHandle& handle = StateOf(file);
  ++writeGeneration;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  const UINT moved = Transfer(count, [&](std::size_t done, std::size_t left) {
    return pwrite(file, bytes + done, left, static_cast<off_t>(handle.position + static_cast<std::int64_t>(done)));
  });
  if (moved != kTransferFailed) handle.position += moved;
  return moved;
}

LONG _llseek(HFILE file, LONG offset, std::int16_t origin) noexcept {
  ++detail::MutableCounters().seekCalls;
  if (!IsOpen(file)) return kSeekFailed;
  OpenHandle& handle = StateOf(file);

  std::int64_t base = 0;
  switch (origin) {
    case kSeekSet:
      break;
    case kSeekCur:
      base = handle.position;
      break;
    case kSeekEnd: {
      struct stat info {};
      base = fstat(file, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
      break;
    }
    default:
      return kSeekFailed;
  }
  if (base < 0) return kSeekFailed;
  const std::int64_t target = base + offset;
  if (target < 0 || target > kHighestPosition) return kSeekFailed;
  handle.position = target;
  return static_cast<LONG>(target);
}

HFILE _lclose(HFILE file) noexcept {
  if (!IsOpen(file)) return HFILE_ERROR;
  openHandles.reset(static_cast<std::size_t>(file));
  OpenHandle& state = StateOf(file);
  KeepSpare(state);
  state = OpenHandle{};
  --detail::MutableCounters().openFiles;
  // The descriptor is released even when close reports an error, so it is no longer a DOS handle.
  if (close(file) != 0 && errno != EINTR) return HFILE_ERROR;
  return 0;
}

}  // namespace win16
