/*
 * Opens a regular file for reading by position; the descriptor has one owner at a time, handed on
 * by moves and closed by the destructor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "zorvante/regular_file.h"

namespace zorvante {

std::optional<RegularFile> RegularFile::Open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check then
  // turns away whatever is not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  return RegularFile(fd, static_cast<std::uint64_t>(info.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

// The swap leaves the old descriptor with other, whose destructor closes it.
RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(size_, other.size_);
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

std::size_t RegularFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = pread(fd_, into.data() + filled, into.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

std::vector<std::uint8_t> RegularFile::ReadFirst(std::uint64_t limit) const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(size_, limit)));
  // A file that has shrunk since Open gives fewer bytes than its stored size, so the vector is cut
  // to what was read.
  bytes.resize(ReadAt(0, bytes));
  return bytes;
}

}  // namespace zorvante
