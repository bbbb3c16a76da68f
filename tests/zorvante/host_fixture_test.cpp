/*
 * Tests the test fixture that the other host tests stand on. It follows a file from WriteFile
 * through the mapped drive D: to the host's open service, checks that directory and mapping end
 * with the TestHost object, and provokes the ways in which opens and closes can fail to match so
 * that FilesBalanced has to notice them. A last, parameterised test checks that the memory mode
 * asked for is the one in force.
 */
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/imports.h"
#include "win16/dos_path.h"
#include "win16/win16.h"

namespace {

using kerva_test::TestHost;

TEST(HostFixture, FilesWrittenBelowTheDriveAreOpenedThroughTheHost) {
  TestHost env;
  const std::vector<std::uint8_t> bytes = {7, 6, 5};
  const std::filesystem::path written = env.WriteFile("SEQ\\shot01.tga", bytes);
  // The path may be written with backslashes or with slashes; both name the same file below the
  // directory, and DosPath turns either into the form the host is given.
  EXPECT_EQ(written, env.directory() / "SEQ" / "shot01.tga");
  EXPECT_EQ(TestHost::DosPath("SEQ/shot01.tga"), "D:\\SEQ\\shot01.tga");
  EXPECT_EQ(win16::DriveDirectory('D'), env.directory().string());

  const std::uint16_t fileRef = env.AddSequence("SEQ/shot01.tga");
  EXPECT_EQ(env.host().FileRecord(fileRef)->fileType, host::kTypeSequence);
  // Opened by file reference, so the path kept in the file record has to lead back to the file
  // just written.
  const std::int16_t file = host::HostOpenFile(fileRef);
  ASSERT_GE(file, 0);
  std::uint8_t read[3] = {};
  EXPECT_EQ(win16::_lread(file, read, sizeof read), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(read, read + 3), bytes);
  host::HostCloseFile(fileRef);
  EXPECT_TRUE(env.FilesBalanced());
}

TEST(HostFixture, TheTemporaryDirectoryGoesWithTheFixture) {
  // Declared outside the inner scope, since it is used after TestHost has been destroyed.
  std::filesystem::path directory;
  {
    TestHost env;
    directory = env.directory();
    const std::uint8_t byte = 1;
    env.WriteFile("A.TGA", {&byte, 1});
    EXPECT_TRUE(std::filesystem::exists(directory / "A.TGA"));
  }
  EXPECT_FALSE(std::filesystem::exists(directory));
  EXPECT_EQ(win16::DriveDirectory('D'), std::nullopt);
}

// kNone is the control: one open and one close must count as balanced, and each of the other cases
// must not. A new TestHost per case keeps one imbalance from reaching the next.
TEST(HostFixture, FilesBalancedFindsEachKindOfImbalance) {
  enum class Fault { kNone, kOpenNotClosed, kCloseWithoutOpen, kCloseAfterFailedOpen, kHandleCountMoved, kOwnFileOpen };
  const Fault faults[] = {Fault::kNone,
                          Fault::kOpenNotClosed,
                          Fault::kCloseWithoutOpen,
                          Fault::kCloseAfterFailedOpen,
                          Fault::kHandleCountMoved,
                          Fault::kOwnFileOpen};
  for (Fault fault : faults) {
    SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault));
    TestHost env;
    const std::uint8_t byte = 1;
    env.WriteFile("A.TGA", {&byte, 1});
    const std::uint16_t fileRef = env.AddStill("A.TGA");
    // Stays HFILE_ERROR except in the case that opens a file directly, so the close at the end of
    // the loop has nothing to do elsewhere.
    win16::HFILE own = win16::HFILE_ERROR;
    switch (fault) {
      case Fault::kNone:
        host::HostOpenFile(fileRef);
        host::HostCloseFile(fileRef);
        break;
      case Fault::kOpenNotClosed:
        host::HostOpenFile(fileRef);
        break;
      case Fault::kCloseWithoutOpen:
        host::HostCloseFile(fileRef);
        break;
      case Fault::kCloseAfterFailedOpen:
        // Position 0 is the next open. That open gives no file, so the close after it is one too
        // many, though the two calls look paired.
        env.host().FailOpenAt(0);
        host::HostOpenFile(fileRef);
        host::HostCloseFile(fileRef);
        break;
      case Fault::kHandleCountMoved:
        // No file is opened or closed here; the changed count in the globals has to be enough.
        env.globals().freeFileHandles -= 1;
        break;
      // Opened past the host's service, so the host's own record of opens and closes does not show
      // it, and FilesBalanced has to find it another way.
      case Fault::kOwnFileOpen: {
        win16::OFSTRUCT record{};
        own = win16::OpenFile(TestHost::DosPath("A.TGA").c_str(), &record, win16::OF_READ);
        EXPECT_GE(own, 0);
        break;
      }
    }
    EXPECT_EQ(static_cast<bool>(env.FilesBalanced()), fault == Fault::kNone);
    // Closed after the check, so that the handle does not stay open into the next case.
    if (own >= 0) win16::_lclose(own);
  }
}

// A suite name of its own for the instantiation below.
class FixtureModes : public kerva_test::MovingHostTest {};

// Besides the mode, this checks that the services work on the fixture's own host: the current host
// and the globals they give are the very objects the fixture holds.
TEST_P(FixtureModes, TheHostRunsInTheModeAsked) {
  EXPECT_EQ(memory().moving(), GetParam());
  EXPECT_EQ(zorvante::Host::Current(), &host());
  EXPECT_EQ(host::HostGetGlobals(), &globals());
}

INSTANTIATE_TEST_SUITE_P(Memory, FixtureModes, ::testing::Bool(), kerva_test::MovingName);

}  // namespace
