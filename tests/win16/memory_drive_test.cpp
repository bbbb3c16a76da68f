/*
 * Exercises a drive whose files live in memory through the ordinary Win16 file calls: OpenFile,
 * _lread, _llseek, _lwrite and _lclose. Each test starts with drive M: holding one patterned file,
 * opens it by DOS path and compares what comes back with the same pattern. The drive table and the
 * fault counters are shared by the whole process, so the fixture resets the drives on both sides
 * of a test, and two tests also check that the count of open files returns to zero.
 */
#include "win16/memory_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "win16/dos_path.h"
#include "win16/faults.h"
#include "win16/win16.h"

namespace {

using namespace win16;
using win16_test::Pattern;
using win16_test::TempDir;

// ReadAll needs three reads that deliver data, of 32767, 32767 and 4466 bytes, and a fourth that
// returns 0 and ends its loop.
constexpr std::size_t kFileBytes = 70'000;  // more than two of the 32767-byte pieces of a large read

class MemoryDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDrives();
    faults::Clear();
    ASSERT_TRUE(MapMemoryDrive('M'));
    ASSERT_TRUE(AddMemoryFile('M', "Shot01.tga", Pattern(kFileBytes)));
  }
  void TearDown() override { ResetDrives(); }

  // Every open reports into the same record, so a test must check nErrCode before it opens the
  // next file.
  HFILE Open(const std::string& path, UINT style) { return OpenFile(path.c_str(), &record, style); }

  // Reads from the handle's current position, not from the start, and leaves the handle at the end
  // of the file.
  std::vector<std::uint8_t> ReadAll(HFILE file) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> piece(32767);
    for (UINT got = 0; (got = _lread(file, piece.data(), static_cast<UINT>(piece.size()))) > 0;) {
      // The error value -1 is a large number as a UINT and passes the loop's test for more than 0.
      // Without this check the insert would run far beyond the end of piece. After an error the
      // caller gets the bytes read so far.
      if (got == static_cast<UINT>(-1)) break;
      bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    }
    return bytes;
  }

  OFSTRUCT record{};
};

TEST_F(MemoryDriveTest, FilesReadAndSeekAsFilesOnDisk) {
  // Letter case is ignored in drive and name, and a path without a leading backslash still finds
  // the file. In the last path no folder x exists; the ".." cancels it before anything is looked
  // up.
  for (const char* path : {"M:\\Shot01.tga", "m:\\SHOT01.TGA", "M:shot01.tga", "M:\\.\\x\\..\\shot01.tga"}) {
    SCOPED_TRACE(path);
    const HFILE file = Open(path, OF_READ | OF_SHARE_DENY_NONE);
    ASSERT_GE(file, 0);
    EXPECT_EQ(record.nErrCode, 0);
    EXPECT_EQ(ReadAll(file), Pattern(kFileBytes));
    EXPECT_EQ(_llseek(file, 0, kSeekEnd), static_cast<LONG>(kFileBytes));
    // This moves to 69990, so a request for 20 bytes can deliver just 10.
    ASSERT_EQ(_llseek(file, -10, kSeekEnd), static_cast<LONG>(kFileBytes - 10));
    std::vector<std::uint8_t> tail(20, 0xEE);
    EXPECT_EQ(_lread(file, tail.data(), 20), 10u) << "a read past the end comes short";
    const std::vector<std::uint8_t> whole = Pattern(kFileBytes);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10, whole.end() - 10));
    EXPECT_EQ(_lclose(file), 0);
  }
  EXPECT_EQ(faults::Get().openFiles, 0);
}

TEST_F(MemoryDriveTest, TwoHandlesKeepTheirOwnPositions) {
  const HFILE a = Open("M:\\SHOT01.TGA", OF_READ);
  const HFILE b = Open("M:\\SHOT01.TGA", OF_READ);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(_llseek(a, 1000, kSeekSet), 1000);
  std::uint8_t fromA = 0;
  std::uint8_t fromB = 0;
  EXPECT_EQ(_lread(a, &fromA, 1), 1u);
  EXPECT_EQ(_lread(b, &fromB, 1), 1u);
  // Comparing with a shorter pattern works because a byte of Pattern depends on its index and not
  // on the length asked for.
  EXPECT_EQ(fromA, Pattern(1001)[1000]);
  EXPECT_EQ(fromB, 0);
  EXPECT_EQ(_lclose(a), 0);
  EXPECT_EQ(_lclose(b), 0);
}

// The drive is read-only and holds files only: a write of any kind is refused before the name is
// looked up, and a name is never made.
TEST_F(MemoryDriveTest, OpensOtherThanReadsAreRefused) {
  struct Refused {
    const char* path;
    UINT style;
    WORD error;
  };
  // The expected codes tell the refusals apart. Creating NEW.TGA reports write protection, not a
  // missing file. Access mode 3 is invalid in itself. A missing folder, a file used as a folder
  // and a ".." above the root all give path not found, while the root itself gives access denied.
  const Refused cases[] = {
      {"M:\\SHOT01.TGA", OF_WRITE, kDosWriteProtected},   {"M:\\SHOT01.TGA", OF_READWRITE, kDosWriteProtected},
      {"M:\\SHOT01.TGA", OF_CREATE, kDosWriteProtected},  {"M:\\SHOT01.TGA", OF_DELETE, kDosWriteProtected},
      {"M:\\NEW.TGA", OF_CREATE, kDosWriteProtected},     {"M:\\SHOT01.TGA", 3, kDosInvalidAccess},
      {"M:\\SHOT02.TGA", OF_READ, kDosFileNotFound},      {"M:\\SHOT02.TGA", OF_EXIST, kDosFileNotFound},
      {"M:\\SUB\\SHOT01.TGA", OF_READ, kDosPathNotFound}, {"M:\\SHOT01.TGA\\X", OF_READ, kDosPathNotFound},
      {"M:\\..\\SHOT01.TGA", OF_READ, kDosPathNotFound},  {"M:\\", OF_READ, kDosAccessDenied},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " style " + std::to_string(c.style));
    EXPECT_EQ(Open(c.path, c.style), HFILE_ERROR);
    EXPECT_EQ(record.nErrCode, c.error);
  }
  // OF_EXIST answers with a positive value but leaves no handle open, so there is nothing to close
  // and the count on the next line stays 0.
  EXPECT_GT(Open("M:\\SHOT01.TGA", OF_EXIST), 0);
  EXPECT_EQ(faults::Get().openFiles, 0);

  const HFILE file = Open("M:\\SHOT01.TGA", OF_READ);
  ASSERT_GE(file, 0);
  const std::uint8_t byte = 0xAA;
  EXPECT_EQ(_lwrite(file, &byte, 1), static_cast<UINT>(-1)) << "a handle of the drive cannot write";
  ASSERT_EQ(_llseek(file, 0, kSeekSet), 0);
  EXPECT_EQ(ReadAll(file), Pattern(kFileBytes));
  EXPECT_EQ(_lclose(file), 0);
}

TEST_F(MemoryDriveTest, ReplacedOrRemovedFilesStayReadableThroughOpenHandles) {
  const HFILE old = Open("M:\\SHOT01.TGA", OF_READ);
  ASSERT_GE(old, 0);
  const std::vector<std::uint8_t> replacement = {9, 8, 7};
  // Adding a name that exists, in whatever letter case, replaces the file for later opens; the
  // handle in old keeps the earlier contents.
  ASSERT_TRUE(AddMemoryFile('M', "SHOT01.TGA", replacement));
  const HFILE fresh = Open("M:\\shot01.tga", OF_READ);
  ASSERT_GE(fresh, 0);
  EXPECT_EQ(ReadAll(fresh), replacement);
  // Removal succeeds although fresh is still open on the file. The second call finds no such name
  // and returns false.
  EXPECT_TRUE(RemoveMemoryFile('M', "shot01.TGA"));
  EXPECT_FALSE(RemoveMemoryFile('M', "shot01.TGA"));
  EXPECT_EQ(Open("M:\\SHOT01.TGA", OF_READ), HFILE_ERROR);
  EXPECT_EQ(record.nErrCode, kDosFileNotFound);
  // Read only now, after the replacement and the removal, to show that the open handle alone keeps
  // all 70000 bytes alive.
  EXPECT_EQ(ReadAll(old), Pattern(kFileBytes));
  EXPECT_EQ(_lclose(old), 0);
  EXPECT_EQ(_lclose(fresh), 0);
}

TEST_F(MemoryDriveTest, EmptyFilesAndBadNames) {
  // An empty file is valid: it opens, its first read returns 0 and its end is at position 0.
  ASSERT_TRUE(AddMemoryFile('M', "EMPTY", {}));
  const HFILE empty = Open("M:\\EMPTY", OF_READ);
  ASSERT_GE(empty, 0);
  EXPECT_TRUE(ReadAll(empty).empty());
  EXPECT_EQ(_llseek(empty, 0, kSeekEnd), 0);
  EXPECT_EQ(_lclose(empty), 0);

  const std::vector<std::uint8_t> bytes = {1};
  // A name must be a single plain component, so separators, a drive prefix, dot names and an
  // overlong name are refused. The length 3 matters: without it the string would stop at the NUL
  // and become the acceptable name "A".
  const std::string names[] = {"", ".", "..", "A\\B", "A/B", "C:X", std::string("A\0B", 3), std::string(260, 'N')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(AddMemoryFile('M', name, bytes));
  }
  EXPECT_FALSE(AddMemoryFile('N', "X.TGA", bytes)) << "N: is no memory drive";
}

// A drive holds a folder or memory, never both; a memory drive has no host path, and unmapping it
// drops its files.
TEST_F(MemoryDriveTest, DrivesAreOneKindAtATime) {
  TempDir dir;
  EXPECT_FALSE(MapDrive('M', dir.path()));
  ASSERT_TRUE(MapDrive('N', dir.path()));
  EXPECT_FALSE(MapMemoryDrive('N'));
  // Mapping a memory drive again is refused too, so its files cannot be lost by a repeated call.
  EXPECT_FALSE(MapMemoryDrive('M'));
  EXPECT_FALSE(MapMemoryDrive('!'));
  EXPECT_TRUE(IsMemoryDrive('m'));
  EXPECT_FALSE(IsMemoryDrive('N'));

  EXPECT_EQ(DosToHostPath("M:\\SHOT01.TGA").error, kDosInvalidDrive);
  EXPECT_EQ(DriveDirectory('M'), std::nullopt);

  ASSERT_TRUE(MapDrive('Z', dir.path()));
  ASSERT_TRUE(MapMemoryDrive('Y'));
  // With Z: and Y: taken, by a folder and by memory, the highest free letter is X:.
  EXPECT_EQ(FreeDrive(), 'X');

  // The error code shows the state: an unmapped letter gives invalid drive, while the letter
  // mapped again gives file not found.
  UnmapDrive('M');
  EXPECT_FALSE(IsMemoryDrive('M'));
  EXPECT_EQ(Open("M:\\SHOT01.TGA", OF_READ), HFILE_ERROR);
  EXPECT_EQ(record.nErrCode, kDosInvalidDrive);
  ASSERT_TRUE(MapMemoryDrive('M'));
  EXPECT_EQ(Open("M:\\SHOT01.TGA", OF_READ), HFILE_ERROR) << "a drive mapped again starts empty";
  EXPECT_EQ(record.nErrCode, kDosFileNotFound);
}

}  // namespace
