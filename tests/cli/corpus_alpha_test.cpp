// The alpha decision for every kind of file in the third-party corpus that carries alpha bytes:
// what info says and why, and the written picture with it.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "corpus_manifest.h"
#include "program_test.h"

namespace {

using kerva_cli_test::DecodePng;
using kerva_cli_test::Outcome;
using kerva_cli_test::ProgramTest;
using kerva_cli_test::ReadNetpbm;
using kerva_cli_test::ReadPng;

struct Kind {
  const char* use;     // "straight", "premultiplied" or "none"
  const char* reason;  // what the reason names
};

// Kinds of file with alpha bytes, from the manifest's columns.
const std::map<std::string, Kind> kKinds = {
    {"32-bit", {"straight", "the plug-in reports depth 32"}},
    {"32-bit, attributes type 0", {"none", "attributes type 0 says the file has no alpha"}},
    {"32-bit, attributes type 2", {"none", "attributes type 2 says the alpha bytes are undefined data to be retained"}},
    {"32-bit, attributes type 3", {"straight", "attributes type 3 says it is alpha"}},
    {"32-bit, attributes type 4", {"premultiplied", "attributes type 4 says it is premultiplied alpha"}},
    {"16-bit grey with alpha", {"straight", "the file is 16-bit grey with alpha"}},
    {"16-bit true colour", {"none", "16-bit pixels are drawn without their attribute bit"}},
    {"colour-mapped, 32-bit entries",
     {"straight", "colour-mapped with 32-bit map entries, whose fourth bytes are alpha"}},
};

std::string KindOf(const kerva_test::ManifestRow& row) {
  const int type = kerva_test::ManifestNumber(row, "type");
  const int depth = kerva_test::ManifestNumber(row, "depth");
  const std::string footer = row.at("footer");
  const bool extension = footer.find(" sz=495 ") != std::string::npos;
  const std::size_t attr = footer.find("attr=");
  if (depth == 32)
    return extension && attr != std::string::npos ? "32-bit, attributes type " + footer.substr(attr + 5, 1) : "32-bit";
  if ((type == 3 || type == 11) && depth == 16) return "16-bit grey with alpha";
  if ((type == 2 || type == 10) && depth == 16) return "16-bit true colour";
  if ((type == 1 || type == 9) && kerva_test::ManifestNumber(row, "cmap_entry") == 32)
    return "colour-mapped, 32-bit entries";
  return {};
}

bool CarriesAlphaBytes(const kerva_test::ManifestRow& row) {
  return kerva_test::ManifestNumber(row, "alpha_bits") > 0 || kerva_test::ManifestNumber(row, "depth") == 32 ||
         kerva_test::ManifestNumber(row, "cmap_entry") == 32;
}

class CorpusAlphaTest : public ProgramTest {};

TEST_F(CorpusAlphaTest, EachKindGetsItsDecisionAndReason) {
  const auto rows = kerva_test::CorpusManifest();
  if (rows.empty())
    GTEST_SKIP() << "the third-party corpus is not at " << kerva_test::CorpusDir() << "; no alpha decisions to check";
  std::map<std::string, int> seen;
  for (const auto& row : rows) {
    if (!CarriesAlphaBytes(row)) continue;
    const std::string file = (kerva_test::CorpusDir() / row.at("path")).string();
    SCOPED_TRACE(row.at("path"));
    const Outcome info = Run({"info", "--json-lines", file});
    const nlohmann::json answer = nlohmann::json::parse(info.out);
    if (answer["code"] != 0) continue;  // a picture the plug-in refuses has no alpha to decide
    const std::string kind = KindOf(row);
    ASSERT_TRUE(kKinds.contains(kind)) << "a kind of file with alpha bytes the table does not name: " << kind;
    ++seen[kind];
    Kind expected = kKinds.at(kind);

    // Alpha kept whatever the file says shows whether the picture's alpha bytes are all 0.
    const Outcome kept = Run({"render", file, "--alpha", "keep", "-o", Path("kept.pam").string()});
    // A picture is written with 0, or 9 when info says the file is damaged: its alpha is decided
    // all the same.
    const int written = answer["damage"].is_null() ? 0 : 9;
    ASSERT_EQ(kept.status, written) << kept.err;
    const auto picture = ReadNetpbm(Path("kept.pam"));
    ASSERT_TRUE(picture);
    bool allZero = true;
    for (std::size_t i = 3; i < picture->samples.size(); i += 4) allZero = allZero && picture->samples[i] == 0;
    if (allZero && std::string(expected.use) != "none") expected = {"none", "but every alpha byte of the picture is 0"};

    EXPECT_EQ(answer["alpha"]["use"], expected.use) << answer["alpha"];
    EXPECT_NE(answer["alpha"]["reason"].get<std::string>().find(expected.reason), std::string::npos) << answer["alpha"];

    const Outcome rendered = Run({"render", file, "-o", Path("auto.png").string()});
    ASSERT_EQ(rendered.status, written) << rendered.err;
    const auto png = ReadPng(Path("auto.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->channels, std::string(expected.use) == "none" ? 3 : 4);
    // Where the manifest has a reference picture with alpha, the alpha written is the reference's.
    const std::string reference = row.at("reference");
    if (png->channels == 4 && kind == "colour-mapped, 32-bit entries" && !reference.empty() && reference != "none") {
      const auto want = ReadPng(kerva_test::CorpusDir() / reference);
      ASSERT_TRUE(want);
      ASSERT_EQ(want->channels, 4);
      for (int y = 0; y < png->height; ++y)
        for (int x = 0; x < png->width; ++x) ASSERT_EQ(png->at(x, y)[3], want->at(x, y)[3]) << x << "," << y;
    }
  }
  std::string summary;
  for (const auto& [kind, count] : seen)
    summary += fmt::format("\n  {}: {} file{}", kind, count, count == 1 ? "" : "s");
  std::cout << "alpha decisions checked:" << summary << "\n";
  EXPECT_FALSE(seen.empty());
}

}  // namespace
