/*
 * Gives each test its own host over a fresh temporary directory and checks at the end that the
 * test closed what it opened. HostTest::SetUp makes a TestHost, whose HostSetUp maps the directory
 * as the fixture drive. WriteFile then takes a relative name to a host path, and AddFile takes the
 * same name to a DOS path. TearDown runs FilesBalanced while the TestHost still exists, because
 * the call log is read from its host.
 */
#include "host_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "host/imports.h"
#include "host/services.h"
#include "win16/dos_path.h"
#include "win16/faults.h"
#include "win16/module.h"

namespace kerva_test {
namespace {

// mkdtemp replaces the X's in pattern itself. On failure the empty path makes HostSetUp report a
// problem and the destructor skip the removal.
std::filesystem::path MakeTempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kerva-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string WithSlashes(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

}  // namespace

TestHost::TestHost(const zorvante::HostOptions& options)
    : directory_(MakeTempDirectory()),
      setUp_(std::make_unique<HostSetUp>(options, kXrefBytes, kFixtureDrive, directory_)) {
  if (!setUp_->problem().empty()) ADD_FAILURE() << setUp_->problem();
}

TestHost::~TestHost() {
  // Reset by hand so the host and the drive mapping are gone before their directory is deleted.
  setUp_.reset();
  if (!directory_.empty()) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
  }
}

std::filesystem::path TestHost::WriteFile(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path path = directory_ / WithSlashes(name);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes, so the check below also catches a write that fails only then.
  out.close();
  if (!out) ADD_FAILURE() << "writing " << path;
  return path;
}

// For example, "a/b.tga" gives "D:\a\b.tga".
std::string TestHost::DosPath(std::string_view name) {
  std::string path{kFixtureDrive, ':', '\\'};
  for (char c : name) path += c == '/' ? '\\' : c;
  return path;
}

std::uint16_t TestHost::AddFile(std::string_view name, std::uint32_t fileType) {
  return setUp_->host().AddFile(DosPath(name), fileType);
}

::testing::AssertionResult TestHost::FilesBalanced() const {
  std::map<std::int64_t, int> open;
  const auto& calls = setUp_->host().calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const zorvante::ServiceCall& call = calls[i];
    if (call.args.empty()) continue;
    const std::int64_t fileRef = call.args[0];
    if (call.service == host::Service::kHostOpenFile && call.result >= 0) {
      ++open[fileRef];
    } else if (call.service == host::Service::kHostCloseFile) {
      // A failed open is never counted, so closing its fileRef is reported here. Opens of one
      // fileRef may nest: two opens and one close leave 1, which the loop below reports.
      if (open[fileRef] == 0)
        return ::testing::AssertionFailure()
               << "service call " << i << ": HostCloseFile(" << fileRef << ") without an open file";
      --open[fileRef];
    }
  }
  for (const auto& [fileRef, count] : open)
    if (count != 0)
      return ::testing::AssertionFailure() << "HostOpenFile(" << fileRef << ") not closed (" << count << " open)";
  if (setUp_->host().openFiles() != 0)
    return ::testing::AssertionFailure() << setUp_->host().openFiles() << " host-opened files still open";
  if (setUp_->host().globals().freeFileHandles != setUp_->startFreeFileHandles())
    return ::testing::AssertionFailure() << "freeFileHandles is " << setUp_->host().globals().freeFileHandles
                                         << ", was " << setUp_->startFreeFileHandles();
  // Compared with the count at set-up, not with zero.
  if (win16::faults::Get().openFiles != setUp_->startOpenFiles())
    return ::testing::AssertionFailure() << win16::faults::Get().openFiles - setUp_->startOpenFiles()
                                         << " DOS file handles left open";
  return ::testing::AssertionSuccess();
}

void HostTest::SetUp() { env_ = std::make_unique<TestHost>(Options()); }

void HostTest::TearDown() {
  if (checkFiles_ && env_ != nullptr) {
    EXPECT_TRUE(env_->FilesBalanced());
  }
  env_.reset();
}

std::string MovingName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Moving" : "Fixed"; }

}  // namespace kerva_test
