// Conformance with files nobody here wrote: every Targa file of the third-party corpus is imported
// and drawn through the host, and compared pixel for pixel with its reference picture. Files
// without a reference picture are compared with an independent decoder (stb_image), mirrored for
// right-to-left files since it does not read that bit. Files that are not read by design, or are
// broken on purpose, are listed with the reason and checked for their result and a clean run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_manifest.h"
#include "host_fixture.h"
#include "plugin/get_info.h"
#include "plugin/get_video.h"
#include "render/fetch.h"
#include "render_test_util.h"
#include "targa/info.h"
#include "win16/dos_path.h"
#include "zorvante/image.h"
#include "zorvante/picture_io.h"

namespace kerva_test {
namespace {

constexpr char kCorpusDrive = 'K';

using Row = ManifestRow;

// Files whose picture is not compared, and why; what the plug-in must answer for them instead.
struct NotCompared {
  const char* path;
  const char* reason;
  std::uint16_t infoResult;
  std::uint16_t videoResult;  // when imported
  bool black;                 // the picture drawn is all black
};

constexpr NotCompared kNotCompared[] = {
    {"image-rs/regression/tga/flip-zero-height.tga", "image type 163 is not a Targa type", 2, 0, false},
    {"image-rs/regression/tga/flip-zero-height2.tga", "image type 0 (no image data)", 2, 0, false},
    {"image-rs/regression/tga/orientation-zero-width.tga", "image type 0 (no image data)", 2, 0, false},
    {"image-rs/regression/tga/bad-color-map.tga", "a picture of 0 x 0 pixels: nothing to draw", 0, 0, false},
    {"image-rs/regression/tga/overfull-image.tga",
     "broken on purpose: its packets claim more pixels than the picture has and the file ends inside them", 0, 0,
     false},
    {"image-rs/regression/tga/sixteen-bit-gray-colormap2.tga", "grey of 32 bits a pixel: no converter shows it", 0, 0,
     true},
    {"pillow/cross_scan_line_truncated.tga", "broken on purpose: the file ends inside its pixel data", 0, 0, false},
    {"pillow/p_8.tga", "broken on purpose: the header alone, no colour map or pixels", 0, 0, true},
};

const NotCompared* FindNotCompared(const std::string& path) {
  for (const NotCompared& entry : kNotCompared)
    if (path == entry.path) return &entry;
  return nullptr;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reference picture: the listed PNG, else the independent decoder's reading of the file.
struct Reference {
  std::string source;
  zorvante::RgbaPicture picture;
};

std::optional<Reference> ReferenceFor(const Row& row, std::string& why) {
  const std::string& listed = row.at("reference");
  if (!listed.empty() && listed != "none") {
    const zorvante::PictureRead read = zorvante::ReadPictureFile(CorpusDir() / listed);
    if (!read.picture) {
      why = listed + ": " + read.error;
      return std::nullopt;
    }
    return Reference{listed, *read.picture};
  }
  const std::vector<std::uint8_t> bytes = FileBytes(CorpusDir() / row.at("path"));
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* decoded =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, STBI_rgb_alpha);
  if (decoded == nullptr) {
    why = std::string("stb_image cannot read it: ") + stbi_failure_reason();
    return std::nullopt;
  }
  Reference reference{"stb_image", {}};
  reference.picture.width = static_cast<std::uint32_t>(width);
  reference.picture.height = static_cast<std::uint32_t>(height);
  reference.picture.alpha = channels == 2 || channels == 4;
  reference.picture.samples.assign(decoded, decoded + std::size_t{4} * width * height);
  stbi_image_free(decoded);
  if (tga::RightToLeft(static_cast<std::uint16_t>(ManifestNumber(row, "desc")))) {
    for (int y = 0; y < height; ++y) {
      auto* line = reference.picture.samples.data() + std::size_t{4} * width * y;
      for (int x = 0; x < width / 2; ++x) std::swap_ranges(line + 4 * x, line + 4 * x + 4, line + 4 * (width - 1 - x));
    }
  }
  return reference;
}

// How a file is compared: 5-bit colours on their top 5 bits; alpha only where it comes from the
// file's pixels (32-bit, or 16-bit grey) and the reference has alpha. A 32-bit file whose descriptor
// gives fewer than 8 attribute bits has its alpha widened by reference decoders (4 bits: 1 becomes
// 16), while the alpha plane carries the byte as stored; its alpha is not compared.
struct Comparison {
  bool fiveBit = false;
  bool alpha = false;
};

Comparison ComparisonFor(const Row& row, const Reference& reference) {
  const int type = ManifestNumber(row, "type");
  const int depth = ManifestNumber(row, "depth");
  const bool mapped = type == 1 || type == 9;
  const bool grey = type == 3 || type == 11;
  const int colourBits = mapped ? ManifestNumber(row, "cmap_entry") : depth;
  Comparison comparison;
  comparison.fiveBit = !grey && (colourBits == 15 || colourBits == 16);
  const int attributeBits = ManifestNumber(row, "alpha_bits");
  const bool storedAlpha =
      (!mapped && !grey && depth == 32 && (attributeBits == 0 || attributeBits == 8)) || (grey && depth == 16);
  comparison.alpha = reference.picture.alpha && storedAlpha;
  return comparison;
}

class CorpusTest : public MovingHostTest {};

INSTANTIATE_TEST_SUITE_P(Memory, CorpusTest, ::testing::Bool(), MovingName);

TEST_P(CorpusTest, EveryFileDrawsItsReferencePicture) {
  const std::vector<Row> rows = CorpusManifest();
  if (rows.empty()) GTEST_SKIP() << "the third-party corpus is not at " << CorpusDir() << "; nothing to compare";
  struct CorpusDrive {
    bool mapped = win16::MapDrive(kCorpusDrive, std::filesystem::canonical(KERVA_CORPUS_DIR).string());
    ~CorpusDrive() { win16::UnmapDrive(kCorpusDrive); }
  } drive;
  ASSERT_TRUE(drive.mapped);

  int compared = 0;
  for (const Row& row : rows) {
    const std::string& path = row.at("path");
    SCOPED_TRACE(path);
    std::string dosPath = std::string{kCorpusDrive, ':', '\\'} + path;
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    const std::uint16_t fileRef = host().AddFile(dosPath, host::kTypeStill);
    ASSERT_NE(fileRef, 0);

    const NotCompared* exception = FindNotCompared(path);
    host::ImportInfo info{};
    const std::uint16_t infoResult = kerva::XGETINFO(fileRef, &info);
    if (exception != nullptr) {
      ASSERT_EQ(infoResult, exception->infoResult) << exception->reason;
      if (infoResult != host::kResultOk) continue;
    } else {
      ASSERT_EQ(infoResult, host::kResultOk);
    }

    const int width = info.bounds.right;
    const int height = info.bounds.bottom;
    const std::uint16_t buffer = host().CreateBuffer(static_cast<std::uint16_t>(std::max(width, 1)),
                                                     static_cast<std::uint16_t>(std::max(height, 1)));
    ASSERT_NE(buffer, 0);
    host::RECT destRect = info.bounds;
    const std::uint16_t videoResult = kerva::XGETVIDEO(0, fileRef, buffer, &destRect, 0, 0, 0);
    EXPECT_TRUE(env().FilesBalanced());
    const std::vector<std::uint8_t> drawn = zorvante::ToRgba(host().Buffer(buffer));
    host().FreeBuffer(buffer);

    if (exception != nullptr) {
      EXPECT_EQ(videoResult, exception->videoResult) << exception->reason;
      if (exception->black) {
        for (std::size_t i = 0; i < drawn.size(); i += 4)
          ASSERT_TRUE(drawn[i] == 0 && drawn[i + 1] == 0 && drawn[i + 2] == 0) << "pixel " << i / 4 << " is not black";
      }
      continue;
    }
    ASSERT_EQ(videoResult, host::kResultOk);

    std::string why;
    const std::optional<Reference> reference = ReferenceFor(row, why);
    ASSERT_TRUE(reference.has_value()) << why;
    ASSERT_EQ(reference->picture.width, static_cast<std::uint32_t>(width)) << reference->source;
    ASSERT_EQ(reference->picture.height, static_cast<std::uint32_t>(height)) << reference->source;
    const Comparison comparison = ComparisonFor(row, *reference);
    const std::uint8_t mask = comparison.fiveBit ? 0xF8 : 0xFF;

    std::size_t differ = 0;
    std::string first;
    for (std::size_t i = 0; i < drawn.size(); i += 4) {
      const std::uint8_t* ours = drawn.data() + i;
      const std::uint8_t* theirs = reference->picture.samples.data() + i;
      bool same = true;
      for (int c = 0; c < 3; ++c) same = same && (ours[c] & mask) == (theirs[c] & mask);
      if (comparison.alpha) same = same && ours[3] == theirs[3];
      if (same) continue;
      if (differ++ == 0) {
        const std::size_t pixel = i / 4;
        first = fmt::format("({}, {}): drawn {},{},{},{} reference {},{},{},{}", pixel % std::size_t(width),
                            pixel / std::size_t(width), ours[0], ours[1], ours[2], ours[3], theirs[0], theirs[1],
                            theirs[2], theirs[3]);
      }
    }
    EXPECT_EQ(differ, 0u) << "against " << reference->source << (comparison.fiveBit ? " (top 5 bits)" : "")
                          << (comparison.alpha ? " with alpha" : "") << ": first difference at " << first;
    ++compared;
  }
  EXPECT_EQ(compared + static_cast<int>(std::size(kNotCompared)), static_cast<int>(rows.size()))
      << "every file not listed as not compared is compared";
}

}  // namespace
}  // namespace kerva_test
