// make_seeds DIR [CORPUS]: writes the seed corpora of the fuzz targets: DIR/road/ the fixture set
// (and, when CORPUS is given, every Targa file below it of at most 64 KB), DIR/rows/ the pixel
// data of the fixture set behind the row target's prefix.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "fixtures.h"
#include "rows.h"
#include "tgawriter/tga_writer.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr std::uintmax_t kMaxCorpusFile = 64 * 1024;
constexpr int kSeedRows = 4;

bool Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  if (tgawriter::WriteFile(path, bytes)) return true;
  std::fprintf(stderr, "make_seeds: cannot write %s\n", path.string().c_str());
  return false;
}

// Takes the low byte first: bytes 0x40 0x01 give 0x40 | 0x100 = 320. There is no bounds check, so
// the caller must know that offset + 1 is inside the vector; RowsSeed tests the header length
// before its first call.
std::uint16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The row target's input for a whole file: its header's format and its pixel data.
std::vector<std::uint8_t> RowsSeed(const std::vector<std::uint8_t>& file) {
  if (file.size() < tgawriter::kHeaderBytes) return {};
  // Rounds the entry size up to whole bytes: 15 bits give 22 / 8 = 2, 24 bits give 31 / 8 = 3.
  const std::size_t entryBytes = (file[tgawriter::kOffsetMapEntrySize] + 7u) / 8u;
  const bool hasMap = file[tgawriter::kOffsetColourMapType] != 0;
  // With colour-map type 0 the length and entry size fields are ignored, whatever they hold. A map
  // of 256 three-byte entries behind a 10-byte image ID puts the pixel data 10 + 768 bytes after
  // the header.
  const std::size_t mapBytes = hasMap ? Le16(file, tgawriter::kOffsetMapLength) * entryBytes : 0;
  const std::size_t dataOffset = tgawriter::kHeaderBytes + file[tgawriter::kOffsetIdLength] + mapBytes;
  // subspan below needs an offset within the file. An offset equal to the file size passes and
  // gives a seed with no pixel data.
  if (dataOffset > file.size()) return {};
  kerva_fuzz::RowsInput input;
  input.imageType = file[tgawriter::kOffsetImageType];
  input.pixelDepth = file[tgawriter::kOffsetPixelDepth];
  input.descriptor = file[tgawriter::kOffsetDescriptor];
  input.width = Le16(file, tgawriter::kOffsetWidth);
  input.mapFirst = Le16(file, tgawriter::kOffsetMapFirst);
  input.rows = kSeedRows;
  return kerva_fuzz::EncodeRowsInput(input, std::span(file).subspan(dataOffset));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: make_seeds DIR [CORPUS]\n", stderr);
    return kExitUsage;
  }
  const std::filesystem::path out = argv[1];
  // The error is not looked at here: a folder that could not be made shows up as a failed write
  // below, which ends the run with kExitFailure.
  std::error_code error;
  std::filesystem::create_directories(out / "road", error);
  std::filesystem::create_directories(out / "rows", error);
  int road = 0;
  int rows = 0;
  for (const kerva_fuzz::Fixture& fixture : kerva_fuzz::FixtureSet()) {
    if (!Write(out / "road" / fixture.name, fixture.bytes)) return kExitFailure;
    ++road;
    const std::vector<std::uint8_t> seed = RowsSeed(fixture.bytes);
    // A fixture cut off before its pixel data still counts as a road seed but has no row seed.
    if (seed.empty()) continue;
    if (!Write(out / "rows" / fixture.name, seed)) return kExitFailure;
    ++rows;
  }
  if (argc == 3 && std::filesystem::is_directory(argv[2])) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2], error)) {
      if (!entry.is_regular_file() || entry.file_size() > kMaxCorpusFile) continue;
      std::string extension = entry.path().extension().string();
      // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
      // plain char can hold.
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (extension != ".tga") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // The running count keeps files of the same name from different folders apart: a/x.tga and
      // b/x.tga become corpus-40-x.tga and corpus-41-x.tga.
      const std::string name = "corpus-" + std::to_string(road) + "-" + entry.path().filename().string();
      if (!Write(out / "road" / name, bytes)) return kExitFailure;
      ++road;
      const std::vector<std::uint8_t> seed = RowsSeed(bytes);
      if (!seed.empty() && Write(out / "rows" / name, seed)) ++rows;
    }
  }
  std::printf("make_seeds: %d road seeds, %d row seeds in %s\n", road, rows, out.string().c_str());
  return kExitOk;
}
