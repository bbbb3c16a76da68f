// zorvante resources, run as the program itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using kerva_test::Outcome;

// Starts the built program with chosen arguments and judges it by exit status, standard output and
// standard error. SetUp makes a fresh temporary folder for each test, Run puts the program's path
// before the arguments and hands that folder to RunProcess, and TearDown deletes the folder with
// what it holds. One test looks for expected lines in the resource listing; the other passes bad
// plug-ins and bad arguments and wants a single error line.
class ZorvanteProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kerva-cli-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in place, so it needs the string's own
    // writable buffer, and pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once the folder exists: if mkdtemp fails, the assertion leaves SetUp first and
    // TearDown finds an empty path.
    directory_ = pattern;
  }
  void TearDown() override {
    // Taking an error_code keeps remove_all from throwing out of TearDown on a file system error.
    std::error_code error;
    std::filesystem::remove_all(directory_, error);
  }

  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), KERVA_ZORVANTE_PATH);
    kerva_test::ProcessOptions options;
    options.capture = directory_;
    return kerva_test::RunProcess(std::move(args), options);
  }

  std::filesystem::path directory_;
};

void ExpectLines(const std::string& text, std::initializer_list<const char*> lines) {
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // The added newline makes the text end where the line ends, so "local heap 1024 bytes" does
    // not match a line that goes on. The start is not anchored and the order of the lines is not
    // checked.
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << text;
  }
}

// Without --plugin the program loads kerva.qlx from beside itself, as it is built.
TEST_F(ZorvanteProgram, ResourcesShowsTheModuleDeclaration) {
  const Outcome run = Run({"resources"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectLines(run.out,
              {
                  "module KERVA (resident name 0)",
                  "description kerva.qlx (nonresident name 0)",
                  "local heap 1024 bytes",
                  "        1  WEP            resident         1",
                  "        7  XGETINFO       nonresident      3",
                  "        8  XGETVIDEO      nonresident      9",
                  "        9  XGETAUDIO      nonresident      5",
                  "  ZORVANTE.2     HostCopyRect            10",
                  "  ZORVANTE.4     HostGetFileRecord        1",
                  "  ZORVANTE.14    HostGetGlobals           0",
                  "resource \"TYPE\" 1000: 16 bytes, moveable pure discardable",
                  "  module type 'DRAW'",
                  "resource \"XREF\" 1000: 32 bytes, moveable pure discardable",
                  "  type 'TGA '  codes 'TGA ' 'PICT'  flags 0xE010",
                  "  type 'NTGA'  codes 'NTGA' 'PICS'  flags 0xE01A sequence",
                  "    0000  00 00 01 00 20 41 47 54  20 41 47 54 54 43 49 50  |.... AGT AGTTCIP|",
                  "resource \"XRFF\" 1000: 144 bytes, moveable pure discardable",
                  "  type 'TGA '  \"Targa (*.tga;*.vda;*.icb;*.vst)\"  pattern *.tga;*.vda;*.icb;*.vst",
                  "  type 'NTGA'  \"Targa Sequence (*.tga;*.vda;*.icb;*.vst)\"  pattern *.tga;*.vda;*.icb;*.vst",
                  "  records end at 131, 13 zero bytes follow",
              });
}

TEST_F(ZorvanteProgram, FailuresGiveOneLineOnStderrAndANonzeroStatus) {
  const std::string notAModule = (directory_ / "empty.qlx").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // program is run.
  std::ofstream(notAModule) << "not a module";
  const struct {
    std::vector<std::string> args;
    std::string stderrStart;
  } kCases[] = {
      {{"--plugin", "/nonexistent/kerva.qlx", "resources"}, "zorvante: cannot load plug-in /nonexistent/kerva.qlx: "},
      {{"--plugin", notAModule, "resources"}, "zorvante: cannot load plug-in " + notAModule + ": "},
      {{"resources", "extra"}, "zorvante: "},
      {{"nosuchcommand"}, "zorvante: "},
      {{}, "zorvante: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome run = Run(c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.rfind(c.stderrStart, 0), 0u) << run.err;
    // Must come before the newline check: on empty text find gives npos and size() - 1 wraps to
    // the same value, so that check would pass.
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "more than one line: " << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
