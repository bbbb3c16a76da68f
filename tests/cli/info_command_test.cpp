// zorvante info, run as a program on files the Targa writer made.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program_test.h"
#include "tgawriter/tga_writer.h"

namespace {

using tgawriter::EncodeTga;
using tgawriter::Picture;
using TgaOptions = tgawriter::Options;
using Json = nlohmann::json;
using kerva_cli_test::Outcome;

// Standard output as JSON, read by a strict parser (it refuses text that is not UTF-8).
Json Parsed(const std::string& text) { return Json::parse(text); }

// Adds nothing to ProgramTest but its own suite name: Write, Run and directory_, which the tests
// below use, all come from the base.
class InfoCommandTest : public kerva_cli_test::ProgramTest {};

// The depth is 24 bits unless options say otherwise, as in the first test, which asks for 32. One
// flat colour is enough, because the tests here check what is said of a picture and not its
// pixels.
std::vector<std::uint8_t> Picture24(std::uint16_t width, std::uint16_t height, TgaOptions options = {}) {
  return EncodeTga(Picture::Filled(width, height, 0x00336699), options);
}

TEST_F(InfoCommandTest, StillShowsTheAnswerAndTheHeader) {
  TgaOptions options;
  options.imageType = 10;
  options.pixelDepth = 32;
  const std::string path = Write("SHOT01.TGA", Picture24(5, 4, options));
  // The second numbered file is what brings up the hint. Without --sequence the answer must still
  // describe SHOT01.TGA alone, as a still of 1 frame.
  Write("SHOT02.TGA", Picture24(5, 4, options));
  const Outcome outcome = Run({"info", path});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The whole of standard error is compared, so an extra warning fails the test too. The hint is
  // no failure: the status stays 0.
  EXPECT_EQ(
      outcome.err,
      "zorvante: hint: SHOT01.TGA looks like the first frame of a numbered sequence of 2 frames: add --sequence\n");
  // Each line is looked for separately, so their order is left open. The two leading spaces and
  // the newline pin a whole line, and the unequal sides 5 and 4 would show a swap of width and
  // height.
  const std::string expected[] = {
      "  bounds     0, 0, 5, 4 (5 x 4)\n",
      "  depth      32\n",
      "  duration   16777215 (still)\n",
      "  frames     1\n",
      "  kind       still\n",
      "  header     type 10 (run-length true colour), depth 32, 5 x 4, origin bottom-left, pixels left to right\n",
  };
  for (const std::string& line : expected) EXPECT_NE(outcome.out.find(line), std::string::npos) << line << outcome.out;
}

TEST_F(InfoCommandTest, OriginAndPixelOrderComeFromTheDescriptor) {
  // Both flags in all four combinations, so an origin or pixel order taken from the wrong flag
  // shows up in at least one case.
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
  // Writes F001 to F004, but the run below starts at F002. The sequence counts from the file
  // given, so F001 is left out and 3 frames remain, lasting 3 x 600 = 1800.
  for (int i = 1; i <= 4; ++i) Write(fmt::format("F{:03}.TGA", i), Picture24(3, 2));
  const std::string path = (directory_ / "F002.TGA").string();
  const Outcome outcome = Run({"info", path, "--sequence", "--json"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The expected DOS path is built from the host path: C: in front and each slash turned into a
  // backslash, so /t/F002.TGA would give C:\t\F002.TGA.
  std::string dosPath = "C:" + path;
  for (char& c : dosPath)
    if (c == '/') c = '\\';
  const Json answer = Parsed(outcome.out);
  EXPECT_EQ(answer["path"], path);
  EXPECT_EQ(answer["dosPath"], dosPath);
  // Only the keys listed here are compared, one by one, so a new key at the top level does not
  // break this test.
  const Json expected = {{"code", 0},        {"width", 3},           {"height", 2},    {"depth", 24},
                         {"duration", 1800}, {"frames", 3},          {"still", false}, {"imageId", nullptr},
                         {"footer", false},  {"extension", nullptr}, {"status", 0},    {"message", nullptr}};
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(answer[key], value) << key;
  // The header is compared as one object, unlike the keys above: a key added to it or taken away
  // fails here until this list is changed as well.
  EXPECT_EQ(answer["header"], Json({{"type", 2},
                                    {"typeName", "uncompressed true colour"},
                                    {"depth", 24},
                                    {"width", 3},
                                    {"height", 2},
                                    {"origin", "bottom-left"},
                                    {"pixelOrder", "left-to-right"},
                                    {"descriptor", 0},
                                    {"idLength", 0},
                                    {"colourMapType", 0},
                                    {"mapFirst", 0},
                                    {"mapLength", 0},
                                    {"mapEntrySize", 0},
                                    {"xOrigin", 0},
                                    {"yOrigin", 0}}));
  EXPECT_EQ(answer["alpha"]["use"], "none");
}

TEST_F(InfoCommandTest, SequenceTextCountsFrames) {
  // The numbers have no leading zeros, and --sequence stands before the path here where the JSON
  // test puts it after. S7 to S9 are 3 frames of 600, hence 1800.
  for (int i = 7; i <= 9; ++i) Write(fmt::format("S{}.TGA", i), Picture24(1, 1));
  const Outcome outcome = Run({"info", "--sequence", (directory_ / "S7.TGA").string()});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("  duration   1800 (3 of 600)\n"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("  kind       sequence\n"), std::string::npos) << outcome.out;
}

TEST_F(InfoCommandTest, RefusalsGiveTheCodeAPlainMessageAndAFailingStatus) {
  // Builds a file whose header claims a size its pixels do not have: width and height are
  // overwritten after encoding. The refusals for size can therefore be tested without making a
  // picture thousands of pixels wide or tall.
  auto header = [](std::uint8_t type, std::uint16_t width, std::uint16_t height) {
    TgaOptions options;
    options.imageType = type;
    auto file = EncodeTga(Picture{}, options);
    tgawriter::PutLe16(file, tgawriter::kOffsetWidth, width);
    tgawriter::PutLe16(file, tgawriter::kOffsetHeight, height);
    return file;
  };
  // The limits are tested close to their edge where that is cheap: 2049 is one past the widest
  // picture of 2048, and 17 bytes are one short of the 18-byte Targa header. That last file has no
  // header to show, so its header is null.
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    int code;
    const char* message;
    const char* header;  // the header line of the text, when the host can read one
  } cases[] = {
      {"TYPE7.TGA", header(7, 1, 1), 2, "not a Targa file this plug-in reads: image type 7",
       "  header     type 7 (unknown), depth 24, 1 x 1"},
      {"WIDE.TGA", header(2, 2049, 1), 1, "picture wider than 2048 pixels (width 2049)",
       "  header     type 2 (uncompressed true colour), depth 24, 2049 x 1"},
      {"TALL.TGA", header(2, 1, 4000), 1, "picture taller than 2048 pixels (height 4000)",
       "  header     type 2 (uncompressed true colour), depth 24, 1 x 4000"},
      {"SHORT.TGA", tgawriter::CutShort(Picture24(1, 1), 17), 1, "file too short for a Targa header", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.file);
    const Outcome text = Run({"info", path});
    EXPECT_NE(text.status, 0);
    // The full error text is compared: path as given, message and code in one line.
    EXPECT_EQ(text.err, fmt::format("zorvante: {}: {} (code {})\n", path, c.message, c.code));

    // The header the host read stands in text as in JSON, beside the plug-in's refusal.
    if (c.header != nullptr) {
      EXPECT_NE(text.out.find(c.header), std::string::npos) << text.out;
    }
    // Standard output carries the refusal as well, as a result line, so the text answer is
    // complete without standard error.
    EXPECT_NE(text.out.find(fmt::format("  result     code {}: {}\n", c.code, c.message)), std::string::npos)
        << text.out;

    // The same file again as JSON, which must agree with the text run on status, code and message.
    // The top-level width is null after a refusal, even where the header object could be read.
    const Outcome json = Run({"info", "--json", path});
    EXPECT_EQ(json.status, text.status);
    const Json answer = Parsed(json.out);
    EXPECT_EQ(answer["code"], c.code);
    EXPECT_EQ(answer["status"], text.status);
    EXPECT_EQ(answer["width"], nullptr);
    EXPECT_EQ(answer["message"], c.message);
    // Compares two truth values: the JSON header is null exactly in the case that expects no
    // header line in the text.
    EXPECT_EQ(answer["header"].is_null(), c.header == nullptr) << json.out;
  }
}

TEST_F(InfoCommandTest, ShowsTheImageIdAndExtensionArea) {
  TgaOptions options;
  options.imageId = {'S', 'h', 'o', 't', ' ', '1'};
  tgawriter::Extension extension;
  extension.author = "A. Painter";
  extension.comments = "first \"take\"";
  // The stamp is given as month, day, year, hour, minute, second, and comes out as 1999-12-31
  // 23:59:58.
  extension.stamp = {12, 31, 1999, 23, 59, 58};
  extension.jobName = "Job";
  extension.jobTime = {1, 2, 3};
  extension.software = "Writer";
  // Held in hundredths: 150 with the letter b is shown as 1.50b in the text, while the JSON keeps
  // the number and the letter apart.
  extension.softwareVersion = 150;
  extension.versionLetter = 'b';
  // Above the largest signed 32-bit number, so the JSON comparison fails if the colour is printed
  // as a negative value.
  extension.keyColour = 0x80402010;
  extension.aspectNumerator = 4;
  extension.aspectDenominator = 3;
  extension.gammaNumerator = 22;
  extension.gammaDenominator = 10;
  extension.attributesType = 3;
  options.extension = extension;
  const std::string path = Write("EXT.TGA", Picture24(2, 1, options));

  const Outcome text = Run({"info", path});
  EXPECT_EQ(text.status, 0) << text.err;
  // The extension area stands at 30 because it follows an 18-byte header, the 6-byte image ID and
  // 2 x 1 pixels of 3 bytes: 18 + 6 + 6 = 30. Changing the ID or the picture's size moves it, here
  // and in the JSON offset below.
  const std::string lines[] = {
      "  image ID   6 bytes: \"Shot 1\"\n", "  extension  at 30, attributes type 3 (alpha)\n",
      "  author     A. Painter\n",          "  software   Writer 1.50b\n",
      "  date       1999-12-31 23:59:58\n", "  job        Job (1:02:03)\n",
      "  comment    first \"take\"\n",
  };
  for (const std::string& line : lines) EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;

  const Outcome json = Run({"info", "--json", path});
  EXPECT_EQ(json.status, 0) << json.err;
  const Json answer = Parsed(json.out);
  EXPECT_EQ(answer["imageId"], "Shot 1");
  EXPECT_EQ(answer["footer"], true);
  // Compared as a whole object. Inner braces that do not hold key and value pairs become arrays,
  // so comments is a list of one string, and jobTime, aspect and gamma are lists of numbers.
  EXPECT_EQ(answer["extension"], Json({{"offset", 30},
                                       {"size", 495},
                                       {"author", "A. Painter"},
                                       {"comments", {"first \"take\""}},
                                       {"date", "1999-12-31 23:59:58"},
                                       {"jobName", "Job"},
                                       {"jobTime", {1, 2, 3}},
                                       {"software", "Writer"},
                                       {"softwareVersion", 150},
                                       {"versionLetter", "b"},
                                       {"keyColour", 0x80402010},
                                       {"aspect", {4, 3}},
                                       {"gamma", {22, 10}},
                                       {"attributesType", 3},
                                       {"attributes", "alpha"}}));
}

TEST_F(InfoCommandTest, MissingFileFailsWithCode3) {
  // Even with no file to read, standard output must hold a JSON answer that parses, and the
  // failure is told on standard error besides.
  const Outcome outcome = Run({"info", "--json", (directory_ / "NONE.TGA").string()});
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(Parsed(outcome.out)["code"], 3);
  EXPECT_NE(outcome.err.find("(code 3)"), std::string::npos) << outcome.err;
}

TEST_F(InfoCommandTest, JsonEscapesThePath) {
  // A quote and a tab both need escaping inside a JSON string. Parsing the answer undoes the
  // escapes, so the path must come back exactly as written. The name is plain UTF-8, hence no
  // pathBytes.
  const std::string path = Write("A\"B\tC.TGA", Picture24(1, 1));
  const Outcome outcome = Run({"info", "--json", path});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const Json answer = Parsed(outcome.out);
  EXPECT_EQ(answer["path"], path);
  EXPECT_EQ(answer["pathBytes"], nullptr);
}

// A name that is not UTF-8 (Latin-1 bytes, a lone continuation byte, a cut-short sequence) is still
// valid JSON: the bytes become U+FFFD in the string and stand as they are in pathBytes.
TEST_F(InfoCommandTest, NamesThatAreNotUtf8GiveValidJsonAndTheirBytes) {
  // The hex escapes end where they should because the characters after them, a dot or an x, are no
  // hex digits. A name that went on with a letter from a to f would need its literal split.
  for (const std::string name : {"caf\xe9.tga", "\x80x.tga", "ab\xe2\x82.tga"}) {
    const std::string path = Write(name, Picture24(1, 1));
    SCOPED_TRACE(path);
    for (const char* form : {"--json", "--json-lines"}) {
      const Outcome outcome = Run({"info", form, path});
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      Json answer;
      // The parser throws on bad UTF-8. Asserting here ends the test with the raw output shown,
      // before the lines below read an empty answer.
      ASSERT_NO_THROW(answer = Parsed(outcome.out)) << outcome.out;
      const std::string shown = answer["path"];
      // These three bytes are U+FFFD in UTF-8.
      EXPECT_NE(shown.find("\xef\xbf\xbd"), std::string::npos) << shown;
      std::string hex;
      // The expected hex covers the whole path, folders included. The cast makes byte 0xe9 print
      // as e9 whether or not char is signed.
      for (const char c : path) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
      EXPECT_EQ(answer["pathBytes"], hex);
      EXPECT_TRUE(answer["dosPathBytes"].is_string());
    }
  }
}

// Every answer has the same keys in the same order, a failing one too: what is not known is null.
TEST_F(InfoCommandTest, EveryKeyStandsInEveryAnswer) {
  const std::string good = Write("GOOD.TGA", Picture24(2, 2));
  auto typeSeven = Picture24(1, 1);
  // Byte 2 of a Targa header is the image type; the rest of the file stays as encoded.
  typeSeven[2] = 7;
  // The good file must stay first: its keys are the reference, and the checks below take index 0
  // as the one success. The others fail in four ways: a refused type, a header cut to 5 bytes, no
  // such file, and a folder.
  const std::vector<std::string> inputs = {good, Write("TYPE7.TGA", typeSeven),
                                           Write("SHORT.TGA", tgawriter::CutShort(Picture24(1, 1), 5)),
                                           (directory_ / "NONE.TGA").string(), directory_.string()};
  std::vector<std::string> args = {"info", "--json-lines"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const Outcome outcome = Run(args);
  EXPECT_EQ(outcome.status, 4) << "the first failure's status";
  std::vector<Json> answers;
  std::size_t start = 0;
  // Cuts the output at newlines. Text after the last newline is not collected, so an answer that
  // lacks its newline makes the count below fall short.
  for (std::size_t end; (end = outcome.out.find('\n', start)) != std::string::npos; start = end + 1)
    answers.push_back(Parsed(outcome.out.substr(start, end - start)));
  ASSERT_EQ(answers.size(), inputs.size()) << outcome.out;
  std::vector<std::string> keys;
  for (const auto& item : answers[0].items()) keys.push_back(item.key());
  for (const char* key : {"header", "imageId", "footer", "extension", "alpha"})
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    std::vector<std::string> theirs;
    for (const auto& item : answers[i].items()) theirs.push_back(item.key());
    EXPECT_EQ(theirs, keys);
    EXPECT_EQ(answers[i]["status"] == 0, i == 0);
    EXPECT_EQ(answers[i]["message"].is_null(), i == 0);
  }
  // One line for each of the four failing inputs, and none for the good one.
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 4) << outcome.err;

  // --json gives the same answers as one array; text a block each.
  args[1] = "--json";
  const Outcome array = Run(args);
  EXPECT_EQ(array.status, 4);
  EXPECT_EQ(Parsed(array.out), Json(answers));
  // Takes the format option out of slot 1, which leaves plain text, the default. The inputs keep
  // their order in all three runs.
  args.erase(args.begin() + 1);
  const Outcome text = Run(args);
  EXPECT_EQ(text.status, 4);
  for (const std::string& input : inputs) EXPECT_NE(text.out.find(input + "\n  "), std::string::npos) << input;
}

}  // namespace
