// Output files that never cost the user a file. An output is written under a temporary name in its
// target's folder, flushed to the disk and renamed over the target only when complete, so a
// failure, a signal or a second writer of the same name at the same time never leaves a file cut
// short or mixed under the target's name, and never touches what was there. Only a regular file (or
// nothing) is replaced, never a file that the run reads, and a failure removes only the temporary
// file. "-" is standard output, written as a stream that a stop signal ends even while its reader
// stalls. A file can be reserved by one process and filled by another (export's workers): the
// reserving process alone renames it, so that it decides the order in which files appear.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "signals.h"
#include "status.h"

namespace zorvante::cli {

inline constexpr std::string_view kStandardOutput = "-";

// The files a run reads, by identity (device and inode): a path that names one of them under any
// name, link or letter case is an input.
class InputFiles {
 public:
  // Adds the file at path; nothing when it cannot be looked at.
  void Add(const std::string& path);
  [[nodiscard]] bool Holds(dev_t device, ino_t inode) const;

 private:
  std::vector<std::pair<dev_t, ino_t>> files_;
};

class OutputFile {
 public:
  // Checks the target (a usage failure when it is an input, an output failure when it is not a
  // regular file or cannot be written) and creates the temporary file beside it.
  [[nodiscard]] static Result<OutputFile> Create(const std::string& target, const InputFiles& inputs = {});
  // The checks of Create alone, for a command to refuse before it does any work.
  [[nodiscard]] static MaybeFailure Check(const std::string& target, const InputFiles& inputs);
  // Create, for a file that another process fills: the target is checked and a temporary name
  // chosen and registered, but no file made; temporary() names it for Fill, and Commit renames it
  // over the target once the other process has filled and synced it. Not for standard output.
  [[nodiscard]] static Result<OutputFile> Reserve(const std::string& target, const InputFiles& inputs);
  // Makes the temporary file that Reserve named (never through a name that is there already), in
  // the process that fills it. Commit then flushes and syncs it without renaming; a failure
  // removes it.
  [[nodiscard]] static Result<OutputFile> Fill(const std::string& temporary, const std::string& target);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~OutputFile();

  // Appends bytes; false once a write has failed (the first failure is kept for Commit).
  bool Write(std::span<const std::uint8_t> bytes);
  bool Write(std::string_view text);
  // Moves the write position, as fseeko does (for containers that go back to fill in sizes); false
  // once it or a write has failed. Not for standard output.
  bool Seek(std::int64_t offset, int whence);
  [[nodiscard]] bool failed() const { return error_ != 0; }
  // Flushes, syncs and renames the temporary file over the target (or flushes standard output);
  // the failure says the target and why.
  [[nodiscard]] MaybeFailure Commit();
  // Gives the output up: the temporary file is removed, the target stays as it was.
  void Discard();

  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }
  bool toStandardOutput() const { return target_ == kStandardOutput; }

 private:
  OutputFile() = default;
  Failure WriteFailure(int error) const;
  void Buffer();
  // Gives the new file descriptor its permission bits and a buffered stream; closes it on failure.
  [[nodiscard]] MaybeFailure Attach(int fd, mode_t mode);

  std::string target_;     // as given
  std::string final_;      // the path renamed over: the target, or where its symbolic link leads
  std::string temporary_;  // empty for standard output, and once renamed or removed
  std::unique_ptr<TemporaryName> registration_;
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, alive until the stream is closed
  int error_ = 0;
  bool filling_ = false;  // made by Fill: Commit syncs, the rename is the reserving process's
};

}  // namespace zorvante::cli
