// A file the host reads itself: opened without blocking (a FIFO or device would stall the open or
// the reads) and kept only when it is a regular file, as the plug-in's opens are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace zorvante {

class RegularFile {
 public:
  // nullopt when the path cannot be opened or names no regular file.
  [[nodiscard]] static std::optional<RegularFile> Open(const std::filesystem::path& path);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size when the file was opened.
  std::uint64_t size() const { return size_; }
  // Fills into from offset on; gives how many bytes it filled (fewer at the end, or on a failure).
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
  // The first bytes of the file, at most limit of them.
  [[nodiscard]] std::vector<std::uint8_t> ReadFirst(std::uint64_t limit) const;

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace zorvante
