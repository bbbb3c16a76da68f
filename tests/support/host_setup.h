// One stand-in host set up as the plug-in meets it, for the tests and the fuzz road alike: the
// host's services bound to the plug-in's imports, its file type table built, the win16 fault plan
// cleared, and a drive mapped to a folder. It keeps what the files and handles stood at when it
// was made, against which the callers check that nothing was left open. No test framework here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "zorvante/host.h"

namespace kerva_test {

class HostSetUp {
 public:
  // xref: the bytes of an "XREF" resource; drive: the letter mapped to folder.
  HostSetUp(const zorvante::HostOptions& options, std::span<const std::uint8_t> xref, char drive,
            const std::filesystem::path& folder);
  // The host goes first, then the drive is unmapped and the fault plan cleared.
  ~HostSetUp();
  HostSetUp(const HostSetUp&) = delete;
  HostSetUp& operator=(const HostSetUp&) = delete;

  zorvante::Host& host() { return *host_; }
  const zorvante::Host& host() const { return *host_; }
  // What went wrong in the set-up; empty when nothing did.
  const std::string& problem() const { return problem_; }
  std::int16_t startFreeFileHandles() const { return startFreeFileHandles_; }
  std::int32_t startOpenFiles() const { return startOpenFiles_; }

 private:
  std::unique_ptr<zorvante::Host> host_;
  char drive_;
  std::string problem_;
  std::int16_t startFreeFileHandles_ = 0;
  std::int32_t startOpenFiles_ = 0;
};

}  // namespace kerva_test
