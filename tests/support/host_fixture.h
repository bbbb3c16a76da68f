// A stand-in host for tests of plug-in code linked into the test binary: the host, its services
// bound to the plug-in's imports, the plug-in's file types, and a temporary directory mapped as
// drive D: for fixture files.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/records.h"
#include "host_setup.h"
#include "zorvante/host.h"

namespace kerva_test {

// The plug-in's "XREF" resource: 'TGA ' (flags 0xE010) and 'NTGA' (flags 0xE01A).
inline constexpr std::array<std::uint8_t, 32> kXrefBytes = {
    0x00, 0x00, 0x01, 0x00, 0x20, 0x41, 0x47, 0x54, 0x20, 0x41, 0x47, 0x54, 0x54, 0x43, 0x49, 0x50,
    0x10, 0xE0, 0x41, 0x47, 0x54, 0x4E, 0x41, 0x47, 0x54, 0x4E, 0x53, 0x43, 0x49, 0x50, 0x1A, 0xE0,
};

inline constexpr char kFixtureDrive = 'D';

// Owns one Host for its lifetime. Creating it binds host::ImportTable() to the host's exports,
// builds the file type table from kXrefBytes, clears the win16 fault plan and maps a fresh
// temporary directory as drive D:. Destroying it removes the directory, unmaps the drive and
// clears the fault plan again. Only one Host may exist at a time, so a test holds one TestHost.
class TestHost {
 public:
  explicit TestHost(const zorvante::HostOptions& options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  zorvante::Host& host() { return setUp_->host(); }
  zorvante::Memory& memory() { return host().memory(); }
  host::HostGlobals& globals() { return host().globals(); }
  const std::filesystem::path& directory() const { return directory_; }

  // Writes a file below the temporary directory (name relative, '/' or '\' between folders;
  // folders are created) and gives its host path.
  std::filesystem::path WriteFile(std::string_view name, std::span<const std::uint8_t> bytes);
  // The DOS path of a name below the temporary directory: "D:\" then the name with backslashes.
  static std::string DosPath(std::string_view name);

  // A file record for a name below the temporary directory (the file need not exist).
  std::uint16_t AddFile(std::string_view name, std::uint32_t fileType);
  std::uint16_t AddStill(std::string_view name) { return AddFile(name, host::kTypeStill); }
  std::uint16_t AddSequence(std::string_view name) { return AddFile(name, host::kTypeSequence); }

  // Every successful HostOpenFile in the call log was followed by exactly one HostCloseFile for
  // its fileRef (and no HostCloseFile came without one), no host-opened file is still open,
  // freeFileHandles is back to its starting value and no DOS file handle is left open.
  ::testing::AssertionResult FilesBalanced() const;

 private:
  std::filesystem::path directory_;
  std::unique_ptr<HostSetUp> setUp_;
};

// A test fixture around TestHost. TearDown checks FilesBalanced() unless the test opted out.
class HostTest : public ::testing::Test {
 protected:
  virtual zorvante::HostOptions Options() const { return {}; }
  void SetUp() override;
  void TearDown() override;

  TestHost& env() { return *env_; }
  zorvante::Host& host() { return env_->host(); }
  zorvante::Memory& memory() { return env_->memory(); }
  host::HostGlobals& globals() { return env_->globals(); }

  std::filesystem::path WriteFile(std::string_view name, std::span<const std::uint8_t> bytes) {
    return env_->WriteFile(name, bytes);
  }
  std::uint16_t AddStill(std::string_view name) { return env_->AddStill(name); }
  std::uint16_t AddSequence(std::string_view name) { return env_->AddSequence(name); }
  std::uint16_t AddFile(std::string_view name, std::uint32_t fileType) { return env_->AddFile(name, fileType); }

  // For tests that leave files open on purpose.
  void SkipFileBalanceCheck() { checkFiles_ = false; }

 private:
  std::unique_ptr<TestHost> env_;
  bool checkFiles_ = true;
};

// HostTest run with the memory manager's moving mode off (false) and on (true):
//   INSTANTIATE_TEST_SUITE_P(Memory, MyTest, ::testing::Bool(), kerva_test::MovingName);
class MovingHostTest : public HostTest, public ::testing::WithParamInterface<bool> {
 protected:
  zorvante::HostOptions Options() const override {
    zorvante::HostOptions options = HostTest::Options();
    options.moving = GetParam();
    return options;
  }
};

std::string MovingName(const ::testing::TestParamInfo<bool>& info);

}  // namespace kerva_test
