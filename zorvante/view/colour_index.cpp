/*
 * Looks up one pixel's index straight from a file's bytes, without decoding the picture.
 * ColourIndexIn checks the header, works out where the pixel data starts, then either computes the
 * index's offset (uncompressed) or walks the packets up to the pixel (run-length). ReadSmallFile
 * loads bytes in the form that lookup takes.
 */
#include "colour_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace zorvante::view {
namespace {

constexpr std::size_t kHeaderBytes = 18;
constexpr std::uint8_t kMappedType = 1;
constexpr std::uint8_t kMappedRunLengthType = 9;
constexpr std::uint8_t kRunBit = 0x80;
constexpr std::uint8_t kCountBits = 0x7F;

std::uint16_t Index(const std::uint8_t* at, std::size_t bytes) {
  // Two-byte values are stored low byte first: 0x34, 0x12 reads as 0x1234.
  return bytes == 1 ? at[0] : static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

}  // namespace

std::optional<std::uint16_t> ColourIndexIn(std::span<const std::uint8_t> file, int column, int row) {
  if (file.size() < kHeaderBytes) return std::nullopt;
  const std::uint8_t type = file[2];
  const std::uint8_t depth = file[16];
  if (type != kMappedType && type != kMappedRunLengthType) return std::nullopt;
  if (depth != 8 && depth != 16) return std::nullopt;
  const int width = file[12] | (file[13] << 8);
  const int height = file[14] | (file[15] << 8);
  if (column < 0 || row < 0 || column >= width || row >= height) return std::nullopt;
  const std::size_t mapLength = file[5] | (file[6] << 8);
  // Entry sizes are given in bits and rounded up to whole bytes: 15 bits take 2, 24 take 3.
  const std::size_t entryBytes = (std::size_t{file[7]} + 7) / 8;
  const std::size_t mapBytes = file[1] != 0 ? mapLength * entryBytes : 0;
  // With file[0] zero and a map of 256 entries of 24 bits, the data starts at 18 + 0 + 768 = 786.
  const std::size_t start = kHeaderBytes + file[0] + mapBytes;
  const std::size_t indexBytes = depth / 8;
  const std::size_t pixel = std::size_t(row) * std::size_t(width) + std::size_t(column);
  if (type == kMappedType) {
    const std::size_t at = start + pixel * indexBytes;
    if (at + indexBytes > file.size()) return std::nullopt;
    return Index(file.data() + at, indexBytes);
  }
  // Packets: a count byte, then one index repeated (a run) or that many indices.
  std::size_t at = start;
  std::size_t passed = 0;
  while (at < file.size()) {
    const std::uint8_t packet = file[at++];
    // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x03 is 4 separate
    // indices.
    const std::size_t count = static_cast<std::size_t>(packet & kCountBits) + 1;
    if ((packet & kRunBit) != 0) {
      if (at + indexBytes > file.size()) return std::nullopt;
      // Earlier packets ended before the pixel, so this upper bound is enough. Pixels are counted
      // through the whole picture, so a packet may cross the end of a row.
      if (pixel < passed + count) return Index(file.data() + at, indexBytes);
      at += indexBytes;
    } else {
      if (pixel < passed + count) {
        const std::size_t here = at + (pixel - passed) * indexBytes;
        if (here + indexBytes > file.size()) return std::nullopt;
        return Index(file.data() + here, indexBytes);
      }
      // This may step past the end of the file; the loop then ends and nothing is returned.
      at += count * indexBytes;
    }
    passed += count;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::vector<std::uint8_t>> bytes;
  // The type and size are taken from the open descriptor, so they describe the file that is read
  // even if the path is replaced meanwhile.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= maxBytes) {
    bytes.emplace(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes->size()) {
      const ssize_t got = pread(fd, bytes->data() + filled, bytes->size() - filled, static_cast<off_t>(filled));
      if (got < 0 && errno == EINTR) continue;
      // A file that shrank after fstat ends the loop early, and the resize below drops the
      // unfilled tail.
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes->resize(filled);
  }
  close(fd);
  return bytes;
}

}  // namespace zorvante::view
