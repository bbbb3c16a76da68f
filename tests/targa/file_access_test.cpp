/*
 * Checks the file layer under the Targa reader: reads and writes split into pieces, seeking, size,
 * opening, creating, deleting and the mapping of DOS error codes. Tests put real files in the
 * folder of the host fixture, call the kerva functions on them through DOS paths or handles, and
 * compare results, counts and bytes. Two pieces of shared state are watched as well: the count of
 * free file handles in the host globals, and the call counters of win16::faults, which are reset
 * just before the calls to be counted.
 */
#include "targa/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targa_test_util.h"
#include "win16/faults.h"

namespace {

using kerva_test::Bytes;
using kerva_test::OpenedFile;
using kerva_test::SpecFor;
using kerva_test::TestHost;

// The cases are written in terms of the piece size, so their edges move with it. The fixed file
// sizes do not: 40000 must stay above one piece and 70000 must hold two.
constexpr std::int32_t kPiece = kerva::kPieceBytes;
// Fills buffers before a read, so that a byte written past the count moved shows up in the
// comparison.
constexpr std::uint8_t kGuard = 0xEE;

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileAccessTest : public kerva_test::HostTest {
 protected:
  std::int16_t freeHandles() { return globals().freeFileHandles; }
  // Opens since the last ResetCounters, failed attempts included.
  std::uint32_t openCalls() const { return win16::faults::Get().openCalls; }
};

// One ReadHuge call: a file of fileBytes, a request for wanted, then the expected number of system
// reads, the count handed back and the result, 0 for a full read and 1 for a short one.
struct HugeCase {
  const char* name;
  std::int32_t fileBytes;
  std::int32_t wanted;
  std::uint32_t systemCalls;
  std::int32_t moved;
  std::uint16_t result;
};

class ReadHugeTest : public FileAccessTest, public ::testing::WithParamInterface<HugeCase> {};

TEST_P(ReadHugeTest, MovesPiecesAndStopsAtTheFirstShortOne) {
  const HugeCase& c = GetParam();
  const std::vector<std::uint8_t> content = Bytes(static_cast<std::size_t>(c.fileBytes));
  WriteFile("DATA.BIN", content);
  OpenedFile file(TestHost::DosPath("DATA.BIN"));
  ASSERT_EQ(file.result(), 0);

  // The 64 bytes beyond the request are there to catch an overrun. They also keep the size
  // positive for the case that asks for -5.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.wanted) + 64, kGuard);
  std::int32_t count = c.wanted;
  // Reset after the file is open, so that systemCalls covers this one ReadHuge.
  win16::faults::ResetCounters();
  EXPECT_EQ(kerva::ReadHuge(file.handle(), count, buffer.data()), c.result);
  EXPECT_EQ(win16::faults::Get().readCalls, c.systemCalls);
  EXPECT_EQ(count, c.moved);

  // Only the first c.moved bytes may differ from the guard, in the part that was asked for as well
  // as in the 64 bytes after it.
  std::vector<std::uint8_t> expected(buffer.size(), kGuard);
  std::copy_n(content.begin(), c.moved, expected.begin());
  EXPECT_EQ(buffer, expected);
}

// A short piece ends the loop. With a file of kPiece + 100 and a request for 3 * kPiece, the first
// read is full, the second brings 100 bytes, and no third is made: 2 calls, count kPiece + 100,
// result 1. When the file ends exactly at a piece edge, it takes a second read that brings nothing
// to find that out. A count of 0 succeeds without a read; a negative one fails without a read and
// comes back as 0.
INSTANTIATE_TEST_SUITE_P(
    Counts, ReadHugeTest,
    ::testing::Values(HugeCase{"Nothing", 10, 0, 0, 0, 0}, HugeCase{"OnePiece", 40000, kPiece, 1, kPiece, 0},
                      HugeCase{"OnePieceAndOneByte", 40000, kPiece + 1, 2, kPiece + 1, 0},
                      HugeCase{"TwoPieces", 70000, 2 * kPiece, 2, 2 * kPiece, 0},
                      HugeCase{"ThreePiecesAndFive", 3 * kPiece + 5, 3 * kPiece + 5, 4, 3 * kPiece + 5, 0},
                      HugeCase{"EndsInsideTheSecondPiece", kPiece + 100, 3 * kPiece, 2, kPiece + 100, 1},
                      HugeCase{"EndsAtAPieceEdge", kPiece, 2 * kPiece, 2, kPiece, 1},
                      HugeCase{"EndsInsideTheLastPiece", 10, 18, 1, 10, 1}, HugeCase{"NegativeCount", 10, -5, 0, 0, 1}),
    kerva_test::CaseName());

// The first read fails and stops the loop, so three pieces asked for still make one call, and the
// count is set to 0.
TEST_F(FileAccessTest, ReadFromAHandleThatIsNotOpenMovesNothing) {
  std::vector<std::uint8_t> buffer(3 * kPiece, kGuard);
  std::int32_t count = 3 * kPiece;
  win16::faults::ResetCounters();
  EXPECT_EQ(kerva::ReadHuge(77, count, buffer.data()), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(win16::faults::Get().readCalls, 1u);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), kGuard));
}

TEST_F(FileAccessTest, WriteHugeWritesEveryPieceInOrder) {
  const host::FileSpec fileSpec = SpecFor(TestHost::DosPath("OUT.BIN"));
  // The file has to be created first, because opening a missing file for writing fails rather than
  // making it.
  ASSERT_EQ(kerva::CreateFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path), 0);
  win16::HFILE handle = 0;
  ASSERT_EQ(kerva::OpenFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path, 1, handle), 0);

  // Three full pieces and a remainder of 5 bytes, so that a piece lost, repeated or written out of
  // order changes the file.
  const std::vector<std::uint8_t> content = Bytes(3 * kPiece + 5, 7);
  std::int32_t count = static_cast<std::int32_t>(content.size());
  EXPECT_EQ(kerva::WriteHuge(handle, count, content.data()), 0);
  EXPECT_EQ(count, static_cast<std::int32_t>(content.size()));
  // Closed before the file is read back through a separate stream.
  kerva::CloseFileCounted(handle);
  EXPECT_EQ(ReadAll(env().directory() / "OUT.BIN"), content);
}

// The first piece already fails, so the count comes back as 0 although two pieces were asked for.
TEST_F(FileAccessTest, WriteToAReadOnlyHandleFails) {
  WriteFile("IN.BIN", Bytes(10));
  OpenedFile file(TestHost::DosPath("IN.BIN"));
  const std::vector<std::uint8_t> content = Bytes(2 * kPiece);
  std::int32_t count = 2 * kPiece;
  EXPECT_EQ(kerva::WriteHuge(file.handle(), count, content.data()), 1);
  EXPECT_EQ(count, 0);
}

// Each case first moves to start, then seeks by mode and offset. A seek that fails must leave the
// position at start, which is why the failing cases expect 40.
struct SeekCase {
  const char* name;
  std::int32_t start;
  std::uint16_t mode;  // 1 from the start, 3 from the current position, 2 from the end
  std::int32_t offset;
  std::uint16_t result;
  std::int32_t position;
};

class SeekFileTest : public FileAccessTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekFileTest, LandsWhereTheModeSays) {
  const SeekCase& c = GetParam();
  WriteFile("SEEK.BIN", Bytes(100));
  OpenedFile file(TestHost::DosPath("SEEK.BIN"));
  ASSERT_EQ(kerva::SeekFile(file.handle(), kerva::SeekMode::kFromStart, c.start), 0);
  EXPECT_EQ(kerva::SeekFile(file.handle(), static_cast<kerva::SeekMode>(c.mode), c.offset), c.result);
  // Neither a real position nor the -1 given for a handle that is not open, so an untouched value
  // would be noticed.
  std::int32_t position = -2;
  EXPECT_EQ(kerva::TellFile(file.handle(), position), 0);
  EXPECT_EQ(position, c.position);
}

// The file has 100 bytes. From the end, the offset is a distance back and its sign does not
// matter: 10 and -10 both land on 90, while 101 would pass the start and fails. Modes 0 and 4,
// just outside the valid range, are refused.
INSTANTIATE_TEST_SUITE_P(
    Modes, SeekFileTest,
    ::testing::Values(SeekCase{"FromStart", 40, 1, 5, 0, 5}, SeekCase{"FromCurrentForward", 40, 3, 3, 0, 43},
                      SeekCase{"FromCurrentBack", 40, 3, -3, 0, 37}, SeekCase{"ToTheEnd", 40, 2, 0, 0, 100},
                      SeekCase{"FromEndPositive", 40, 2, 10, 0, 90}, SeekCase{"FromEndNegative", 40, 2, -10, 0, 90},
                      SeekCase{"BeforeTheStart", 40, 1, -1, 1, 40}, SeekCase{"FromEndPastTheStart", 40, 2, 101, 1, 40},
                      SeekCase{"ModeZero", 40, 0, 5, 1, 40}, SeekCase{"ModeFour", 40, 4, 5, 1, 40}),
    kerva_test::CaseName());

// The two differ on a bad handle: TellFile still returns 0 and shows the failure only as position
// -1, while GetFileSize returns 1 and leaves the caller's value alone.
TEST_F(FileAccessTest, TellAndSizeOnAHandleThatIsNotOpen) {
  std::int32_t position = 5;
  EXPECT_EQ(kerva::TellFile(77, position), 0);
  EXPECT_EQ(position, -1);
  std::int32_t size = 5;
  EXPECT_EQ(kerva::GetFileSize(77, size), 1);
  EXPECT_EQ(size, 5);
}

TEST_F(FileAccessTest, GetFileSizeKeepsThePosition) {
  WriteFile("SIZE.BIN", Bytes(1234));
  OpenedFile file(TestHost::DosPath("SIZE.BIN"));
  // A place that is neither the start nor the end, so that a size found by seeking without going
  // back would show.
  ASSERT_EQ(kerva::SeekFile(file.handle(), kerva::SeekMode::kFromStart, 17), 0);
  std::int32_t size = 0;
  EXPECT_EQ(kerva::GetFileSize(file.handle(), size), 0);
  EXPECT_EQ(size, 1234);
  std::int32_t position = 0;
  (void)kerva::TellFile(file.handle(), position);
  EXPECT_EQ(position, 17);
}

// A successful open takes one from the free handle count and the counted close adds one again. The
// existing file opens at the first attempt.
TEST_F(FileAccessTest, OpenCountsTheFileAndCloseGivesItBack) {
  WriteFile("A.TGA", Bytes(4));
  const std::int16_t before = freeHandles();
  const host::FileSpec fileSpec = SpecFor(TestHost::DosPath("A.TGA"));
  win16::HFILE handle = win16::HFILE_ERROR;
  win16::faults::ResetCounters();
  ASSERT_EQ(kerva::OpenFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path, 0, handle), 0);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(openCalls(), 1u);
  EXPECT_EQ(freeHandles(), before - 1);
  EXPECT_EQ(kerva::CloseFileCounted(handle), 0);
  EXPECT_EQ(freeHandles(), before);
}

// The count goes up even when the close fails, so a close without a matching open leaves it one
// too high.
TEST_F(FileAccessTest, CloseOfAHandleThatIsNotOpenStillRaisesTheCount) {
  const std::int16_t before = freeHandles();
  EXPECT_EQ(kerva::CloseFileCounted(77), -1);
  EXPECT_EQ(freeHandles(), before + 1);
  // Puts the shared count back by hand, as no open balances the close above.
  globals().freeFileHandles = before;
}

TEST_F(FileAccessTest, ReadOpenFallsBackAfterAFailure) {
  WriteFile("A.TGA", Bytes(4));
  const host::FileSpec fileSpec = SpecFor(TestHost::DosPath("A.TGA"));
  win16::faults::Plan plan;
  // Makes the first open fail. Reading has further attempts to fall back on, so the second one
  // succeeds and two calls are counted.
  plan.failOpenAt = 0;
  win16::faults::Set(plan);
  win16::faults::ResetCounters();
  win16::HFILE handle = win16::HFILE_ERROR;
  ASSERT_EQ(kerva::OpenFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path, 0, handle), 0);
  EXPECT_EQ(openCalls(), 2u);
  kerva::CloseFileCounted(handle);
}

// A path that cannot be opened, the access asked for, how many system opens are tried, and the
// mapped code that comes back.
struct OpenFailure {
  const char* name;
  std::string path;
  // Only the low byte counts: 0x0100 is treated as reading.
  std::uint16_t writeAccess;
  std::uint32_t attempts;
  std::int16_t result;
};

class OpenFailureTest : public FileAccessTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, GivesTheMappedCodeOfTheLastAttempt) {
  const OpenFailure& c = GetParam();
  const std::filesystem::path readOnly = WriteFile("RO.TGA", Bytes(4));
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const std::int16_t before = freeHandles();
  const host::FileSpec fileSpec = SpecFor(c.path);
  // Starts as a plausible handle, so that HFILE_ERROR can only come from the call.
  win16::HFILE handle = 5;
  win16::faults::ResetCounters();
  EXPECT_EQ(kerva::OpenFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path, c.writeAccess, handle), c.result);
  EXPECT_EQ(handle, win16::HFILE_ERROR);
  EXPECT_EQ(openCalls(), c.attempts);
  // A failed open takes nothing from the count of free handles.
  EXPECT_EQ(freeHandles(), before);
}

// A failed open for reading goes through three attempts, one for writing through a single attempt.
// The path of 260 characters is refused before any system open, hence 0 attempts, yet it gives the
// same code as a missing file.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenFailureTest,
    ::testing::Values(OpenFailure{"MissingForReading", "D:\\MISSING.TGA", 0, 3, kerva::kErrFileNotFound},
                      OpenFailure{"MissingForWriting", "D:\\MISSING.TGA", 1, 1, kerva::kErrFileNotFound},
                      OpenFailure{"OnlyTheLowByteAsksForWriting", "D:\\MISSING.TGA", 0x0100, 3,
                                  kerva::kErrFileNotFound},
                      OpenFailure{"ReadOnlyForWriting", "D:\\RO.TGA", 1, 1, kerva::kErrPermission},
                      OpenFailure{"MissingDirectory", "D:\\NONE\\A.TGA", 0, 3, kerva::kErrFileNotFound},
                      OpenFailure{"UnmappedDrive", "Q:\\A.TGA", 0, 3, kerva::kErrNoSuchVolume},
                      OpenFailure{"NoNulInThePath", std::string(260, 'A'), 0, 0, kerva::kErrFileNotFound}),
    kerva_test::CaseName());

TEST_F(FileAccessTest, CreateMakesAnEmptyFileWithoutCountingIt) {
  WriteFile("FULL.BIN", Bytes(50));
  const std::int16_t before = freeHandles();
  // One name is new and the other belongs to a file of 50 bytes: creating cuts an existing file to
  // nothing. Neither call keeps a handle counted as in use.
  for (const char* name : {"NEW.BIN", "FULL.BIN"}) {
    SCOPED_TRACE(name);
    const host::FileSpec fileSpec = SpecFor(TestHost::DosPath(name));
    EXPECT_EQ(kerva::CreateFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path), 0);
    EXPECT_EQ(std::filesystem::file_size(env().directory() / name), 0u);
  }
  EXPECT_EQ(freeHandles(), before);
}

TEST_F(FileAccessTest, CreateFailuresAreMapped) {
  const std::filesystem::path readOnly = WriteFile("RO.BIN", Bytes(4));
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
  const host::FileSpec noDirectory = SpecFor("D:\\NONE\\NEW.BIN");
  EXPECT_EQ(kerva::CreateFileSpec(kerva::SpecHeaderOf(noDirectory), noDirectory.path), kerva::kErrFileNotFound);
  const host::FileSpec protectedFile = SpecFor(TestHost::DosPath("RO.BIN"));
  EXPECT_EQ(kerva::CreateFileSpec(kerva::SpecHeaderOf(protectedFile), protectedFile.path), kerva::kErrPermission);
  // The refused create must not have emptied the file.
  EXPECT_EQ(std::filesystem::file_size(readOnly), 4u);
}

// The second delete meets a file that is already gone and gives -1, where success is any value
// from 0 up.
TEST_F(FileAccessTest, DeleteRemovesTheFileAndReportsAMissingOne) {
  const std::filesystem::path path = WriteFile("GONE.BIN", Bytes(4));
  const host::FileSpec fileSpec = SpecFor(TestHost::DosPath("GONE.BIN"));
  EXPECT_GE(kerva::DeleteFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(kerva::DeleteFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path), -1);
}

// Codes without an entry of their own fall back to -23, and so does 0. The pairs 18 and 19, and 31
// and 32, stand on either side of a change of answer, and 0xFFFF tests the top of the range.
TEST(MapDosErrorTest, Table) {
  const struct {
    std::uint16_t dos;
    std::int16_t mapped;
  } cases[] = {
      {0, -23},  {1, -23},  {2, -43},  {3, -43},  {4, -42},  {5, -54},  {15, -35},
      {18, -23}, {19, -44}, {31, -23}, {32, -54}, {33, -54}, {65, -54}, {0xFFFF, -23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(kerva::MapDosError(c.dos), c.mapped);
  }
}

}  // namespace
