// zorvante info, run as a program on files the Targa writer made.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tgawriter/tga_writer.h"

namespace {

using tgawriter::EncodeTga;
using tgawriter::Picture;
using TgaOptions = tgawriter::Options;

// What one run of the program left behind. The status stays -1 when the command did not exit
// normally.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Wraps an argument for the shell in single quotes, inside which nothing is special. A single
// quote closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a temporary folder of its own for its pictures and for the captured output, so
// that a sequence count sees only the files which that test wrote.
class InfoCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the Xs in place, so the pattern must be a writable string, and directory_
    // is taken from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "kerva-info-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    std::error_code error;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(directory_, error);
  }

  // Returns the full path as a string, ready to be passed to Run. A file of the same name is
  // replaced.
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = directory_ / name;
    EXPECT_TRUE(tgawriter::WriteFile(path, bytes));
    return path.string();
  }

  // Goes through the shell, which does the redirection; every argument is quoted because paths may
  // hold quotes or spaces. Each run overwrites the two capture files, and they are read before
  // returning, so an earlier Outcome stays valid.
  Outcome Run(const std::vector<std::string>& args) {
    std::string command = Quoted(KERVA_ZORVANTE_PATH);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    const auto out = directory_ / "stdout.txt";
    const auto err = directory_ / "stderr.txt";
    command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string());
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // std::system gives a wait status, from which the exit code has to be taken out.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = Slurp(out);
    outcome.err = Slurp(err);
    return outcome;
  }

  std::filesystem::path directory_;
};

// A picture of one colour. The depth is 24 only by default: options may ask for another, as the
// test of a still does with 32.
std::vector<std::uint8_t> Picture24(std::uint16_t width, std::uint16_t height, TgaOptions options = {}) {
  return EncodeTga(Picture::Filled(width, height, 0x00336699), options);
}

TEST_F(InfoCommandTest, StillShowsTheAnswerAndTheHeader) {
  TgaOptions options;
  options.imageType = 10;
  options.pixelDepth = 32;
  const std::string path = Write("SHOT01.TGA", Picture24(5, 4, options));
  // A second numbered file stands beside the first, so the answer of 1 frame shows that without
  // --sequence neighbours are not counted.
  Write("SHOT02.TGA", Picture24(5, 4, options));
  const Outcome outcome = Run({"info", path});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string expected[] = {
      "  bounds     0, 0, 5, 4 (5 x 4)\n",
      "  depth      32\n",
      "  duration   16777215 (still)\n",
      "  frames     1\n",
      "  kind       still\n",
      "  header     type 10 (run-length true colour), depth 32, 5 x 4, origin bottom-left, pixels left to right\n",
  };
  // Looks for each line by itself, so other lines in the output do not matter. The whole output is
  // printed when one is absent.
  for (const std::string& line : expected) EXPECT_NE(outcome.out.find(line), std::string::npos) << line << outcome.out;
}

// All four combinations of the two flags are tried, so that swapping them or ignoring one cannot
// pass.
TEST_F(InfoCommandTest, OriginAndPixelOrderComeFromTheDescriptor) {
  const struct {
    bool topFirst;
    bool rightToLeft;
    const char* shown;
  } cases[] = {
      {false, false, "origin bottom-left, pixels left to right"},
      {true, false, "origin top-left, pixels left to right"},
      {false, true, "origin bottom-left, pixels right to left"},
      {true, true, "origin top-left, pixels right to left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    TgaOptions options;
    options.topFirst = c.topFirst;
    options.rightToLeft = c.rightToLeft;
    const Outcome outcome = Run({"info", Write("O.TGA", Picture24(2, 2, options))});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find(c.shown), std::string::npos) << outcome.out;
  }
}

TEST_F(InfoCommandTest, SequenceAsJson) {
  // Four files are written, but the command is given the second. Frames are counted from there on:
  // F002, F003 and F004 make 3 frames, and 3 * 600 gives the duration of 1800.
  for (int i = 1; i <= 4; ++i) Write(fmt::format("F{:03}.TGA", i), Picture24(3, 2));
  const std::string path = (directory_ / "F002.TGA").string();
  const Outcome outcome = Run({"info", path, "--sequence", "--json"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // Builds the DOS path the program should report: the drive C: in front and the slashes turned
  // round, so /tmp/x becomes C:\tmp\x.
  std::string dosPath = "C:" + path;
  for (char& c : dosPath)
    if (c == '/') c = '\\';
  // JSON needs each backslash doubled, which the path with forward slashes does not.
  std::string escapedDos;
  for (char c : dosPath) escapedDos += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // Compared as a whole, so the order of the keys, the spacing and the final newline are part of
  // what is checked.
  EXPECT_EQ(outcome.out,
            fmt::format("{{\"path\": \"{}\", \"dosPath\": \"{}\", \"code\": 0, \"width\": 3, \"height\": 2, "
                        "\"depth\": 24, \"duration\": 1800, \"frames\": 3, \"still\": false, \"header\": {{\"type\": "
                        "2, \"depth\": 24, \"width\": 3, \"height\": 2, \"origin\": \"bottom-left\", \"pixelOrder\": "
                        "\"left-to-right\", \"idLength\": 0, \"colourMapType\": 0, \"mapFirst\": 0, \"mapLength\": 0, "
                        "\"mapEntrySize\": 0, \"xOrigin\": 0, \"yOrigin\": 0}}, \"imageId\": null, \"footer\": false, "
                        "\"extension\": null, \"alpha\": {{\"use\": \"none\", \"reason\": \"the plug-in reports depth 24 "
                        "and the file is not 16-bit grey\"}}}}\n",
                        path, escapedDos));
}

// Numbers of a single digit count as a sequence too: S7 to S9 are 3 frames of 600. The option
// stands before the path here and after it in the JSON test, and both orders must work.
TEST_F(InfoCommandTest, SequenceTextCountsFrames) {
  for (int i = 7; i <= 9; ++i) Write(fmt::format("S{}.TGA", i), Picture24(1, 1));
  const Outcome outcome = Run({"info", "--sequence", (directory_ / "S7.TGA").string()});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("  duration   1800 (3 of 600)\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("  kind       sequence\n"), std::string::npos) << outcome.out;
}

TEST_F(InfoCommandTest, RefusalsGiveTheCodeAPlainMessageAndAFailingStatus) {
  // Makes a header without pixels. The size is patched in after encoding, so a picture of 2049 or
  // 4000 pixels a side need not be built.
  auto header = [](std::uint8_t type, std::uint16_t width, std::uint16_t height) {
    TgaOptions options;
    options.imageType = type;
    auto file = EncodeTga(Picture{}, options);
    tgawriter::PutLe16(file, tgawriter::kOffsetWidth, width);
    tgawriter::PutLe16(file, tgawriter::kOffsetHeight, height);
    return file;
  };
  // Each case breaks one rule. The width of 2049 is just over the limit and the 17 bytes are just
  // short of the 18-byte header. The code is the answer of the plug-in, and the message also names
  // the offending value where there is one.
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    int code;
    const char* message;
  } cases[] = {
      {"TYPE7.TGA", header(7, 1, 1), 2, "not a Targa file this plug-in reads: image type 7"},
      {"WIDE.TGA", header(2, 2049, 1), 1, "picture wider than 2048 pixels (width 2049)"},
      {"TALL.TGA", header(2, 1, 4000), 1, "picture taller than 2048 pixels (height 4000)"},
      {"SHORT.TGA", tgawriter::CutShort(Picture24(1, 1), 17), 1, "file too short for a Targa header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.file);
    const Outcome text = Run({"info", path});
    EXPECT_NE(text.status, 0);
    // The text form puts the refusal on standard error, with the path as it was given.
    EXPECT_EQ(text.err, fmt::format("zorvante: {}: {} (code {})\n", path, c.message, c.code));

    const Outcome json = Run({"info", "--json", path});
    EXPECT_NE(json.status, 0);
    // With --json the refusal is on standard output as well, with the size given as 0 x 0 even
    // though the header holds other numbers.
    EXPECT_NE(json.out.find(fmt::format("\"code\": {}, \"width\": 0, \"height\": 0", c.code)), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(fmt::format("\"message\": \"{}\"}}\n", c.message)), std::string::npos) << json.out;
  }
}

TEST_F(InfoCommandTest, ShowsTheImageIdAndExtensionArea) {
  TgaOptions options;
  options.imageId = {'S', 'h', 'o', 't', ' ', '1'};
  tgawriter::Extension extension;
  extension.author = "A. Painter";
  // The quotes are in the comment on purpose: the text form shows them as they are, the JSON form
  // must escape them.
  extension.comments = "first \"take\"";
  // Month, day, year, then the time; both forms of output show it as year-month-day.
  extension.stamp = {12, 31, 1999, 23, 59, 58};
  extension.jobName = "Job";
  extension.jobTime = {1, 2, 3};
  extension.software = "Writer";
  // Kept as hundredths: 150 with the letter b is shown as 1.50b in text, while JSON gives the
  // number and the letter apart.
  extension.softwareVersion = 150;
  extension.versionLetter = 'b';
  extension.attributesType = 3;
  options.extension = extension;
  const std::string path = Write("EXT.TGA", Picture24(2, 1, options));

  const Outcome text = Run({"info", path});
  EXPECT_EQ(text.status, 0) << text.err;
  // The extension starts at 30 because the header takes 18 bytes, the image ID 6, and two pixels
  // of 3 bytes another 6.
  const std::string lines[] = {
      "  image ID   6 bytes: \"Shot 1\"\n",
      "  extension  at 30, attributes type 3 (alpha)\n",
      "  author     A. Painter\n",
      "  software   Writer 1.50b\n",
      "  date       1999-12-31 23:59:58\n",
      "  job        Job (1:02:03)\n",
      "  comment    first \"take\"\n",
  };
  for (const std::string& line : lines) EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;

  const Outcome json = Run({"info", "--json", path});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"imageId\": \"Shot 1\", \"footer\": true, \"extension\": {\"author\": \"A. Painter\", "
                          "\"comments\": [\"first \\\"take\\\"\"], \"date\": \"1999-12-31 23:59:58\", \"jobName\": \"Job\", "
                          "\"jobTime\": [1, 2, 3], \"software\": \"Writer\", \"softwareVersion\": 150, "
                          "\"versionLetter\": \"b\", \"attributesType\": 3}, \"alpha\": "),
            std::string::npos)
      << json.out;
}

// A missing file gives code 3 in both places, the JSON on standard output and the message on
// standard error.
TEST_F(InfoCommandTest, MissingFileFailsWithCode3) {
  const Outcome outcome = Run({"info", "--json", (directory_ / "NONE.TGA").string()});
  EXPECT_NE(outcome.status, 0);
  EXPECT_NE(outcome.out.find("\"code\": 3"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.err.find("(code 3)"), std::string::npos) << outcome.err;
}

TEST_F(InfoCommandTest, JsonEscapesThePath) {
  const std::string path = Write("A\"B.TGA", Picture24(1, 1));
  const Outcome outcome = Run({"info", "--json", path});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The text looked for starts with a backslash, so it matches the DOS path, which stands right
  // before the code. The quote in the file name must be escaped there.
  EXPECT_NE(outcome.out.find("\\A\\\"B.TGA\", \"code\""), std::string::npos) << outcome.out;
}

}  // namespace
