// A drive of the host's own whose files it holds in memory: bytes the host prepared or read itself,
// which the plug-in then opens, reads and seeks as any file. Nothing of it is written anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvante {

class HostDrive {
 public:
  // Reserves the first drive from Z: down that is mapped to nothing; nullopt when none is free.
  [[nodiscard]] static std::optional<HostDrive> Reserve();
  HostDrive(HostDrive&& other) noexcept;
  HostDrive& operator=(HostDrive&&) = delete;
  HostDrive(const HostDrive&) = delete;
  HostDrive& operator=(const HostDrive&) = delete;
  // Unmaps the drive; its files go with it.
  ~HostDrive();

  char letter() const { return letter_; }
  // Holds a copy of bytes as the file name (one plain name, such as "ALPHA.TGA"); gives its DOS
  // path ("Z:\ALPHA.TGA"), or nullopt when the bytes cannot be held.
  [[nodiscard]] std::optional<std::string> Add(std::string_view name, std::span<const std::uint8_t> bytes);
  bool Remove(std::string_view name);

 private:
  explicit HostDrive(char letter) : letter_(letter) {}
  char letter_ = 0;
};

}  // namespace zorvante
