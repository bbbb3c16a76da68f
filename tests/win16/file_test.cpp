/*
 * Checks OpenFile and the calls that read, write, seek and close its handles against real files in
 * a temporary directory mapped as drive D. Each open fills an OFSTRUCT record, and the tests read
 * the DOS error from it as well as the returned handle. The drive table and the fault plan, which
 * makes chosen calls fail, are shared by the whole process, so the fixture clears both before and
 * after each test. The count of open files kept with the faults serves to find handles left open.
 * Some tests also use a lowered descriptor limit, a forked child under another user or a folder
 * watch to reach states that plain calls do not show.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_bytes.h"
#include "temp_dir.h"
#include "win16/dos_path.h"
#include "win16/faults.h"
#include "win16/win16.h"

namespace {

using namespace win16;
using win16_test::Pattern;
using win16_test::TempDir;

// Below 256, so a byte can equal its offset: the tests expect 20 at offset 20 and 50 at offset 50.
constexpr std::size_t kPatternSize = 100;

// The limit of open files lowered to at most kLimit for a test's time, and restored whatever the
// test asserts.
class LowDescriptorLimit {
 public:
  // Small, so that the tests which use up the descriptors need at most 65 opens.
  static constexpr rlim_t kLimit = 64;

  LowDescriptorLimit() {
    // On failure lowered_ stays false, which the tests assert on before they count on the limit.
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    // Lowers the soft limit alone; with the hard limit untouched, the old value can be put back
    // without privilege. The minimum keeps a limit that is already below 64.
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, kLimit);
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~LowDescriptorLimit() {
    if (lowered_) {
      EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved_), 0);
    }
  }
  LowDescriptorLimit(const LowDescriptorLimit&) = delete;
  LowDescriptorLimit& operator=(const LowDescriptorLimit&) = delete;

  [[nodiscard]] bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

// Maps D to a fresh directory holding a plain file, a read-only file and an empty folder.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDrives();
    faults::Clear();
    ASSERT_TRUE(MapDrive('D', dir.path()));
    dir.Write("present.tga", Pattern(kPatternSize));
    // The rows that expect this file to be refused make no exception for root, whom the kernel's
    // mode bits alone would not stop from writing.
    dir.Write("readonly.tga", Pattern(kPatternSize), 0444);
    dir.MakeDirs("sub");
  }
  void TearDown() override {
    faults::Clear();
    ResetDrives();
  }

  // Overwrites the shared record on each call, so a test that needs an error code later must copy
  // it before the next open.
  HFILE Open(const std::string& path, UINT style) { return OpenFile(path.c_str(), &record, style); }

  TempDir dir;
  OFSTRUCT record{};
};

struct OpenFailure {
  const char* path;
  UINT style;
  WORD error;
};

TEST_F(FileTest, FailedOpensGiveMinusOneAndTheDosErrorCode) {
  // Access modes are 0 read, 1 write and 2 both, so 3 names none.
  constexpr UINT kBadAccess = 3;
  // A missing last name is "file not found", while a missing folder, a file used as a folder or a
  // climb above the drive's root is "path not found". Deleting readonly.tga must be refused too,
  // although on the host that right depends on the folder and not on the file's mode.
  const OpenFailure cases[] = {
      {"D:\\missing.tga", OF_READ, kDosFileNotFound},
      {"D:\\missing.tga", OF_DELETE, kDosFileNotFound},
      {"D:\\missing.tga", OF_EXIST, kDosFileNotFound},
      {"D:\\nodir\\present.tga", OF_READ, kDosPathNotFound},
      {"D:\\nodir\\new.tga", OF_CREATE, kDosPathNotFound},
      {"D:\\present.tga\\x.tga", OF_READ, kDosPathNotFound},
      {"D:\\..\\present.tga", OF_READ, kDosPathNotFound},
      {"D:\\sub\\..\\..\\present.tga", OF_READ, kDosPathNotFound},
      {"", OF_READ, kDosPathNotFound},
      {"D:\\readonly.tga", OF_READWRITE, kDosAccessDenied},
      {"D:\\readonly.tga", OF_WRITE, kDosAccessDenied},
      {"D:\\readonly.tga", OF_CREATE, kDosAccessDenied},
      {"D:\\readonly.tga", OF_DELETE, kDosAccessDenied},
      {"D:\\readonly.tga", OF_READWRITE | OF_EXIST, kDosAccessDenied},
      {"D:\\sub", OF_READ, kDosAccessDenied},
      {"D:\\sub", OF_DELETE, kDosAccessDenied},
      {"Q:\\present.tga", OF_READ, kDosInvalidDrive},
      {"1:\\present.tga", OF_READ, kDosInvalidDrive},
      {"D:\\present.tga", kBadAccess, kDosInvalidAccess},
  };
  for (const OpenFailure& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " style " + std::to_string(c.style));
    // Fills the record with a foreign byte, so a field the failed open leaves unwritten cannot
    // pass by holding an old value.
    std::memset(static_cast<void*>(&record), 0xEE, sizeof record);
    EXPECT_EQ(Open(c.path, c.style), HFILE_ERROR);
    EXPECT_EQ(record.nErrCode, c.error);
    EXPECT_EQ(record.cBytes, sizeof(OFSTRUCT));
    EXPECT_EQ(record.fFixedDisk, 1);
    // The record keeps the path as the caller wrote it, even when it leads nowhere.
    EXPECT_STREQ(record.szPathName, c.path);
  }
  EXPECT_EQ(faults::Get().openFiles, 0);
  // OF_CREATE would empty the file, so the refusal has to come before any truncation.
  EXPECT_EQ(dir.Read("readonly.tga"), Pattern(kPatternSize)) << "a refused create or delete touched the file";
}

TEST_F(FileTest, ReadOnlyFileStillOpensForReading) {
  const HFILE file = Open("D:\\readonly.tga", OF_READ | OF_SHARE_DENY_NONE);
  ASSERT_GE(file, 0);
  EXPECT_EQ(record.nErrCode, 0);
  std::vector<std::uint8_t> bytes(kPatternSize);
  EXPECT_EQ(_lread(file, bytes.data(), kPatternSize), kPatternSize);
  EXPECT_EQ(bytes, Pattern(kPatternSize));
  EXPECT_EQ(_lclose(file), 0);
}

TEST_F(FileTest, ShareModesAreAcceptedAndIgnored) {
  // Runs five times, from 0x0000 to 0x0040 in steps of 0x0010.
  for (UINT share = 0x0000; share <= 0x0040; share += 0x0010) {
    SCOPED_TRACE(share);
    const HFILE file = Open("D:\\present.tga", OF_READ | share);
    ASSERT_GE(file, 0);
    // Starts at a value other than the expected 0, so a read that stores nothing is noticed.
    std::uint8_t first = 0xFF;
    EXPECT_EQ(_lread(file, &first, 1), 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(_lclose(file), 0);
  }
}

// A read open takes the name as it is written when that names a file, another letter case only
// when it does not, and never keeps what is not a regular file: a FIFO without a writer is refused
// at once, as are a folder and a device.
TEST_F(FileTest, ReadOpensTakeTheWrittenNameFirstAndRegularFilesOnly) {
  dir.MakeDirs("Cases");
  dir.Write("Cases/shot.tga", {1});
  dir.Write("Cases/SHOT.TGA", {2});
  // A plain blocking open of a FIFO for reading waits for a writer, so an implementation that does
  // so would hang here.
  ASSERT_EQ(mkfifo((dir / "pipe.tga").c_str(), 0644), 0);
  // Makes the device /dev/null reachable as E:\null.
  ASSERT_TRUE(MapDrive('E', "/dev"));
  struct ReadOpen {
    const char* path;
    WORD error;
    std::uint8_t first;  // the file's first byte when it opens
  };
  const ReadOpen cases[] = {
      {"D:\\Cases\\shot.tga", 0, 1},
      {"D:\\Cases\\SHOT.TGA", 0, 2},
      {"D:\\cases\\Shot.Tga", 0, 2},  // the smallest of the names in byte order
      {"D:\\CASES\\..\\Cases\\.\\shot.tga", 0, 1},
      {"D:\\pipe.tga", kDosAccessDenied, 0},
      {"D:\\PIPE.TGA", kDosAccessDenied, 0},
      {"D:\\Cases", kDosAccessDenied, 0},
      {"E:\\null", kDosAccessDenied, 0},
      {"D:\\Cases\\shot.tga\\x", kDosPathNotFound, 0},
      {"D:\\Cases\\missing.tga", kDosFileNotFound, 0},
  };
  for (const UINT style : {OF_READ, static_cast<UINT>(OF_READ | OF_SHARE_DENY_NONE)}) {
    for (const ReadOpen& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " style " + std::to_string(style));
      const HFILE file = Open(c.path, style);
      // Checked on success as well: a good open must set the code to 0, since the record still
      // holds the previous row's error.
      EXPECT_EQ(record.nErrCode, c.error);
      if (c.error != 0) {
        EXPECT_EQ(file, HFILE_ERROR);
        continue;
      }
      ASSERT_GE(file, 0);
      std::uint8_t first = 0xFF;
      EXPECT_EQ(_lread(file, &first, 1), 1);
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(_lclose(file), 0);
    }
    // The existence test must refuse the FIFO just as the open does, and without waiting either.
    EXPECT_EQ(Open("D:\\pipe.tga", style | OF_EXIST), HFILE_ERROR);
    EXPECT_EQ(record.nErrCode, kDosAccessDenied);
  }
  EXPECT_EQ(faults::Get().openFiles, 0);
}

// The existence test for reading gives what a read open of the same path gives, success or the
// same DOS error code, for every kind of path, whoever asks; a file that exists is not opened for
// it (the folder's watch sees no open).
class ExistTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    // Mode 0000 splits users: root may still open it, others may not.
    dir.Write("locked.tga", Pattern(kPatternSize), 0000);
    dir.Write("sub/inner.tga", Pattern(kPatternSize));
    ASSERT_EQ(mkfifo((dir / "pipe.tga").c_str(), 0644), 0);
    ASSERT_EQ(symlink("present.tga", (dir / "link.tga").c_str()), 0);
    ASSERT_EQ(symlink("gone.tga", (dir / "dangling.tga").c_str()), 0);
    // A link to itself can never be resolved, unlike the dangling one above, whose target is
    // merely missing.
    ASSERT_EQ(symlink("loop.tga", (dir / "loop.tga").c_str()), 0);
    // Lets the other user of the fork test pass through the directory; without it the refusals
    // would come from the folder and not from the files.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(MapDrive('E', "/dev"));
  }

  // The paths whose answers differ between the exist test and the read open; empty when none do.
  std::string Differences() {
    static constexpr const char* kPaths[] = {
        "D:\\present.tga",        "D:\\PRESENT.TGA",    "D:\\readonly.tga", "D:\\locked.tga",   "D:\\sub",
        "D:\\SUB\\INNER.TGA",     "D:\\pipe.tga",       "D:\\PIPE.TGA",     "E:\\null",         "D:\\missing.tga",
        "D:\\nodir\\present.tga", "D:\\present.tga\\x", "D:\\link.tga",     "D:\\dangling.tga", "D:\\loop.tga",
    };
    std::string differences;
    for (const char* path : kPaths) {
      const HFILE opened = Open(path, OF_READ);
      // Copied now, because the existence test below fills the same record.
      const WORD openError = record.nErrCode;
      if (opened != HFILE_ERROR) _lclose(opened);
      const HFILE exists = Open(path, OF_READ | OF_EXIST);
      // Compares success and error code, not the returned numbers: an open gives a handle, the
      // existence test gives 1.
      if ((exists == HFILE_ERROR) != (opened == HFILE_ERROR) || record.nErrCode != openError)
        differences += std::string(path) + ": open " + std::to_string(openError) + ", exist " +
                       std::to_string(record.nErrCode) + "\n";
    }
    return differences;
  }
};

TEST_F(ExistTest, AnswersAsTheReadOpenDoes) {
  EXPECT_EQ(Differences(), "");
  EXPECT_EQ(faults::Get().openFiles, 0);
}

TEST_F(ExistTest, AnswersAsTheReadOpenDoesForAnotherUser) {
  // Changing identity takes root, so elsewhere the test is skipped and not failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user's identity";
  constexpr uid_t kNobody = 65534;
  // The change of user happens in a child, so the test process keeps its own rights; the verdict
  // comes back as the exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since setting it needs the rights that the change of user gives up.
    if (setegid(kNobody) != 0 || seteuid(kNobody) != 0) _exit(2);
    const bool same = Differences().empty();
    // As nobody the locked file is refused by both.
    const bool refused =
        Open("D:\\locked.tga", OF_READ | OF_EXIST) == HFILE_ERROR && record.nErrCode == kDosAccessDenied;
    // _exit skips destructors and buffered output, so the child neither tears down the fixture it
    // shares with its parent nor prints the report twice.
    _exit(same && refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another answer than the open's; 2: nobody's identity could not be taken";
}

TEST_F(ExistTest, AFileThatExistsIsNotOpened) {
  // Non-blocking, so the read loop below ends when the events run out instead of waiting for more.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added after SetUp has written the files, so their creation leaves no events behind.
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_OPEN), 0);
  for (const char* path : {"D:\\present.tga", "D:\\PRESENT.TGA", "D:\\readonly.tga", "D:\\link.tga"}) {
    SCOPED_TRACE(path);
    // The answer for an existing file is 1, a sign of success and not a handle to close.
    EXPECT_EQ(Open(path, OF_READ | OF_EXIST), 1);
    EXPECT_EQ(record.nErrCode, 0);
  }
  // Events name the file opened; a read of the folder itself (a listing) names none.
  alignas(inotify_event) char events[4096];
  std::vector<std::string> opened;
  for (ssize_t got = 0; (got = read(watch, events, sizeof events)) > 0;)
    for (ssize_t at = 0; at < got;) {
      // The cast relies on the buffer's alignas.
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len != 0) opened.emplace_back(event->name);
      // Events vary in length: a fixed part, then len bytes for the padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  close(watch);
  // The message is built only when the expectation fails, and then front() has an element.
  EXPECT_TRUE(opened.empty()) << opened.front();
}

TEST_F(ExistTest, NoFreeDescriptorIsTooManyOpenFilesAsForTheOpen) {
  const LowDescriptorLimit limit;
  ASSERT_TRUE(limit.lowered());
  std::vector<HFILE> handles;
  // Opens until one is refused. The bound of 65 opens ends the loop even if the limit does not
  // take hold.
  for (HFILE last = 0;
       handles.size() <= LowDescriptorLimit::kLimit && (last = Open("D:\\present.tga", OF_READ)) != HFILE_ERROR;)
    handles.push_back(last);
  // Asks while no descriptor is free: the file exists, yet the answer has to be the error that an
  // open would give.
  const HFILE exists = Open("D:\\present.tga", OF_READ | OF_EXIST);
  const WORD error = record.nErrCode;
  ASSERT_FALSE(handles.empty());
  // One free descriptor is enough to turn the answer around, which shows that the refusal came
  // from the limit.
  _lclose(handles.back());
  handles.pop_back();
  const HFILE existsWithOneFree = Open("D:\\present.tga", OF_READ | OF_EXIST);
  for (HFILE handle : handles) EXPECT_EQ(_lclose(handle), 0);

  // The results are checked after the handles are closed, so the report of a failure has
  // descriptors to work with.
  EXPECT_EQ(exists, HFILE_ERROR);
  EXPECT_EQ(error, kDosTooManyOpenFiles);
  EXPECT_EQ(existsWithOneFree, 1);
}

TEST_F(FileTest, ExistLeavesNoHandleOpen) {
  // Sets openCalls back to 0, so the single call below must bring it to exactly 1.
  faults::ResetCounters();
  const HFILE result = Open("D:\\PRESENT.TGA", OF_EXIST);
  // Positive like a handle, but the _lclose at the end shows that it is not one.
  EXPECT_GT(result, 0);
  EXPECT_EQ(record.nErrCode, 0);
  EXPECT_EQ(faults::Get().openFiles, 0);
  EXPECT_EQ(faults::Get().openCalls, 1u);
  EXPECT_EQ(_lclose(result), HFILE_ERROR) << "an existence test leaves no handle open";
}

TEST_F(FileTest, CreateMakesAnEmptyFileOrEmptiesAnExistingOne) {
  const std::vector<std::uint8_t> written = {1, 2, 3, 4, 5};
  const HFILE created = Open("D:\\sub\\new.tga", OF_CREATE);
  ASSERT_GE(created, 0);
  EXPECT_EQ(faults::Get().openFiles, 1);
  EXPECT_TRUE(dir.Exists("sub/new.tga"));
  EXPECT_EQ(_lwrite(created, written.data(), static_cast<UINT>(written.size())), written.size());
  // Returns to the start, as the position stands behind the five bytes just written.
  ASSERT_EQ(_llseek(created, 0, kSeekSet), 0) << "a created file is open for reading too";
  std::array<std::uint8_t, 5> back{};
  EXPECT_EQ(_lread(created, back.data(), back.size()), back.size());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), written.begin()));
  EXPECT_EQ(_lclose(created), 0);
  EXPECT_EQ(dir.Read("sub/new.tga"), written);

  // The differently cased name must reach the same file: new.tga ends up empty and no second file
  // appears beside it.
  const HFILE again = Open("D:\\SUB\\NEW.TGA", OF_CREATE);
  ASSERT_GE(again, 0);
  EXPECT_EQ(_lclose(again), 0);
  EXPECT_TRUE(dir.Read("sub/new.tga").empty());
  EXPECT_FALSE(dir.Exists("sub/NEW.TGA")) << "the existing name is found case-insensitively";
}

TEST_F(FileTest, DeleteRemovesTheFile) {
  // A delete reports success with a positive value; there is no handle to close.
  EXPECT_GT(Open("D:\\Present.Tga", OF_DELETE), 0);
  EXPECT_EQ(record.nErrCode, 0);
  EXPECT_FALSE(dir.Exists("present.tga"));
  EXPECT_EQ(Open("D:\\present.tga", OF_DELETE), HFILE_ERROR);
  EXPECT_EQ(record.nErrCode, kDosFileNotFound);
}

TEST_F(FileTest, ReadWriteOpenWritesInPlace) {
  const HFILE file = Open("D:\\present.tga", OF_READWRITE);
  ASSERT_GE(file, 0);
  const std::array<std::uint8_t, 3> patch = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(_llseek(file, 10, kSeekSet), 10);
  EXPECT_EQ(_lwrite(file, patch.data(), patch.size()), patch.size());
  EXPECT_EQ(_lclose(file), 0);
  std::vector<std::uint8_t> expected = Pattern(kPatternSize);
  // Bytes 10 to 12 change and the other 97 must survive, which rules out an open that truncates.
  std::copy(patch.begin(), patch.end(), expected.begin() + 10);
  EXPECT_EQ(dir.Read("present.tga"), expected);
}

// The record is 136 bytes and szPathName holds 127 characters and a NUL, however long the path.
TEST_F(FileTest, LongestPathOpensAndTheRecordIsNeverOverrun) {
  // The long path is spread over names of 100, 100 and 54 characters, as a single name is usually
  // limited to 255 bytes. The prefix takes 3 + 100 + 1 + 100 + 1 = 205 characters, and 259 - 205
  // leaves 54 for the file.
  const std::string first(100, 'a');
  const std::string second(100, 'b');
  dir.MakeDirs(first + "/" + second);
  const std::string prefix = "D:\\" + first + "\\" + second + "\\";
  const std::string longest = prefix + std::string(kMaxDosPath - prefix.size(), 'c');
  const std::string tooLong = longest + "c";
  ASSERT_EQ(longest.size(), 259u);
  dir.Write(first + "/" + second + "/" + longest.substr(prefix.size()), Pattern(kPatternSize));
  // The file with the overlong path exists as well, so its refusal can only come from the length,
  // not from a missing file.
  dir.Write(first + "/" + second + "/" + tooLong.substr(prefix.size()), Pattern(kPatternSize));

  constexpr std::size_t kGuard = 32;
  constexpr std::uint8_t kGuardByte = 0xA5;
  struct Case {
    // Refers to longest and tooLong, which outlive the loop.
    const std::string& path;
    bool opens;
  };
  for (const Case& c : {Case{longest, true}, Case{tooLong, false}}) {
    SCOPED_TRACE(c.path.size());
    // Bytes of a known value border the record, so a path copied without a bound would change
    // them.
    kerva_test::GuardedBytes memory(sizeof(OFSTRUCT), kGuard, kGuardByte);
    auto* guarded = reinterpret_cast<OFSTRUCT*>(memory.data());
    const HFILE file = OpenFile(c.path.c_str(), guarded, OF_READ);
    if (c.opens) {
      ASSERT_GE(file, 0);
      EXPECT_EQ(guarded->nErrCode, 0);
      EXPECT_EQ(_lclose(file), 0);
    } else {
      EXPECT_EQ(file, HFILE_ERROR);
      EXPECT_EQ(guarded->nErrCode, kDosPathNotFound);
    }
    EXPECT_EQ(guarded->cBytes, 136);
    // The file is opened by its full path even though the record has room for just the first 127
    // characters of it.
    EXPECT_EQ(std::string(guarded->szPathName), c.path.substr(0, 127));
    EXPECT_TRUE(memory.GuardsIntact());
  }
}

// One step of a chain: each starts where the last accepted one left the position.
struct SeekStep {
  LONG offset;
  std::int16_t origin;
  LONG result;  // -1: refused, the position stays
};

TEST_F(FileTest, SeekOriginsAndRefusals) {
  const HFILE file = Open("D:\\present.tga", OF_READ);
  ASSERT_GE(file, 0);
  constexpr LONG kHighest = 0x7FFFFFFF;
  // The position runs 10, 15, 10, 100, 90, 110: going past the end of the 100 bytes is allowed.
  // From 110 a step of -111 would give -1 and is refused, as is -101 from the end. Origins 3 and
  // -1 do not exist. At the highest LONG one step more would overflow, so it is refused too.
  const SeekStep steps[] = {
      {10, kSeekSet, 10},   {5, kSeekCur, 15},   {-5, kSeekCur, 10}, {0, kSeekEnd, 100},
      {-10, kSeekEnd, 90},  {10, kSeekEnd, 110}, {-1, kSeekSet, -1}, {-111, kSeekCur, -1},
      {-101, kSeekEnd, -1}, {0, 3, -1},          {0, -1, -1},        {kHighest, kSeekSet, kHighest},
      {1, kSeekCur, -1},    {20, kSeekSet, 20},
  };
  LONG position = 0;
  for (const SeekStep& step : steps) {
    SCOPED_TRACE(std::to_string(step.offset) + " from " + std::to_string(step.origin));
    EXPECT_EQ(_llseek(file, step.offset, step.origin), step.result);
    if (step.result != -1) position = step.result;
    // A move by 0 reports the position, which shows that a refused seek did not shift it.
    EXPECT_EQ(_llseek(file, 0, kSeekCur), position);
  }
  std::uint8_t byte = 0;
  EXPECT_EQ(_lread(file, &byte, 1), 1);
  EXPECT_EQ(byte, 20);
  EXPECT_EQ(_lclose(file), 0);
  EXPECT_EQ(_llseek(file, 0, kSeekSet), -1);
}

TEST_F(FileTest, CountsAreSixteenBitAndReadsComeShortAtTheEnd) {
  constexpr std::size_t kFileSize = 50000;
  // Above 32767, so a count taken as a signed 16-bit number would turn negative.
  constexpr UINT kChunk = 40000;
  constexpr std::uint8_t kGuardByte = 0x5A;
  const std::vector<std::uint8_t> content = Pattern(kFileSize);
  dir.Write("big.tga", content);
  const HFILE file = Open("D:\\big.tga", OF_READ);
  ASSERT_GE(file, 0);

  // One byte longer than the read, to catch a write past the requested count.
  std::vector<std::uint8_t> buffer(kChunk + 1, kGuardByte);
  EXPECT_EQ(_lread(file, buffer.data(), kChunk), kChunk);
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + kChunk, buffer.begin()));
  EXPECT_EQ(buffer[kChunk], kGuardByte);

  std::fill(buffer.begin(), buffer.end(), kGuardByte);
  // Just 50000 - 40000 = 10000 bytes are left; the short count is the sign of the end, not an
  // error.
  EXPECT_EQ(_lread(file, buffer.data(), kChunk), kFileSize - kChunk);
  EXPECT_TRUE(std::equal(content.begin() + kChunk, content.end(), buffer.begin()));
  EXPECT_TRUE(std::all_of(buffer.begin() + (kFileSize - kChunk), buffer.end(), [](auto b) { return b == kGuardByte; }));
  // At the end a read gives 0, which a caller must keep apart from the -1 of a failed one.
  EXPECT_EQ(_lread(file, buffer.data(), kChunk), 0);

  ASSERT_EQ(_llseek(file, 0, kSeekSet), 0);
  EXPECT_EQ(_lread(file, buffer.data(), 0), 0);
  // Reading zero bytes succeeds and leaves the position at 0.
  EXPECT_EQ(_llseek(file, 0, kSeekCur), 0);

  EXPECT_EQ(_lclose(file), 0);
  // A closed handle is refused with -1 as a UINT, so callers must compare with that and not test
  // for a negative number.
  EXPECT_EQ(_lread(file, buffer.data(), 1), static_cast<UINT>(-1));
  EXPECT_EQ(_lwrite(file, buffer.data(), 1), static_cast<UINT>(-1));
  EXPECT_EQ(_lclose(file), HFILE_ERROR);
}

TEST_F(FileTest, WritesMoveSixteenBitCounts) {
  constexpr UINT kCount = 40000;
  const std::vector<std::uint8_t> content = Pattern(kCount);
  const HFILE file = Open("D:\\written.tga", OF_CREATE);
  ASSERT_GE(file, 0);
  EXPECT_EQ(_lwrite(file, content.data(), kCount), kCount);
  // With the position at the end, a write of zero bytes must leave the 40000 bytes as they are;
  // the last comparison checks it.
  EXPECT_EQ(_lwrite(file, content.data(), 0), 0);
  EXPECT_EQ(_lclose(file), 0);
  EXPECT_EQ(dir.Read("written.tga"), content);
}

TEST_F(FileTest, OnlyHandlesFromOpenFileAreDosHandles) {
  std::uint8_t byte = 0;
  // 0, 1 and 2 are the process's own standard streams. Passing such numbers through to the host
  // would let _lclose shut the test's output.
  for (HFILE handle : {HFILE{0}, HFILE{1}, HFILE{2}, HFILE{-1}, HFILE{32767}}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(_lread(handle, &byte, 1), static_cast<UINT>(-1));
    EXPECT_EQ(_llseek(handle, 0, kSeekSet), -1);
    EXPECT_EQ(_lclose(handle), HFILE_ERROR);
  }
}

TEST_F(FileTest, ReadLimitEndsEveryFileEarly) {
  faults::Plan plan;
  // Files now seem to end at byte 30, so reads of 20 give 20, then 10, then 0.
  plan.readLimit = 30;
  faults::Set(plan);
  const HFILE file = Open("D:\\present.tga", OF_READ);
  ASSERT_GE(file, 0);
  std::vector<std::uint8_t> buffer(kPatternSize, 0xEE);
  EXPECT_EQ(_lread(file, buffer.data(), 20), 20);
  EXPECT_EQ(_lread(file, buffer.data() + 20, 20), 10);
  EXPECT_EQ(_lread(file, buffer.data(), 20), 0);
  // Bytes from 30 on keep the 0xEE fill: the short reads must not touch the rest of the buffer.
  std::vector<std::uint8_t> expected(kPatternSize, 0xEE);
  const auto pattern = Pattern(30);
  std::copy(pattern.begin(), pattern.end(), expected.begin());
  EXPECT_EQ(buffer, expected);

  // The limit binds reads and not seeks, so the position may stand beyond it.
  ASSERT_EQ(_llseek(file, 50, kSeekSet), 50);
  EXPECT_EQ(_lread(file, buffer.data(), 10), 0);
  faults::Clear();
  // Lifting the plan works on a handle that is already open, and the empty read left the position
  // at 50.
  EXPECT_EQ(_lread(file, buffer.data(), 10), 10);
  EXPECT_EQ(buffer[0], 50);
  EXPECT_EQ(_lclose(file), 0);
}

TEST_F(FileTest, PlannedOpenFailureFallsOnTheChosenCallOnce) {
  faults::ResetCounters();
  faults::Plan plan;
  // Counted from 0 since the last ResetCounters, so the second of the three opens fails.
  plan.failOpenAt = 1;
  faults::Set(plan);
  std::vector<HFILE> results;
  for (int i = 0; i < 3; ++i) {
    results.push_back(Open("D:\\present.tga", OF_READ));
    if (results.back() == HFILE_ERROR) {
      EXPECT_EQ(record.nErrCode, kDosAccessDenied);
    }
  }
  EXPECT_GE(results[0], 0);
  EXPECT_EQ(results[1], HFILE_ERROR);
  EXPECT_GE(results[2], 0);
  // The refused call counts as a call but leaves no open file, hence 3 calls and 2 files.
  EXPECT_EQ(faults::Get().openCalls, 3u);
  EXPECT_EQ(faults::Get().openFiles, 2);
  faults::ResetCounters();
  EXPECT_EQ(faults::Get().openFiles, 2) << "open handles are a state, not a counter";
  EXPECT_EQ(_lclose(results[0]), 0);
  EXPECT_EQ(_lclose(results[2]), 0);
  EXPECT_EQ(faults::Get().openFiles, 0);
}

// Memory running out inside OpenFile (its path's look-ups) fails that open with the DOS code for
// it and no handle, and lets no exception out: the module files that call it must never throw.
// The program learns of it once.
TEST_F(FileTest, OpenRunningOutOfMemoryFailsThatOpenAlone) {
  faults::ResetCounters();
  (void)TakeMemoryFailure();
  // The failure flag was taken just before this, so one left by an earlier test cannot be mistaken
  // for this one.
  faults::Plan plan;
  plan.openOutOfMemoryAt = 1;
  faults::Set(plan);
  const HFILE first = Open("D:\\present.tga", OF_READ);
  EXPECT_GE(first, 0);
  EXPECT_FALSE(TakeMemoryFailure());
  // This path would fail anyway with "path not found"; the memory code shows that the planned
  // failure came first.
  EXPECT_EQ(Open("C:\\no\\such\\folder\\file.tga", OF_READ), HFILE_ERROR);
  EXPECT_EQ(record.nErrCode, kDosInsufficientMemory);
  EXPECT_EQ(faults::Get().openFiles, 1);
  // Taking the flag clears it, so the second call finds nothing.
  EXPECT_TRUE(TakeMemoryFailure());
  EXPECT_FALSE(TakeMemoryFailure());
  // The plan strikes one call, so the next open succeeds while the plan is still set.
  const HFILE third = Open("D:\\present.tga", OF_READ);
  EXPECT_GE(third, 0);
  faults::Clear();
  EXPECT_EQ(_lclose(first), 0);
  EXPECT_EQ(_lclose(third), 0);
  EXPECT_EQ(faults::Get().openFiles, 0);
}

TEST_F(FileTest, RunningOutOfDescriptorsGivesTooManyOpenFiles) {
  const LowDescriptorLimit limit;
  ASSERT_TRUE(limit.lowered());
  std::vector<HFILE> handles;
  HFILE last = 0;
  // The first refusal ends the loop; the bound of 65 does so if the limit does not hold.
  while (handles.size() <= LowDescriptorLimit::kLimit && (last = Open("D:\\present.tga", OF_READ)) != HFILE_ERROR)
    handles.push_back(last);
  // Kept with last until the handles are closed, so that a failing expectation is reported with
  // descriptors free again.
  const WORD error = record.nErrCode;
  for (HFILE handle : handles) EXPECT_EQ(_lclose(handle), 0);

  EXPECT_EQ(last, HFILE_ERROR);
  EXPECT_EQ(error, kDosTooManyOpenFiles);
}

TEST_F(FileTest, NullArgumentsFailSafely) {
  // A null path is treated as one that leads nowhere, and the record still gets its error and an
  // empty name.
  EXPECT_EQ(OpenFile(nullptr, &record, OF_READ), HFILE_ERROR);
  EXPECT_EQ(record.nErrCode, kDosPathNotFound);
  EXPECT_EQ(record.szPathName[0], '\0');
  // The record is optional: without one the open succeeds, and a failure would show in the return
  // value alone.
  const HFILE file = OpenFile("D:\\present.tga", nullptr, OF_READ);
  ASSERT_GE(file, 0);
  EXPECT_EQ(_lread(file, nullptr, 1), static_cast<UINT>(-1));
  EXPECT_EQ(_lclose(file), 0);
}

}  // namespace
