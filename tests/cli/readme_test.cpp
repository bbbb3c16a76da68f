// The example commands of the README and of the users' page (docs/usage.md), run on the sample that
// make_sample writes, print what the page shows: so that the two cannot drift apart. Paths, timings
// and rates are masked; a line "..." in a block stands for any number of lines.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "program_test.h"

namespace {

using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;

// The pages whose examples are run, from the top of the checkout.
constexpr std::array<std::string_view, 2> kPages = {"README.md", "docs/usage.md"};

// The checkout the pages say their examples were run in: its paths stand for the test's folder here.
constexpr std::string_view kReadmeRoot = "/home/you/kerva";

struct Example {
  int line = 0;         // of the command in its page
  std::string command;  // after "$ "
  std::vector<std::string> expected;
};

// Every "$ zorvante ..." in a page's fenced blocks with the lines that follow it, and every
// "$ echo $?" (expected: the status of the command before it).
std::vector<Example> ReadExamples(const std::filesystem::path& readme) {
  std::ifstream in(readme);
  std::vector<Example> examples;
  std::string text;
  bool fenced = false;
  bool taking = false;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.rfind("```", 0) == 0) {
      fenced = !fenced;
      taking = false;
      continue;
    }
    if (!fenced) continue;
    if (text.rfind("$ ", 0) == 0) {
      const std::string command = text.substr(2);
      taking = command.rfind("zorvante ", 0) == 0 || command == "echo $?";
      if (taking) examples.push_back({number, command, {}});
      continue;
    }
    if (taking) examples.back().expected.push_back(text);
  }
  return examples;
}

// Commands that cannot run here as they stand: a pipe into another program, a server that runs
// until stopped.
bool Runnable(const std::string& command) {
  return command.find('|') == std::string::npos && command.rfind("zorvante view", 0) != 0;
}

std::string Masked(std::string text) {
  static const std::regex seconds(R"(\d+\.\d+ s\b)");
  static const std::regex rate(R"(\d+(\.\d+)? frames a second, \d+ MB/s)");
  text = std::regex_replace(text, seconds, "T s");
  return std::regex_replace(text, rate, "R frames a second, M MB/s");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Masked(line));
  return lines;
}

// Whether the lines match the expected ones, "..." standing for any number of lines.
bool Matches(const std::vector<std::string>& want, std::size_t w, const std::vector<std::string>& got, std::size_t g) {
  if (w == want.size()) return g == got.size();
  if (want[w] == "...") {
    for (std::size_t skip = g; skip <= got.size(); ++skip)
      if (Matches(want, w + 1, got, skip)) return true;
    return false;
  }
  return g < got.size() && want[w] == got[g] && Matches(want, w + 1, got, g + 1);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "    " + line + "\n";
  return text;
}

// As a JSON string holds it.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return escaped;
}

class ReadmeTest : public ProgramTest, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(ReadmeTest, ExamplesPrintWhatThePageShows) {
  const std::string page(GetParam());
  const std::filesystem::path root = directory_ / "root";
  std::filesystem::create_directories(root / "build/sample/pictures");
  const std::string make = fmt::format("'{}' '{}' >/dev/null", KERVA_MAKE_SAMPLE, (root / "build/sample").string());
  ASSERT_EQ(std::system(make.c_str()), 0) << make;

  const auto examples = ReadExamples(std::filesystem::path(KERVA_SOURCE_DIR) / page);
  ASSERT_FALSE(examples.empty()) << "no examples in " << page;
  std::string dosRoot = "C:" + root.string();
  std::replace(dosRoot.begin(), dosRoot.end(), '/', '\\');
  std::string readmeDos = "C:" + std::string(kReadmeRoot);
  std::replace(readmeDos.begin(), readmeDos.end(), '/', '\\');
  int status = 0;
  int ran = 0;
  for (const Example& example : examples) {
    std::vector<std::string> got;
    if (example.command == "echo $?") {
      got = {std::to_string(status)};
    } else if (!Runnable(example.command)) {
      continue;
    } else {
      std::vector<std::string> args;
      std::istringstream words(example.command.substr(std::string("zorvante ").size()));
      for (std::string word; words >> word;) args.push_back(word);
      // "< FILE" at the end: standard input from the file.
      kerva_cli_test::RunOptions options{root};
      if (args.size() >= 2 && args[args.size() - 2] == "<") {
        options.input = root / args.back();
        args.resize(args.size() - 2);
      }
      const Outcome outcome = Run(args, options);
      status = outcome.status;
      got = Lines(outcome.out + outcome.err);
      ++ran;
    }
    std::vector<std::string> want;
    for (std::string line : example.expected) {
      for (const auto& [from, to] : {std::pair{Escaped(readmeDos), Escaped(dosRoot)}, std::pair{readmeDos, dosRoot},
                                     std::pair{std::string(kReadmeRoot), root.string()}})
        for (std::size_t at; (at = line.find(from)) != std::string::npos;) line.replace(at, from.size(), to);
      want.push_back(Masked(line));
    }
    EXPECT_TRUE(Matches(want, 0, got, 0)) << page << " line " << example.line << ", the block of `$ " << example.command
                                          << "`, has drifted from what the program prints.\n  README shows:\n"
                                          << Joined(want) << "  the program prints:\n"
                                          << Joined(got);
  }
  EXPECT_GT(ran, 5);
}

// Each page's test is named by its file's stem: ReadmeTest/README, ReadmeTest/usage.
INSTANTIATE_TEST_SUITE_P(Pages, ReadmeTest, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<std::string_view>& page) {
                           return std::filesystem::path(page.param).stem().string();
                         });

}  // namespace
