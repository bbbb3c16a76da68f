/*
 * Checks the translation between DOS paths and host paths in both directions, through a table of
 * drive letters mapped to host directories. That table is shared by the whole process, so the
 * tests put it back to its default before and after they map drives of their own. Most cases are
 * rows that pair a path with its expected translation or DOS error, run against a small tree of
 * real files, because the full resolution looks names up on disk to find their letter case. The
 * last test counts folder reads to hold that look-up to one listing per unchanged folder.
 */
#include "win16/dos_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "../../win16/host_fs.h"
#include "temp_dir.h"
#include "win16/win16.h"

namespace {

using namespace win16;
using win16_test::TempDir;

// Gives each test the default drive table and a fresh tree. The tree holds shot.tga next to
// SHOT.TGA, so it needs a file system that tells letter case apart.
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDrives();
    dir.MakeDirs("Shots/Day1");
    dir.Write("Shots/Day1/Take01.TGA", {1});
    dir.Write("Shots/shot.tga", {2});
    dir.Write("Shots/SHOT.TGA", {3});
    dir.Write("Shots/Mixed.Tga", {4});
    dir.Write("plain", {5});
  }
  void TearDown() override { ResetDrives(); }

  TempDir dir;
};

TEST_F(DosPathTest, DefaultTableHasOnlyCAtTheRoot) {
  EXPECT_EQ(DriveDirectory('C'), "/");
  EXPECT_EQ(DriveDirectory('c'), "/");
  for (char drive = 'A'; drive <= 'Z'; ++drive)
    if (drive != 'C') {
      EXPECT_EQ(DriveDirectory(drive), std::nullopt) << drive;
    }
  EXPECT_EQ(DosToHostPath("D:\\x").error, kDosInvalidDrive);
}

TEST_F(DosPathTest, MapDriveTakesLettersAndAbsoluteDirectories) {
  // The letter may be lower case, and the stored directory loses its trailing slash.
  EXPECT_TRUE(MapDrive('e', dir.path() + "/Shots/"));
  EXPECT_EQ(DriveDirectory('E'), dir.path() + "/Shots");
  // Doubled slashes, "." and ".." are folded before the directory is stored.
  EXPECT_TRUE(MapDrive('F', dir.path() + "//Shots/./Day1/.."));
  EXPECT_EQ(DriveDirectory('F'), dir.path() + "/Shots");
  EXPECT_FALSE(MapDrive('1', dir.path()));
  EXPECT_FALSE(MapDrive('G', "relative/dir"));
  EXPECT_FALSE(MapDrive('G', ""));
  // The refused calls above must leave the letter unmapped, not half set.
  EXPECT_EQ(DriveDirectory('G'), std::nullopt);
  UnmapDrive('E');
  EXPECT_EQ(DriveDirectory('E'), std::nullopt);
}

// An empty host means the drive's own directory, as for D:\; with a null host the tests compare
// just the error.
struct Mapping {
  const char* dos;
  const char* host;  // below the temporary directory; null when refused
  WORD error;
};

TEST_F(DosPathTest, DosPathsMapBelowTheirDrive) {
  ASSERT_TRUE(MapDrive('D', dir.path()));
  // C shares the directory with D, so the rows without a letter land in the test's files whichever
  // of the two is the current drive.
  ASSERT_TRUE(MapDrive('C', dir.path()));
  // Folders must exist and take their case from disk, but the last name may be new and then stays
  // as written: shots\day1\NEW.TGA gives Shots/Day1/NEW.TGA. ".." is folded first, so the missing
  // Nowhere in Nowhere\..\Shots does no harm, while climbing above the drive's root is refused.
  // Shot.Tga fits two files; SHOT.TGA wins, as capitals sort before small letters.
  const Mapping cases[] = {
      {"D:\\Shots\\Day1\\Take01.TGA", "Shots/Day1/Take01.TGA", 0},
      {"d:\\SHOTS\\day1\\take01.tga", "Shots/Day1/Take01.TGA", 0},
      {"D:/Shots/Day1/Take01.TGA", "Shots/Day1/Take01.TGA", 0},
      {"D:\\Shots\\.\\Day1\\..\\Day1\\\\Take01.TGA", "Shots/Day1/Take01.TGA", 0},
      {"D:\\Nowhere\\..\\Shots", "Shots", 0},
      {"D:Shots\\mixed.tga", "Shots/Mixed.Tga", 0},
      {"D:\\shots\\day1\\NEW.TGA", "Shots/Day1/NEW.TGA", 0},
      {"D:\\Shots\\Day1\\NEW.TGA", "Shots/Day1/NEW.TGA", 0},
      {"D:\\Shots\\Day1\\take01.tga", "Shots/Day1/Take01.TGA", 0},
      {"D:\\NEW.TGA", "NEW.TGA", 0},
      {"D:\\Shots\\shot.tga", "Shots/shot.tga", 0},
      {"D:\\Shots\\SHOT.TGA", "Shots/SHOT.TGA", 0},
      {"D:\\Shots\\Shot.Tga", "Shots/SHOT.TGA", 0},
      {"Shots\\Day1", "Shots/Day1", 0},
      {"\\Shots\\Day1\\", "Shots/Day1", 0},
      {"D:\\", "", 0},
      {"D:\\Missing\\x.tga", nullptr, kDosPathNotFound},
      {"D:\\plain\\x.tga", nullptr, kDosPathNotFound},
      {"D:\\..", nullptr, kDosPathNotFound},
      {"D:\\Shots\\..\\..\\x", nullptr, kDosPathNotFound},
      {"..\\x", nullptr, kDosPathNotFound},
      {"", nullptr, kDosPathNotFound},
      {"Q:\\x", nullptr, kDosInvalidDrive},
      {"?:\\x", nullptr, kDosInvalidDrive},
  };
  for (const Mapping& c : cases) {
    SCOPED_TRACE(c.dos);
    const HostPathResult result = DosToHostPath(c.dos);
    EXPECT_EQ(result.error, c.error);
    if (c.host != nullptr) {
      const std::string relative(c.host);
      EXPECT_EQ(result.path, relative.empty() ? dir.path() : dir / relative);
    }
  }
}

// The path as written is worked out without looking anything up, and refused as the full
// resolution refuses it.
TEST_F(DosPathTest, WrittenPathsNeedNoLookUp) {
  ASSERT_TRUE(MapDrive('D', dir.path()));
  // Letter case stays as typed here: SHOTS\day1 is not turned into Shots/Day1, since the disk is
  // not consulted.
  const Mapping cases[] = {
      {"D:\\Shots\\Day1\\Take01.TGA", "Shots/Day1/Take01.TGA", 0},
      {"d:\\SHOTS\\day1\\take01.tga", "SHOTS/day1/take01.tga", 0},
      {"D:\\Nowhere\\..\\Shots\\.\\\\x/y", "Shots/x/y", 0},
      {"D:\\", "", 0},
      {"D:\\..", nullptr, kDosPathNotFound},
      {"D:\\Shots\\..\\..\\x", nullptr, kDosPathNotFound},
      {"", nullptr, kDosPathNotFound},
      {"Q:\\x", nullptr, kDosInvalidDrive},
  };
  for (const Mapping& c : cases) {
    SCOPED_TRACE(c.dos);
    const HostPathResult written = DosToExactHostPath(c.dos);
    EXPECT_EQ(written.error, c.error);
    if (c.error != 0) {
      // Holds both functions to the same error, so a caller may try the cheap one first without
      // changing what is refused.
      EXPECT_EQ(DosToHostPath(c.dos).error, c.error);
    }
    if (c.host != nullptr) {
      const std::string relative(c.host);
      EXPECT_EQ(written.path, relative.empty() ? dir.path() : dir / relative);
    }
  }
  // C is still at "/" here: joining must not give "//b", and a path that folds away entirely must
  // leave "/".
  EXPECT_EQ(DosToExactHostPath("C:\\a\\..\\b").path, "/b");
  EXPECT_EQ(DosToExactHostPath("C:\\a\\..").path, "/");
}

TEST_F(DosPathTest, PathLengthLimitIs259) {
  ASSERT_TRUE(MapDrive('D', dir.path()));
  const std::string longest = "D:\\" + std::string(kMaxDosPath - 3, 'n');
  // Swaps character 150 for a backslash, which keeps the length at 259 but splits the 256 n's into
  // a folder of 147 and a file name of 108; one name of 256 would exceed the usual limit of 255
  // bytes.
  const std::string sized = longest.substr(0, 150) + "\\" + longest.substr(151);
  ASSERT_EQ(sized.size(), kMaxDosPath);
  EXPECT_EQ(DosToHostPath(sized).error, kDosPathNotFound) << "its directory is missing";
  dir.MakeDirs(sized.substr(3, 147));
  EXPECT_EQ(DosToHostPath(sized).error, 0);
  // The folder exists by now, so the 260th character is the one thing left to refuse.
  EXPECT_EQ(DosToHostPath(sized + "n").error, kDosPathNotFound);
}

TEST_F(DosPathTest, EmbeddedNulIsRefused) {
  ASSERT_TRUE(MapDrive('D', dir.path()));
  using namespace std::string_view_literals;
  // The sv literal keeps the bytes after the NUL; a plain C string would end at D:\plain, which
  // exists and would be accepted.
  EXPECT_EQ(DosToHostPath("D:\\plain\0x"sv).error, kDosPathNotFound);
}

// No value in dos means that no DOS path can name the host path.
struct Reverse {
  std::string host;
  std::optional<std::string> dos;
};

TEST_F(DosPathTest, HostPathsMapThroughTheLongestDrive) {
  ASSERT_TRUE(MapDrive('D', dir.path() + "/Shots"));
  ASSERT_TRUE(MapDrive('E', dir.path() + "/Shots/Day1"));
  // What lies outside D and E falls to C at the root, so the temporary directory's own path
  // appears in the result, with backslashes.
  std::string cBelow = "C:" + dir.path();
  std::replace(cBelow.begin(), cBelow.end(), '/', '\\');
  // A drive matches on whole names, so Shotsy does not belong to D, which is mapped to Shots. A
  // backslash inside a host name would read as a separator and is refused. With "C:\" in front,
  // 256 x's make 259 characters and pass; 257 make 260 and do not.
  const Reverse cases[] = {
      {"/data/shot01.tga", "C:\\data\\shot01.tga"},
      {"/", "C:\\"},
      {"/a//b/./../c", "C:\\a\\c"},
      {dir.path() + "/Shots/shot.tga", "D:\\shot.tga"},
      {dir.path() + "/Shots", "D:\\"},
      {dir.path() + "/Shots/Day1/Take01.TGA", "E:\\Take01.TGA"},
      {dir.path() + "/Shotsy/z", cBelow + "\\Shotsy\\z"},
      {"/a\\b", std::nullopt},
      {std::string("/").append(kMaxDosPath - 3, 'x'), std::string("C:\\").append(kMaxDosPath - 3, 'x')},
      {std::string("/").append(kMaxDosPath - 2, 'x'), std::nullopt},
      {"", std::nullopt},
  };
  for (const Reverse& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostToDosPath(c.host), c.dos);
  }
  // D and E do not hold /data, so without C no drive is left for it.
  UnmapDrive('C');
  EXPECT_EQ(HostToDosPath("/data/shot01.tga"), std::nullopt);
}

TEST_F(DosPathTest, RelativeHostPathsStartAtTheCurrentDirectory) {
  const auto cwd = HostToDosPath(std::filesystem::current_path().string());
  ASSERT_TRUE(cwd.has_value());
  // A current directory at a drive's root already ends in a backslash, as in "C:\".
  const std::string separator = cwd->back() == '\\' ? "" : "\\";
  EXPECT_EQ(HostToDosPath("shots/SHOT01.TGA"), *cwd + separator + "shots\\SHOT01.TGA");
}

TEST_F(DosPathTest, ExistingHostPathsRoundTrip) {
  ASSERT_TRUE(MapDrive('D', dir.path() + "/Shots"));
  // The first two lie below D; plain lies beside its directory and makes the trip through C.
  for (const std::string relative : {"Shots/Day1/Take01.TGA", "Shots/Mixed.Tga", "plain"}) {
    SCOPED_TRACE(relative);
    const auto dos = HostToDosPath(dir / relative);
    ASSERT_TRUE(dos.has_value());
    const HostPathResult back = DosToHostPath(*dos);
    EXPECT_EQ(back.error, 0);
    EXPECT_EQ(back.path, dir / relative);
  }
}

}  // namespace

// Names that differ in letter case from the files are found from one reading of their folder, however
// many are looked up, and a change to the folder is seen at the next lookup.
TEST(DosPathListingTest, AFolderIsReadOnceForAllCaseInsensitiveLookups) {
  // This test does not use the fixture, so it resets the shared drive table itself, here and at
  // its end.
  ResetDrives();
  TempDir dir;
  dir.MakeDirs("clip");
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) dir.Write("clip/shot" + std::to_string(1000 + i) + ".tga", {1});
  // A folder changed just now may change again within its time's granularity; one changed an hour
  // ago is listed once.
  const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  // Comes after the last write, because adding a file sets its folder's time to now.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "clip").c_str(), hourAgo, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, dir.path().c_str(), hourAgo, 0), 0);
  ASSERT_TRUE(MapDrive('D', dir.path()));

  // The counter runs on across tests, so the difference is what counts.
  const std::size_t before = detail::FolderReads();
  for (int i = 0; i < kFiles; ++i) {
    const std::string number = std::to_string(1000 + i);
    EXPECT_EQ(DosToHostPath("D:\\CLIP\\SHOT" + number + ".TGA").path, dir / ("clip/shot" + number + ".tga"));
  }
  // A missing name is answered from the same listing and comes back as written.
  EXPECT_EQ(DosToHostPath("D:\\CLIP\\SHOT9999.TGA").path, dir / "clip/SHOT9999.TGA");
  EXPECT_EQ(detail::FolderReads() - before, 2u);  // the folder holding clip, and clip

  // Adding the file moves the folder's time from an hour ago to now, which makes the earlier
  // listing out of date.
  dir.Write("clip/shot9999.tga", {2});
  EXPECT_EQ(DosToHostPath("D:\\CLIP\\SHOT9999.TGA").path, dir / "clip/shot9999.tga");
  ResetDrives();
}
