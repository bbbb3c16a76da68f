// XGETINFO over the third-party corpus: every file answers without fault, with the bounds, depth
// and data offset that its header (as listed in the corpus manifest) gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corpus_manifest.h"
#include "host_fixture.h"
#include "plugin/get_info.h"
#include "targa/info.h"
#include "targa/targa_records.h"
#include "win16/dos_path.h"

namespace {

// Mapping, unmapping and the DOS paths below all have to use this one letter.
constexpr char kCorpusDrive = 'K';

using kerva_test::CorpusManifest;
using kerva_test::ManifestNumber;
using Row = kerva_test::ManifestRow;

class CorpusInfoTest : public kerva_test::MovingHostTest {};

TEST_P(CorpusInfoTest, EveryFileGetsTheAnswerItsHeaderGives) {
  const std::vector<Row> rows = CorpusManifest();
  if (rows.empty()) GTEST_SKIP() << "no corpus at " << KERVA_CORPUS_DIR;
  // Ties the drive mapping to the scope of the test, so that it is undone on the early return of a
  // failed ASSERT too.
  struct CorpusDrive {
    bool mapped = win16::MapDrive(kCorpusDrive, std::filesystem::canonical(KERVA_CORPUS_DIR).string());
    ~CorpusDrive() { win16::UnmapDrive(kCorpusDrive); }
  } drive;
  ASSERT_TRUE(drive.mapped);
  for (const Row& row : rows) {
    const std::string& path = row.at("path");
    SCOPED_TRACE(path);
    // The manifest path is joined to the drive root and its slashes turned round: a/b.tga becomes
    // K:\a\b.tga.
    std::string dosPath = std::string{kCorpusDrive, ':', '\\'} + path;
    for (char& c : dosPath)
      if (c == '/') c = '\\';
    const std::uint16_t ref = host().AddFile(dosPath, host::kTypeStill);
    ASSERT_NE(ref, 0);

    const int type = ManifestNumber(row, "type");
    const int width = ManifestNumber(row, "width");
    const int height = ManifestNumber(row, "height");
    // The checks stand in the order of precedence the answer has to show: a file shorter than the
    // 18-byte header is bad whatever its type, and a wrong type counts before a size over 2048.
    std::uint16_t expected = host::kResultOk;
    if (ManifestNumber(row, "bytes") < 18)
      expected = host::kResultBadFile;
    else if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
      expected = host::kResultBadType;
    else if (width > 2048 || height > 2048)
      expected = host::kResultBadFile;

    host::ImportInfo info{};
    ASSERT_EQ(kerva::XGETINFO(ref, &info), expected);
    // The checks below need the image record and the filled answer of an import that succeeded.
    if (expected != host::kResultOk) continue;
    EXPECT_EQ(info.bounds.right, width);
    EXPECT_EQ(info.bounds.bottom, height);
    EXPECT_EQ(info.depth, ManifestNumber(row, "depth") > 24 ? 32 : 24);
    const auto* image = static_cast<const kerva::TargaImage*>(host().ImageRecord(ref));
    // Pixel data follow the header, the image ID and the colour map. With an ID of 4 bytes and 256
    // map entries of 24 bits that is 18 + 4 + 256 * 3 = 790.
    std::uint32_t dataOffset = 18u + static_cast<std::uint32_t>(ManifestNumber(row, "id_len"));
    // Types 1 and 9 count the map whatever the map type field says; other types count it only when
    // that field is 1. Entry bits are rounded up to whole bytes, so 15 bits take (15 + 7) / 8 = 2.
    if (type == 1 || type == 9 || ManifestNumber(row, "cmap_type") == 1)
      dataOffset +=
          static_cast<std::uint32_t>(ManifestNumber(row, "cmap_len") * ((ManifestNumber(row, "cmap_entry") + 7) / 8));
    EXPECT_EQ(image->dataOffset, dataOffset);
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, CorpusInfoTest, ::testing::Bool(), kerva_test::MovingName);

}  // namespace
