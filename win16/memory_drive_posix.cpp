/*
 * Keeps files in memory under DOS drive letters and finds them by DOS path. A drive must be mapped
 * before files can be added to it; each add copies the bytes into a sealed memory file whose
 * descriptor the drive table then owns. A lookup walks the path, folds the name to upper case and
 * hands back that descriptor's number or a DOS error code. The table at the centre is shared by
 * all of these functions, and dropping a drive closes its descriptors.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "state.h"
#include "win16/dos_path.h"
#include "win16/memory_drive.h"

namespace win16 {
namespace {

constexpr std::size_t kDriveCount = 26;
// A path without a drive letter is looked up on this drive.
constexpr char kDefaultDrive = 'C';
constexpr char kFirstFreeDrive = 'Z';
constexpr char kLastFreeDrive = 'D';

// A file held in memory is an anonymous memory file, sealed once written: the reads and seeks of
// a DOS handle work on it as on a regular file on disk, and nothing can write it.
constexpr unsigned int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// Sole owner of one descriptor. -1 means it owns none, which is what a moved-from object holds, so
// a descriptor is closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // The swap hands the old descriptor to other, whose destructor closes it. Replacing a file in
  // the map relies on this.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A memory drive's files by their names in upper case.
using MemoryFiles = std::map<std::string, Descriptor>;
// Indexed from A = 0 to Z = 25. An empty optional is a letter that is not mapped; an empty map is
// a mapped drive without files.
std::array<std::optional<MemoryFiles>, kDriveCount> memoryDrives;

std::optional<std::size_t> DriveIndex(char drive) {
  if (drive >= 'A' && drive <= 'Z') return static_cast<std::size_t>(drive - 'A');
  if (drive >= 'a' && drive <= 'z') return static_cast<std::size_t>(drive - 'a');
  return std::nullopt;
}

MemoryFiles* FilesOf(char drive) {
  const auto index = DriveIndex(drive);
  if (!index || !memoryDrives[*index]) return nullptr;
  return &*memoryDrives[*index];
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folds ASCII letters only, so other bytes stay as they are and the locale plays no part. Adding,
// removing and finding must all use it for their keys to match.
std::string Upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

// Refuses names that the path walk in FindMemoryFile would split or treat as a folder step.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxDosPath || name == "." || name == "..") return false;
  for (char c : name)
    if (IsSeparator(c) || c == ':' || c == '\0') return false;
  return true;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure, since trying again could loop for ever.
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

std::optional<Descriptor> HoldBytes(std::span<const std::uint8_t> bytes) {
  // Without MFD_ALLOW_SEALING the later F_ADD_SEALS would be refused. The seals come after the
  // bytes because F_SEAL_WRITE stops further writes.
  Descriptor file(memfd_create("dos-memory-file", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (file.get() < 0 || !WriteAll(file.get(), bytes) || fcntl(file.get(), F_ADD_SEALS, kSeals) != 0)
    return std::nullopt;
  return file;
}

}  // namespace

bool MapMemoryDrive(char drive) {
  const auto index = DriveIndex(drive);
  if (!index || memoryDrives[*index] || DriveDirectory(drive)) return false;
  memoryDrives[*index].emplace();
  return true;
}

bool IsMemoryDrive(char drive) { return FilesOf(drive) != nullptr; }

// Searches from Z down to D. The letter is not reserved: it stays free until MapMemoryDrive takes
// it.
std::optional<char> FreeDrive() {
  for (char letter = kFirstFreeDrive; letter >= kLastFreeDrive; --letter)
    if (!IsMemoryDrive(letter) && !DriveDirectory(letter)) return letter;
  return std::nullopt;
}

bool AddMemoryFile(char drive, std::string_view name, std::span<const std::uint8_t> bytes) {
  MemoryFiles* files = FilesOf(drive);
  if (files == nullptr || !IsPlainName(name)) return false;
  // The new bytes are held before the map is touched, so a failure leaves an existing file of that
  // name in place. Handles already open on a replaced file have duplicates of its descriptor and
  // go on reading the old bytes.
  auto held = HoldBytes(bytes);
  if (!held) return false;
  files->insert_or_assign(Upper(name), std::move(*held));
  return true;
}

bool RemoveMemoryFile(char drive, std::string_view name) {
  MemoryFiles* files = FilesOf(drive);
  return files != nullptr && files->erase(Upper(name)) == 1;
}

namespace detail {

void DropMemoryDrive(char drive) {
  if (const auto index = DriveIndex(drive)) memoryDrives[*index].reset();
}

void DropMemoryDrives() {
  for (auto& drive : memoryDrives) drive.reset();
}

// Returns nullopt when the drive is not a memory drive, so the caller can try the host's files.
// The descriptor in a result still belongs to the table: the caller duplicates it and must not
// close it.
std::optional<MemoryLookup> FindMemoryFile(std::string_view dosPath) {
  char drive = kDefaultDrive;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    drive = dosPath[0];
    dosPath.remove_prefix(2);
  }
  const MemoryFiles* files = FilesOf(drive);
  if (files == nullptr) return std::nullopt;

  std::vector<std::string_view> names;
  // For "Z:\A\..\b.txt" the pieces are "", "A", ".." and "b.txt". The empty one is skipped, ".."
  // takes "A" away again without checking that it exists, and "B.TXT" is looked up.
  for (std::size_t start = 0, end = 0; start <= dosPath.size(); start = end + 1) {
    end = start;
    while (end < dosPath.size() && !IsSeparator(dosPath[end])) ++end;
    const std::string_view name = dosPath.substr(start, end - start);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (names.empty()) return MemoryLookup{-1, kDosPathNotFound};
      names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  // The drive holds files and no folders: its root is the one folder on it.
  if (names.empty()) return MemoryLookup{-1, kDosAccessDenied};
  if (names.size() > 1) return MemoryLookup{-1, kDosPathNotFound};
  const auto found = files->find(Upper(names.front()));
  if (found == files->end()) return MemoryLookup{-1, kDosFileNotFound};
  return MemoryLookup{found->second.get(), 0};
}

}  // namespace detail
}  // namespace win16
