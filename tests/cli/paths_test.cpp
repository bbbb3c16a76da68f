// Host paths given on the command line become DOS paths through the drive mapping; --drive adds
// drives, before the subcommand or after it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Marked;
using kerva_cli_test::OneFailureLine;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;

// Expects an absolute path without dot segments, as it only puts C: in front and turns the
// slashes. The last test also uses it to measure how long a DOS path gets.
std::string DosOf(const std::filesystem::path& path) {
  std::string dos = "C:" + path.string();
  for (char& c : dos)
    if (c == '/') c = '\\';
  return dos;
}

class PathsTest : public ProgramTest {};

TEST_F(PathsTest, HostPathsRelativeOrAbsoluteBecomeDosPaths) {
  Write("shots/SHOT01.TGA", Marked(2, 2));
  const std::string dos = DosOf(Path("shots/SHOT01.TGA"));
  // All four spellings name one file, so they must give one DOS path. The from field is the folder
  // the program is started in; ../SHOT01.TGA finds the file only from shots/sub.
  const struct {
    const char* name;
    std::string path;
    std::filesystem::path from;
  } cases[] = {
      {"absolute", Path("shots/SHOT01.TGA").string(), directory_},
      {"relative", "shots/SHOT01.TGA", directory_},
      {"dot segments", "./shots/../shots/./SHOT01.TGA", directory_},
      {"from below", "../SHOT01.TGA", Path("shots/sub")},
  };
  // The last case starts in this folder, so it has to exist before the loop runs.
  std::filesystem::create_directories(Path("shots/sub"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run({"info", c.path}, {.directory = c.from, .terminal = false});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(fmt::format("  DOS path   {}\n", dos)), std::string::npos) << outcome.out;
  }
}

TEST_F(PathsTest, DriveOptionsBeforeOrAfterTheSubcommandMapDrives) {
  Write("shots/SHOT01.TGA", Marked(2, 2));
  const std::string drive = "D:=" + Path("shots").string();
  // The third case uses a lower-case letter and a relative folder: d:=. means the folder the
  // program runs in, which is shots, and must still be shown as D:.
  const std::vector<std::vector<std::string>> cases = {
      {"--drive", drive, "info", Path("shots/SHOT01.TGA").string()},
      {"info", Path("shots/SHOT01.TGA").string(), "--drive", drive},
      {"info", "SHOT01.TGA", "--drive", "d:=."},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const Outcome outcome = Run(args, {.directory = Path("shots"), .terminal = false});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("  DOS path   D:\\SHOT01.TGA\n"), std::string::npos) << outcome.out;
  }
}

TEST_F(PathsTest, TheDeepestDriveWinsAndSequencesAreFoundThroughIt) {
  for (int k = 1; k <= 3; ++k) Write(fmt::format("a/b/S{}.TGA", k), Marked(2, 2, static_cast<std::uint32_t>(k)));
  // Both drives contain the file. E: would give E:\b\S1.TGA, but F: is mapped deeper and wins
  // although it is named second.
  const Outcome outcome = Run({"--drive", "E:=" + Path("a").string(), "--drive", "F:=" + Path("a/b").string(), "info",
                               Path("a/b/S1.TGA").string(), "--sequence"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("  DOS path   F:\\S1.TGA\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("  frames     3\n"), std::string::npos) << outcome.out;
}

TEST_F(PathsTest, PathsTheMappingCannotCarryAreRefusedClearly) {
  Write("in/A.TGA", Marked(2, 2));
  // Adds folders of 60 letters until the DOS path of the folder alone is past 259 characters. The
  // host accepts names of that length.
  std::filesystem::path deep = directory_;
  while (DosOf(deep).size() <= 259) deep /= std::string(60, 'd');
  std::filesystem::create_directories(deep);
  // Write takes names below the test's folder, so the absolute path is made relative first.
  Write((deep / "A.TGA").lexically_relative(directory_).string(), Marked(2, 2));
  Write("back\\slash.tga", Marked(2, 2));

  // The first case breaks two rules, as its file lies outside C: and also has a backslash in its
  // name. The expected message shows that the drive is looked up first.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"outside the drives",
       {"--drive", "C:=" + Path("in").string(), "info", Path("back\\slash.tga").string()},
       "outside every DOS drive"},
      {"too long", {"info", (deep / "A.TGA").string()}, "more than 259"},
      {"backslash in a name", {"info", Path("back\\slash.tga").string()}, "backslash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_TRUE(OneFailureLine(outcome));
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
  }
}

}  // namespace
