#include "output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "streams.h"

namespace zorvante::cli {
namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;
constexpr std::size_t kLongestTemporaryStem = 200;  // a file name holds at most 255 bytes
constexpr std::size_t kStreamBuffer = 64 * 1024;
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// The permission bits a file made now gets from the process's file mode creation mask.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return kNewFileMode & ~mask;
  }();
  return mode;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// .NAME.XXXXXX beside the file.
std::string TemporaryPattern(const std::string& path) {
  return FolderOf(path) + "/." + NameOf(path).substr(0, kLongestTemporaryStem) + std::string(kTemporarySuffix);
}

// The X's at the end of a pattern replaced as mkostemp would, without making the file.
void RandomName(std::string& pattern) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t counter = 0;
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
    bits = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15u ^ ++counter;
  for (std::size_t i = pattern.size() - (kTemporarySuffix.size() - 1); i < pattern.size(); ++i) {
    pattern[i] = kLetters[bits % kLetters.size()];
    bits /= kLetters.size();
  }
}

struct Target {
  std::string path;  // where the file is renamed to
  bool exists = false;
  mode_t mode = 0;
};

// What the target is; a failure when it is anything the program must not replace.
Result<Target> Inspect(const std::string& given, const InputFiles& inputs) {
  if (given.empty()) return Failure{Exit::kUsage, "an output path is empty"};
  Target target{given};
  struct stat link {};
  if (lstat(given.c_str(), &link) != 0) {
    if (errno == ENOENT) return target;
    return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", given, std::strerror(errno))};
  }
  if (S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(given.c_str(), resolved) == nullptr)
      return Failure{Exit::kOutput, fmt::format("{}: a symbolic link that leads nowhere: {} (not replaced)", given,
                                                std::strerror(errno))};
    target.path = resolved;
  }
  struct stat info {};
  if (stat(target.path.c_str(), &info) != 0)
    return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", given, std::strerror(errno))};
  if (!S_ISREG(info.st_mode))
    return Failure{Exit::kOutput, fmt::format("{}: {}; only a regular file is replaced", given,
                                              S_ISDIR(info.st_mode) ? "a folder" : "not a regular file")};
  if (inputs.Holds(info.st_dev, info.st_ino))
    return Failure{Exit::kUsage,
                   fmt::format("{}: this is a file the command reads; write the output elsewhere", given)};
  if (access(target.path.c_str(), W_OK) != 0)
    return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", given, std::strerror(errno))};
  target.exists = true;
  target.mode = info.st_mode & kPermissionBits;
  return target;
}

}  // namespace

void InputFiles::Add(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) files_.emplace_back(info.st_dev, info.st_ino);
}

bool InputFiles::Holds(dev_t device, ino_t inode) const {
  return std::find(files_.begin(), files_.end(), std::pair{device, inode}) != files_.end();
}

// Standard output redirected into a file that the run reads (`> input` or `>> input`): writing the
// picture there would change an input.
MaybeFailure CheckStandardOutput(const InputFiles& inputs) {
  // Picture bytes would garble the terminal, and nobody can read them there.
  if (isatty(STDOUT_FILENO) == 1)
    return Failure{Exit::kUsage,
                   "--out -: standard output is a terminal, and pictures are not written to one: redirect it to a "
                   "file (> out.png) or a program (| ffmpeg -i - ...), or give --out FILE"};
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode) && inputs.Holds(info.st_dev, info.st_ino))
    return Failure{Exit::kUsage, "standard output is a file the command reads; send it elsewhere"};
  return std::nullopt;
}

MaybeFailure OutputFile::Check(const std::string& target, const InputFiles& inputs) {
  if (target == kStandardOutput) return CheckStandardOutput(inputs);
  const auto inspected = Inspect(target, inputs);
  if (!inspected) return inspected.failure();
  return std::nullopt;
}

Result<OutputFile> OutputFile::Create(const std::string& target, const InputFiles& inputs) {
  OutputFile file;
  file.target_ = target;
  if (target == kStandardOutput) {
    if (auto failure = CheckStandardOutput(inputs)) return *failure;
    return file;
  }
  const auto inspected = Inspect(target, inputs);
  if (!inspected) return inspected.failure();
  file.final_ = inspected->path;

  std::string pattern = TemporaryPattern(file.final_);
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", target, std::strerror(errno))};
  file.temporary_ = pattern;
  file.registration_ = std::make_unique<TemporaryName>(pattern);
  if (auto failure = file.Attach(fd, inspected->exists ? inspected->mode : NewFileMode())) return *failure;
  return file;
}

MaybeFailure OutputFile::Attach(int fd, mode_t mode) {
  if (fchmod(fd, mode) != 0 || (stream_ = fdopen(fd, "wb")) == nullptr) {
    const int error = errno;
    close(fd);
    return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", target_, std::strerror(error))};
  }
  Buffer();
  return std::nullopt;
}

Result<OutputFile> OutputFile::Reserve(const std::string& target, const InputFiles& inputs) {
  if (target == kStandardOutput) return Failure{Exit::kUsage, "standard output cannot be reserved"};
  const auto inspected = Inspect(target, inputs);
  if (!inspected) return inspected.failure();
  OutputFile file;
  file.target_ = target;
  file.final_ = inspected->path;
  file.temporary_ = TemporaryPattern(file.final_);
  RandomName(file.temporary_);
  file.registration_ = std::make_unique<TemporaryName>(file.temporary_);
  return file;
}

Result<OutputFile> OutputFile::Fill(const std::string& temporary, const std::string& target) {
  const auto inspected = Inspect(target, {});
  if (!inspected) return inspected.failure();
  OutputFile file;
  file.target_ = target;
  file.filling_ = true;
  // A name that is there already is never written through: it is not this run's.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{Exit::kOutput, fmt::format("{}: cannot write: {}", target, std::strerror(errno))};
  file.temporary_ = temporary;
  file.registration_ = std::make_unique<TemporaryName>(temporary);
  if (auto failure = file.Attach(fd, inspected->exists ? inspected->mode : NewFileMode())) return *failure;
  return file;
}

void OutputFile::Buffer() {
  // The C library takes the size only with a buffer of the caller's: without one it buffers a disk
  // block (4 KB), which is a system call every 4 KB of a picture.
  buffer_ = std::make_unique<char[]>(kStreamBuffer);
  static_cast<void>(std::setvbuf(stream_, buffer_.get(), _IOFBF, kStreamBuffer));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      final_(std::move(other.final_)),
      temporary_(std::exchange(other.temporary_, {})),
      registration_(std::move(other.registration_)),
      stream_(std::exchange(other.stream_, nullptr)),
      buffer_(std::move(other.buffer_)),
      error_(other.error_),
      filling_(other.filling_) {}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (error_ != 0) return false;
  if (toStandardOutput()) {
    error_ = WriteOutBytes(bytes);
    return error_ == 0;
  }
  if (stream_ == nullptr) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool OutputFile::Write(std::string_view text) {
  return Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool OutputFile::Seek(std::int64_t offset, int whence) {
  if (error_ != 0 || stream_ == nullptr) return false;
  if (toStandardOutput()) {
    error_ = ESPIPE;
    return false;
  }
  if (fseeko(stream_, static_cast<off_t>(offset), whence) != 0) {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

Failure OutputFile::WriteFailure(int error) const {
  if (StopRequested()) return StopFailure(toStandardOutput() ? "standard output" : target_);
  if (toStandardOutput())
    return {Exit::kOutput, fmt::format("standard output: cannot write the picture: {}", std::strerror(error))};
  return {Exit::kOutput, fmt::format("{}: cannot write: {}", target_, std::strerror(error))};
}

MaybeFailure OutputFile::Commit() {
  if (toStandardOutput()) {
    if (error_ == 0) return std::nullopt;
    if (!StopRequested()) StandardOutputFailureReported();
    return WriteFailure(error_);
  }
  if (temporary_.empty()) return WriteFailure(EBADF);
  if (stream_ == nullptr) {
    // Reserved: filled and synced by another process.
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
      const Failure failure = WriteFailure(errno);
      Discard();
      return failure;
    }
    temporary_.clear();
    registration_.reset();
    return std::nullopt;
  }
  if (error_ == 0 && std::fflush(stream_) != 0) error_ = errno != 0 ? errno : EIO;
  // The bytes are on the disk before the name is, so a crash leaves the old file or the whole new
  // one. The folder is not synced: a rename lost in a crash leaves the old file, which is as safe,
  // and a second sync for every file would double the cost of an export of many small frames.
  if (error_ == 0 && fsync(fileno(stream_)) != 0) error_ = errno;
  if (std::fclose(std::exchange(stream_, nullptr)) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
  if (error_ == 0 && !filling_ && std::rename(temporary_.c_str(), final_.c_str()) != 0) error_ = errno;
  if (error_ != 0) {
    const Failure failure = WriteFailure(error_);
    Discard();
    return failure;
  }
  temporary_.clear();
  registration_.reset();
  return std::nullopt;
}

void OutputFile::Discard() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  registration_.reset();
}

}  // namespace zorvante::cli
