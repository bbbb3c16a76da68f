#include "png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace zorvante::cli {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kIhdrBytes = 13;
constexpr std::uint8_t kSampleBits = 8;
constexpr std::uint32_t kMaxChunkBytes = 0x7FFFFFFF;
// The compressed stream is cut into IDAT chunks of at most this many bytes.
constexpr std::size_t kIdatPieceBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxKeyword = 79;
constexpr int kMaxCompression = 9;

enum class Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr int kFilters = 5;

struct Level {
  int deflate;
  bool chooseFilter;  // each row's filter chosen of the five; otherwise Up (None at 0)
};
constexpr std::array<Level, kMaxCompression + 1> kLevels = {{
    {0, false},
    {1, false},
    {2, false},
    {3, false},
    {4, false},
    {5, false},
    {6, false},
    {7, true},
    {8, true},
    {9, true},
}};

const Level& LevelOf(int compression) {
  return kLevels[static_cast<std::size_t>(std::clamp(compression, 0, kMaxCompression))];
}

void PutBe32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};
using Block = std::unique_ptr<std::uint8_t[], FreeBlock>;

// A block kept from picture to picture of a thread: a new block for every frame of an export cost
// as much in page faults and in giving the memory back as the filtering. Uninitialised on purpose:
// pages of the compressed area that a stream does not reach are never touched, so cost no memory.
class KeptBlock {
 public:
  // Nothing when there is no memory for it.
  std::uint8_t* Get(std::size_t bytes) {
    if (bytes > size_) {
      block_.reset(static_cast<std::uint8_t*>(std::malloc(bytes)));
      size_ = block_ ? bytes : 0;
    }
    return block_.get();
  }

 private:
  Block block_;
  std::size_t size_ = 0;
};

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor a thread, kept for the next picture of the same level (its tables are most of a
// small picture's time to set up).
libdeflate_compressor* CompressorFor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
  thread_local int compressorLevel = -1;
  if (!compressor || compressorLevel != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressorLevel = compressor ? level : -1;
  }
  return compressor.get();
}

std::uint8_t Paeth(std::uint8_t left, std::uint8_t up, std::uint8_t upLeft) {
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left);
  const int pb = std::abs(p - up);
  const int pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return left;
  return pb <= pc ? up : upLeft;
}

// Writes row filtered by filter into out (the row's bytes, without the filter byte). prev is the
// row above, or zeros for the first row; bpp is the bytes of a pixel.
void FilterRow(Filter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp,
               std::uint8_t* out) {
  const auto left = [&](std::size_t i) { return i >= bpp ? row[i - bpp] : std::uint8_t{0}; };
  const auto upLeft = [&](std::size_t i) { return i >= bpp ? prev[i - bpp] : std::uint8_t{0}; };
  switch (filter) {
    case Filter::kNone:
      std::memcpy(out, row, bytes);
      return;
    case Filter::kSub:
      for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - left(i));
      return;
    case Filter::kUp:
      for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      return;
    case Filter::kAverage:
      for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - ((left(i) + prev[i]) >> 1));
      return;
    case Filter::kPaeth:
      for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - Paeth(left(i), prev[i], upLeft(i)));
      return;
  }
}

// The filtered bytes taken as signed, summed by size: the smaller, the better deflate does.
std::uint64_t Cost(const std::uint8_t* filtered, std::size_t bytes) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
  return sum;
}

// Filters the row into out (its filter byte first); candidates holds kFilters rows of scratch.
void FilterChosen(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp,
                  std::uint8_t* candidates, std::uint8_t* out) {
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  int chosen = 0;
  for (int f = 0; f < kFilters; ++f) {
    std::uint8_t* candidate = candidates + static_cast<std::size_t>(f) * bytes;
    FilterRow(static_cast<Filter>(f), row, prev, bytes, bpp, candidate);
    const std::uint64_t cost = Cost(candidate, bytes);
    if (cost < best) {
      best = cost;
      chosen = f;
    }
  }
  out[0] = static_cast<std::uint8_t>(chosen);
  std::memcpy(out + 1, candidates + static_cast<std::size_t>(chosen) * bytes, bytes);
}

class ChunkWriter {
 public:
  explicit ChunkWriter(const std::function<bool(std::span<const std::uint8_t>)>& write) : write_(write) {}

  bool Raw(std::span<const std::uint8_t> bytes) {
    ok_ = ok_ && write_(bytes);
    return ok_;
  }
  bool Chunk(const std::array<char, 4>& type, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 8> head{};
    PutBe32(head.data(), static_cast<std::uint32_t>(data.size()));
    std::memcpy(head.data() + 4, type.data(), 4);
    std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
    // libdeflate_crc32 gives its starting value for a null pointer, which an empty span may hold.
    if (!data.empty()) crc = libdeflate_crc32(crc, data.data(), data.size());
    std::array<std::uint8_t, 4> tail{};
    PutBe32(tail.data(), crc);
    return Raw(head) && Raw(data) && Raw(tail);
  }
  bool ok() const { return ok_; }

 private:
  const std::function<bool(std::span<const std::uint8_t>)>& write_;
  bool ok_ = true;
};

}  // namespace

int SamplesAPixel(PngColour colour) {
  switch (colour) {
    case PngColour::kGrey:
      return 1;
    case PngColour::kGreyAlpha:
      return 2;
    case PngColour::kRgb:
      return 3;
    case PngColour::kRgba:
      return 4;
  }
  return 3;
}

int DeflateLevel(int compression) { return LevelOf(compression).deflate; }

std::optional<PngChunk> PngTextChunk(std::string_view keyword, std::string_view text) {
  if (keyword.empty() || keyword.size() > kMaxKeyword || keyword.front() == ' ' || keyword.back() == ' ' ||
      keyword.find("  ") != std::string_view::npos)
    return std::nullopt;
  for (const char c : keyword) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || (byte > 0x7E && byte < 0xA1)) return std::nullopt;
  }
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  PngChunk chunk{{'t', 'E', 'X', 't'}, {}};
  chunk.data.reserve(keyword.size() + 1 + text.size());
  chunk.data.insert(chunk.data.end(), keyword.begin(), keyword.end());
  chunk.data.push_back(0);
  chunk.data.insert(chunk.data.end(), text.begin(), text.end());
  return chunk;
}

PngOutcome WritePngFile(const PngPicture& picture, int compression,
                        const std::function<bool(std::span<const std::uint8_t>)>& write,
                        const std::function<bool()>& stop) {
  const Level& level = LevelOf(compression);
  const auto bpp = static_cast<std::size_t>(SamplesAPixel(picture.colour));
  const std::size_t rowBytes = std::size_t{picture.width} * bpp;
  const std::size_t filteredBytes = (rowBytes + 1) * picture.height;
  if (picture.width == 0 || picture.height == 0 || picture.width > kMaxChunkBytes || picture.height > kMaxChunkBytes ||
      filteredBytes / picture.height != rowBytes + 1)
    return PngOutcome::kTooLarge;
  for (const PngChunk& chunk : picture.chunks)
    if (chunk.data.size() > kMaxChunkBytes) return PngOutcome::kTooLarge;

  // Four rows of scratch (the rows being filtered and the rows above them, held until they are
  // filtered), a row of zeros above the first, and, when the filter is chosen, a row for each filter.
  constexpr std::size_t kHeldRows = 4;
  const bool inPlace = picture.area.size() >= filteredBytes;
  thread_local KeptBlock keptScratch;
  thread_local KeptBlock keptFiltered;
  thread_local KeptBlock keptCompressed;
  std::uint8_t* scratch = keptScratch.Get(rowBytes * (kHeldRows + 1 + (level.chooseFilter ? kFilters : 0)));
  std::uint8_t* filtered = inPlace ? picture.area.data() : keptFiltered.Get(filteredBytes);
  if (scratch == nullptr || filtered == nullptr) return PngOutcome::kOutOfMemory;
  std::uint8_t* zeros = scratch + kHeldRows * rowBytes;
  std::memset(zeros, 0, rowBytes);
  std::array<std::uint8_t*, kHeldRows> held{};
  for (std::size_t i = 0; i < kHeldRows; ++i) held[i] = scratch + i * rowBytes;
  // Row y into the held row at, copied there when the row function gives it elsewhere.
  const auto take = [&](std::uint32_t y, std::size_t at) {
    const std::uint8_t* row = picture.row(y, held[at]);
    if (row != held[at]) std::memcpy(held[at], row, rowBytes);
    return static_cast<const std::uint8_t*>(held[at]);
  };
  const auto filterRow = [&](std::uint32_t y, const std::uint8_t* row, const std::uint8_t* prev) {
    std::uint8_t* out = filtered + y * (rowBytes + 1);
    if (level.chooseFilter) {
      FilterChosen(row, prev, rowBytes, bpp, zeros + rowBytes, out);
    } else {
      const Filter filter = level.deflate == 0 ? Filter::kNone : Filter::kUp;
      out[0] = static_cast<std::uint8_t>(filter);
      FilterRow(filter, row, prev, rowBytes, bpp, out + 1);
    }
  };
  if (inPlace) {
    // From the outside in: slot y holds row height - 1 - y until it is written, so rows top and
    // bottom are taken (and the row above bottom, whose slot is the next one down from top's)
    // before slots top and bottom are written.
    enum : std::size_t { kAbove, kTop, kBottom, kAboveBottom };
    const std::uint8_t* above = zeros;
    const std::uint8_t* bottomRow = nullptr;
    for (std::uint32_t top = 0, bottom = picture.height - 1;; ++top, --bottom) {
      if (stop && stop()) return PngOutcome::kStopped;
      if (top == 0) bottomRow = take(bottom, kBottom);
      if (top == bottom) {
        filterRow(top, bottomRow, above);
        break;
      }
      const std::uint8_t* topRow = take(top, kTop);
      const std::uint8_t* aboveBottom = bottom - 1 == top ? topRow : take(bottom - 1, kAboveBottom);
      filterRow(top, topRow, above);
      filterRow(bottom, bottomRow, aboveBottom);
      if (bottom - 1 == top) break;
      // The top row is the next one's row above, the row above bottom the next bottom row.
      std::swap(held[kAbove], held[kTop]);
      std::swap(held[kBottom], held[kAboveBottom]);
      above = held[kAbove];
      bottomRow = held[kBottom];
    }
  } else {
    const std::uint8_t* prev = zeros;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
      if (stop && stop()) return PngOutcome::kStopped;
      const std::uint8_t* row = picture.row(y, held[y % 2]);
      filterRow(y, row, prev);
      prev = row;
    }
  }

  libdeflate_compressor* compressor = CompressorFor(level.deflate);
  if (compressor == nullptr) return PngOutcome::kOutOfMemory;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredBytes);
  std::uint8_t* compressed = keptCompressed.Get(bound);
  if (compressed == nullptr) return PngOutcome::kOutOfMemory;
  const std::size_t compressedBytes = libdeflate_zlib_compress(compressor, filtered, filteredBytes, compressed, bound);
  if (compressedBytes == 0) return PngOutcome::kOutOfMemory;
  if (stop && stop()) return PngOutcome::kStopped;

  std::array<std::uint8_t, kIhdrBytes> ihdr{};
  PutBe32(ihdr.data(), picture.width);
  PutBe32(ihdr.data() + 4, picture.height);
  ihdr[8] = kSampleBits;
  ihdr[9] = static_cast<std::uint8_t>(picture.colour);  // compression, filter method, interlace: 0

  ChunkWriter out(write);
  out.Raw(kSignature);
  out.Chunk({'I', 'H', 'D', 'R'}, ihdr);
  for (const PngChunk& chunk : picture.chunks) out.Chunk(chunk.type, chunk.data);
  for (std::size_t at = 0; at < compressedBytes && out.ok(); at += kIdatPieceBytes)
    out.Chunk({'I', 'D', 'A', 'T'}, {compressed + at, std::min(kIdatPieceBytes, compressedBytes - at)});
  out.Chunk({'I', 'E', 'N', 'D'}, {});
  return out.ok() ? PngOutcome::kWritten : PngOutcome::kWriteFailed;
}

}  // namespace zorvante::cli
