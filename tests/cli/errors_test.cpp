// Every bad input or argument gives one line on standard error and its own exit status, whichever
// subcommand meets it.
#include <gtest/gtest.h>
#include <unistd.h>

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

// Runs the program on damaged files, wrong arguments and places that cannot be written, and checks
// the exit status, the single failure line and what is left behind. SetUp makes one good picture
// and the bad inputs, and EveryCommand turns a path into one command line for each of four
// subcommands. The tests with several cases loop over a table and use SCOPED_TRACE to name the
// case that failed. Help, the version and info on a picture without size are the runs that must
// succeed.
constexpr int kUsage = 2;
constexpr int kInput = 3;
// For a file whose image type the plug-in does not read, as against 5, given for files that are
// too short, too wide or without a size.
constexpr int kNotTarga = 4;
constexpr int kBadPicture = 5;
constexpr int kOutput = 8;

class ErrorsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    good_ = Write("GOOD01.TGA", Marked(4, 3));
    // This file and the two after it start as a good one and have one thing changed, so nothing
    // else can be the cause of the failure.
    auto typeSeven = tgawriter::EncodeTga(Marked(4, 3), {});
    typeSeven[tgawriter::kOffsetImageType] = 7;
    notTarga_ = Write("TYPE7.TGA", typeSeven);
    // One byte short of the 18-byte Targa header.
    tooShort_ = Write("SHORT.TGA", tgawriter::CutShort(tgawriter::EncodeTga(Marked(4, 3), {}), 17));
    auto wide = tgawriter::EncodeTga(Marked(4, 3), {});
    // One pixel past the limit of 2048. The pixel data is still that of a 4x3 picture, yet the
    // message must be about the width.
    tgawriter::PutLe16(wide, tgawriter::kOffsetWidth, 2049);
    tooWide_ = Write("WIDE.TGA", wide);
    std::filesystem::create_directories(Path("folder.tga"));
  }

  // The same input through each subcommand that imports a file.
  std::vector<std::vector<std::string>> EveryCommand(const std::string& input) const {
    // info has to stay first: the test for pictures of no size takes the first entry off to leave
    // the commands that draw. The subcommand must stay at index 0, where the tests read it.
    return {{"info", input},
            {"render", input, "--out", Path("render.png").string()},
            {"export", input, "--out", Path("exported").string()},
            {"sheet", input, "--out", Path("sheet.png").string()}};
  }

  std::string good_, notTarga_, tooShort_, tooWide_;
};

// Five inputs go through four subcommands, twenty runs in all, and a given input must fail with
// the same status and words whichever one reads it.
TEST_F(ErrorsTest, BadInputFilesGiveTheirStatusInEveryCommand) {
  const struct {
    const char* name;
    std::string path;
    int status;
    const char* says;
  } cases[] = {
      {"missing", Path("NONE.TGA").string(), kInput, "no such file"},
      {"folder", Path("folder.tga").string(), kInput, "a folder"},
      {"image type 7", notTarga_, kNotTarga, "not a Targa file this plug-in reads: image type 7"},
      {"17 bytes", tooShort_, kBadPicture, "file too short for a Targa header"},
      {"2049 wide", tooWide_, kBadPicture, "picture wider than 2048 pixels (width 2049)"},
  };
  for (const auto& c : cases) {
    for (const auto& args : EveryCommand(c.path)) {
      SCOPED_TRACE(fmt::format("{}: {}", c.name, args[0]));
      const Outcome outcome = Run(args);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_TRUE(OneFailureLine(outcome));
      EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
      // info still tells what it learnt of the file; the others write nothing.
      if (args[0] == "info") {
        EXPECT_NE(outcome.out.find(c.says), std::string::npos) << outcome.out;
      } else {
        EXPECT_EQ(outcome.out, "");
      }
    }
  }
  // Looked at once, after all the runs: nothing in this test deletes files, so output from any of
  // them would still be there.
  EXPECT_FALSE(std::filesystem::exists(Path("render.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("exported")));
  EXPECT_FALSE(std::filesystem::exists(Path("sheet.png")));
}

// Each bad value is one line that names the option, the value and what it takes, never the
// parser's own words, and the status of a usage error.
TEST_F(ErrorsTest, BadArgumentsAreUsageErrorsThatSayWhatIsExpected) {
  const std::string out = Path("o.png").string();
  const std::string d = Path("d").string();
  // The table mixes mistakes in the form of the command line, which point to --help, with values
  // that an option refuses. In --size, 0x5 is a width of 0 and a height of 5, not a hexadecimal
  // number. The -1 after --frame has to be taken as its value, not as another option. A scale of
  // 3000 is itself within bounds and fails because 4x3 becomes 12000x9000. --drive is tried both
  // before and after the subcommand.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"info", good_, "--bogus"}, "info: unknown option --bogus (see zorvante info --help)"},
      {{"info"}, "info: path is required (see zorvante info --help)"},
      {{"frobnicate", good_}, "frobnicate is not a subcommand (see zorvante --help)"},
      {{}, "no subcommand given (see zorvante --help)"},
      {{"export", good_}, "export: --out is required (see zorvante export --help)"},
      {{"render", good_, "-o", out, "--frame"}, "render: --frame: a value is missing (see zorvante render --help)"},
      {{"render", good_, "-o", out, "--frame", "3-7"}, "--frame 3-7: expected a frame number, 0 or more"},
      {{"render", good_, "-o", out, "--frame", "-1"}, "--frame -1: expected a frame number, 0 or more"},
      {{"render", good_, "-o", out, "--frame=x"}, "--frame x: expected a frame number, 0 or more"},
      {{"render", good_, "-o", out, "--time", "1.5"}, "--time 1.5: expected a host time, 0 or more"},
      {{"render", good_, "-o", out, "--time", "0", "--frame", "0"},
       "render: --time and --frame cannot be given together (see zorvante render --help)"},
      {{"export", good_, "--out", d, "--size", "0x5"},
       "--size 0x5: expected WxH, WxH!, WxH^, WxH>, WxH<, Wx, xH or N%, each side from 1 to 8192"},
      {{"export", good_, "--out", d, "--size", "x"},
       "--size x: expected WxH, WxH!, WxH^, WxH>, WxH<, Wx, xH or N%, each side from 1 to 8192"},
      {{"export", good_, "--out", d, "--size", "12"},
       "--size 12: expected WxH, WxH!, WxH^, WxH>, WxH<, Wx, xH or N%, each side from 1 to 8192"},
      {{"export", good_, "--out", d, "--size", "8193x2"},
       "--size 8193x2: expected WxH, WxH!, WxH^, WxH>, WxH<, Wx, xH or N%, each side from 1 to 8192"},
      {{"export", good_, "--out", d, "--scale", "0"},
       "--scale 0: expected a factor above 0, at most 8192, or a percentage (50%)"},
      {{"export", good_, "--out", d, "--scale", "-2"},
       "--scale -2: expected a factor above 0, at most 8192, or a percentage (50%)"},
      {{"export", good_, "--out", d, "--scale", "nan"},
       "--scale nan: expected a factor above 0, at most 8192, or a percentage (50%)"},
      {{"export", good_, "--out", d, "--scale", "3000"},
       "--scale 3000: 4x3 scaled gives 12000x9000, larger than 8192 on a side"},
      {{"export", good_, "--out", d, "--size", "2x2", "--scale", "2"},
       "export: --size and --scale cannot be given together (see zorvante export --help)"},
      {{"export", good_, "--out", d, "--format", "gif"}, "--format gif: expected png, pam or y4m"},
      {{"sheet", good_, "--out", Path("s.gif").string()},
       fmt::format("--out {}: expected a name ending in .png, .pam or .ppm, or - for PNG on standard output",
                   Path("s.gif").string())},
      {{"sheet", good_, "--out", out, "--columns", "0"}, "--columns 0: expected a number of columns from 1 to 16384"},
      {{"sheet", good_, "--out", out, "--columns", "two"},
       "--columns two: expected a number of columns from 1 to 16384"},
      {{"sheet", good_, "--out", out, "--thumb", "x"},
       "--thumb x: expected WxH, Wx or xH (a box of the picture's shape), each side from 1 to 8192"},
      {{"play", good_, "--loops", "0"}, "--loops 0: expected a number of times, 1 or more"},
      {{"--drive", "Q", "info", good_}, "--drive Q: expected X:=DIR, a drive letter and a folder"},
      {{"--drive", "1:=/", "info", good_}, "--drive 1:=/: expected X:=DIR with X a drive letter from A to Z"},
      {{"info", good_, "--drive", "D:="}, "--drive D:=: expected X:=DIR with a folder after :="},
      {{"info", good_, "--drive", fmt::format("D:={}", Path("no-such-folder").string())},
       fmt::format("--drive D:={}: expected X:=DIR with DIR an existing folder", Path("no-such-folder").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.status, kUsage);
    EXPECT_TRUE(OneFailureLine(outcome));
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  // Many of the export lines name this folder for --out; a refused argument must stop the run
  // before it is made.
  EXPECT_FALSE(std::filesystem::exists(Path("d")));
}

TEST_F(ErrorsTest, VersionComesFromTheProject) {
  const Outcome outcome = Run({"--version"});
  EXPECT_EQ(outcome.status, 0);
  // KERVA_VERSION is a string literal that the compiler joins to its neighbours, and the whole
  // output is compared, newline included.
  EXPECT_EQ(outcome.out, "zorvante " KERVA_VERSION "\n");
}

TEST_F(ErrorsTest, HelpListsTheExitStatuses) {
  // The first entry spells out its type because the list's element type is deduced from it; the
  // bare braces that follow do not give one.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"info", "--help"},
                                               {"render", "--help"},
                                               {"export", "--help"},
                                               {"sheet", "--help"},
                                               {"play", "--help"},
                                               {"resources", "--help"},
                                               {"help"},
                                               {"help", "play"},
                                               {"help", "resources"}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("Exit status:\n  0  success\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\n  8  output cannot be written\n"), std::string::npos) << outcome.out;
  }
}

TEST_F(ErrorsTest, OutputThatCannotBeWrittenIsStatus8) {
  // A missing folder, a folder where a file should go, and a file where a folder should go. The
  // output path is at index 3 in each entry, and the loop below names the case by it.
  std::vector<std::vector<std::string>> cases = {
      {"sheet", good_, "--out", Path("no-folder/s.png").string()},
      {"sheet", good_, "--out", Path("folder.png").string()},
      {"render", good_, "--out", Path("no-folder/r.pam").string()},
      {"export", good_, "--out", good_},
  };
  // Made before the loop runs; the entry above holds just its name.
  std::filesystem::create_directories(Path("folder.png"));
  // Root is not held back by permission bits and could write to the locked folder, so these two
  // cases are added for other users.
  if (geteuid() != 0) {
    std::filesystem::create_directories(Path("locked"));
    // Readable and searchable but not writable: the folder can be found, yet no file can be made
    // in it.
    std::filesystem::permissions(Path("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    cases.push_back({"sheet", good_, "--out", Path("locked/s.png").string()});
    cases.push_back({"export", good_, "--out", Path("locked").string()});
  }
  for (const auto& args : cases) {
    SCOPED_TRACE(args[3]);
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, kOutput);
    EXPECT_TRUE(OneFailureLine(outcome));
  }
}

TEST_F(ErrorsTest, PluginThatCannotBeLoadedIsStatus1) {
  // The input is the good picture, so the failure has to come from the plug-in's path.
  const Outcome outcome = Run({"--plugin", Path("none.qlx").string(), "info", good_});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(OneFailureLine(outcome));
}

}  // namespace

namespace {

// A picture of no size has one answer: info tells it as it is, and every command that must draw it
// says there is nothing to draw, with status 5.
TEST_F(ErrorsTest, APictureOfNoSizeIsStatus5WhereverItMustBeDrawn) {
  // Both sides zero, then each of them alone, since one zero side is enough to leave no pixels.
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{3, 0}}) {
    auto file = tgawriter::EncodeTga(tgawriter::Picture{}, {});
    // The sides go straight into the header of an already encoded file, low byte first as Targa
    // stores them.
    tgawriter::PutLe16(file, tgawriter::kOffsetWidth, static_cast<std::uint16_t>(width));
    tgawriter::PutLe16(file, tgawriter::kOffsetHeight, static_cast<std::uint16_t>(height));
    const std::string path = Write("EMPTY.TGA", file);
    SCOPED_TRACE(fmt::format("{}x{}", width, height));
    const Outcome info = Run({"info", path});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(fmt::format("({} x {})", width, height)), std::string::npos) << info.out;
    std::vector<std::vector<std::string>> commands = EveryCommand(path);
    commands.erase(commands.begin());
    commands.push_back({"play", path});
    // Asking for 8x8 must not help: there are no pixels to scale up from, and the message still
    // gives the file's own size.
    commands.push_back({"render", path, "--size", "8x8", "-o", Path("sized.png").string()});
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0]);
      const Outcome outcome = Run(args);
      EXPECT_EQ(outcome.status, kBadPicture);
      EXPECT_TRUE(OneFailureLine(outcome));
      // Compared whole, so all the commands must word it the same way and name the path as it was
      // given.
      EXPECT_EQ(outcome.err, fmt::format("zorvante: {}: the picture is {}x{} pixels: there is nothing to draw\n", path,
                                         width, height));
    }
  }
}

}  // namespace
