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

constexpr int kUsage = 2;
constexpr int kInput = 3;
constexpr int kNotTarga = 4;
constexpr int kBadPicture = 5;
constexpr int kOutput = 8;

class ErrorsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    good_ = Write("GOOD01.TGA", Marked(4, 3));
    auto typeSeven = tgawriter::EncodeTga(Marked(4, 3), {});
    typeSeven[tgawriter::kOffsetImageType] = 7;
    notTarga_ = Write("TYPE7.TGA", typeSeven);
    tooShort_ = Write("SHORT.TGA", tgawriter::CutShort(tgawriter::EncodeTga(Marked(4, 3), {}), 17));
    auto wide = tgawriter::EncodeTga(Marked(4, 3), {});
    tgawriter::PutLe16(wide, tgawriter::kOffsetWidth, 2049);
    tooWide_ = Write("WIDE.TGA", wide);
    std::filesystem::create_directories(Path("folder.tga"));
  }

  // The same input through each subcommand that imports a file.
  std::vector<std::vector<std::string>> EveryCommand(const std::string& input) const {
    return {{"info", input},
            {"render", input, "--out", Path("render.png").string()},
            {"export", input, "--out", Path("exported").string()},
            {"sheet", input, "--out", Path("sheet.png").string()}};
  }

  std::string good_, notTarga_, tooShort_, tooWide_;
};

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
      EXPECT_EQ(outcome.out, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Path("render.png")));
  EXPECT_FALSE(std::filesystem::exists(Path("exported")));
  EXPECT_FALSE(std::filesystem::exists(Path("sheet.png")));
}

TEST_F(ErrorsTest, BadArgumentsAreUsageErrors) {
  const std::string out = Path("o.png").string();
  const std::vector<std::vector<std::string>> cases = {
      {"info", good_, "--bogus"},
      {"info"},
      {"frobnicate", good_},
      {},
      {"export", good_},
      {"export", good_, "--out", Path("d").string(), "--size", "0x5"},
      {"export", good_, "--out", Path("d").string(), "--size", "12"},
      {"export", good_, "--out", Path("d").string(), "--size", "8193x2"},
      {"export", good_, "--out", Path("d").string(), "--scale", "0"},
      {"export", good_, "--out", Path("d").string(), "--scale", "-2"},
      {"export", good_, "--out", Path("d").string(), "--scale", "3000"},
      {"export", good_, "--out", Path("d").string(), "--size", "2x2", "--scale", "2"},
      {"export", good_, "--out", Path("d").string(), "--format", "gif"},
      {"sheet", good_, "--out", Path("s.gif").string()},
      {"sheet", good_, "--out", out, "--columns", "0"},
      {"sheet", good_, "--out", out, "--thumb", "x"},
      {"--drive", "Q", "info", good_},
      {"--drive", "1:=/", "info", good_},
      {"info", good_, "--drive", fmt::format("D:={}", Path("no-such-folder").string())},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, kUsage);
    EXPECT_TRUE(OneFailureLine(outcome));
    EXPECT_EQ(outcome.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(Path("d")));
}

TEST_F(ErrorsTest, HelpListsTheExitStatuses) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"info", "--help"}, {"render", "--help"},
                                               {"export", "--help"}, {"sheet", "--help"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome outcome = Run(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("Exit status:\n  0  success\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("\n  8  output cannot be written\n"), std::string::npos) << outcome.out;
  }
}

TEST_F(ErrorsTest, OutputThatCannotBeWrittenIsStatus8) {
  std::vector<std::vector<std::string>> cases = {
      {"sheet", good_, "--out", Path("no-folder/s.png").string()},
      {"sheet", good_, "--out", Path("folder.png").string()},
      {"render", good_, "--out", Path("no-folder/r.pam").string()},
      {"export", good_, "--out", good_},
  };
  std::filesystem::create_directories(Path("folder.png"));
  if (geteuid() != 0) {
    std::filesystem::create_directories(Path("locked"));
    std::filesystem::permissions(Path("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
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
  const Outcome outcome = Run({"--plugin", Path("none.qlx").string(), "info", good_});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(OneFailureLine(outcome));
}

}  // namespace
