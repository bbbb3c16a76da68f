#include "png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "cpu/instruction_sets.h"
#if KERVA_X86_64_SETS
#include <emmintrin.h>
#endif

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

// PNG's row filters but Paeth, which the writer does not use (RunsFilter).
enum class Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3 };
// What RunsFilter counts of a row.
constexpr std::size_t kRunCounts = 7;

// Each level: libdeflate's level, and whether rows are filtered (0 stores them as they are).
struct Level {
  int deflate;
  bool filtered;
};
constexpr std::array<Level, kMaxCompression + 1> kLevels = {{
    {0, false},
    {1, true},
    {2, true},
    {3, true},
    {4, true},
    {5, true},
    {6, true},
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

// The floor of the mean of two bytes, as the Average filter takes it.
std::uint8_t Mean(std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b) >> 1); }

#if KERVA_X86_64_SETS
// 16-byte registers (SSE2, which every x86-64 processor has): the bytes of a row from bpp on, 16 at
// a time, as far as whole registers go; the first byte not done is returned, the caller does the rest.

// The floor of each byte pair's mean: the rounded-up mean less the low bit of their sum.
__m128i MeanBytes(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

std::size_t FilterRowVector(Filter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes,
                            std::size_t bpp, std::uint8_t* out) {
  constexpr std::size_t kStep = 16;
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  std::size_t i = bpp;
  for (; i + kStep <= bytes; i += kStep) {
    const __m128i x = load(row + i);
    __m128i predicted;
    switch (filter) {
      case Filter::kSub:
        predicted = load(row + i - bpp);
        break;
      case Filter::kUp:
        predicted = load(prev + i);
        break;
      case Filter::kAverage:
        predicted = MeanBytes(load(row + i - bpp), load(prev + i));
        break;
      default:
        return i;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, predicted));
  }
  return i;
}

// Adds to counts what RunsFilter counts, for the bytes from 2 x bpp on, as far as whole registers go.
std::size_t CountRunsVector(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp,
                            std::array<std::uint64_t, kRunCounts>& counts) {
  constexpr std::size_t kStep = 16;
  // Byte counters, each step taking 1 from those whose bytes matched (a compare gives -1), summed
  // before they can wrap.
  constexpr int kStepsASum = 255;
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const __m128i zero = _mm_setzero_si128();
  const auto sum = [&](__m128i counted) {
    const __m128i sums = _mm_sad_epu8(counted, zero);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  };
  std::size_t i = 2 * bpp;
  while (i + kStep <= bytes) {
    // (Plain arrays: the register type's attributes do not pass through a template argument.)
    __m128i steps[kRunCounts];
    for (__m128i& counted : steps) counted = zero;
    for (int step = 0; step < kStepsASum && i + kStep <= bytes; ++step, i += kStep) {
      const __m128i x = load(row + i);
      const __m128i left = load(row + i - bpp);
      const __m128i leftOfLeft = load(row + i - 2 * bpp);
      const __m128i up = load(prev + i);
      const __m128i upLeft = load(prev + i - bpp);
      const __m128i mean = MeanBytes(left, up);
      const __m128i leftMean = MeanBytes(leftOfLeft, upLeft);
      const __m128i matched[kRunCounts] = {
          _mm_cmpeq_epi8(x, zero),
          _mm_cmpeq_epi8(x, left),
          _mm_cmpeq_epi8(_mm_sub_epi8(x, left), _mm_sub_epi8(left, leftOfLeft)),
          _mm_cmpeq_epi8(x, up),
          _mm_cmpeq_epi8(_mm_sub_epi8(x, up), _mm_sub_epi8(left, upLeft)),
          _mm_cmpeq_epi8(x, mean),
          _mm_cmpeq_epi8(_mm_sub_epi8(x, mean), _mm_sub_epi8(left, leftMean)),
      };
      for (std::size_t k = 0; k < kRunCounts; ++k) steps[k] = _mm_sub_epi8(steps[k], matched[k]);
    }
    for (std::size_t k = 0; k < kRunCounts; ++k) counts[k] += sum(steps[k]);
  }
  return i;
}
#else
std::size_t FilterRowVector(Filter, const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t bpp,
                            std::uint8_t*) {
  return bpp;
}
std::size_t CountRunsVector(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t bpp,
                            std::array<std::uint64_t, kRunCounts>&) {
  return 2 * bpp;
}
#endif

// Writes row filtered by filter into out (the row's bytes, without the filter byte). prev is the
// row above, or zeros for the first row; bpp is the bytes of a pixel. The first pixel has no left
// neighbour: its left bytes are taken as zeros.
void FilterRow(Filter filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp,
               std::uint8_t* out) {
  const std::size_t first = std::min(bpp, bytes);
  switch (filter) {
    case Filter::kNone:
      std::memcpy(out, row, bytes);
      return;
    case Filter::kSub:
      std::memcpy(out, row, first);
      for (std::size_t i = FilterRowVector(filter, row, prev, bytes, bpp, out); i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
      return;
    case Filter::kUp:
      for (std::size_t i = 0; i < first; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      for (std::size_t i = FilterRowVector(filter, row, prev, bytes, bpp, out); i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
      return;
    case Filter::kAverage:
      for (std::size_t i = 0; i < first; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
      for (std::size_t i = FilterRowVector(filter, row, prev, bytes, bpp, out); i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - Mean(row[i - bpp], prev[i]));
      return;
  }
}

// Of None, Sub, Up and Average, the filter that leaves the row the most bytes that are zero or the
// same as the filtered byte a pixel to their left, Up when it ties: runs of one value, above all of
// zeros, are what deflate matches and codes cheapest; flat areas leave zeros and even gradients a
// repeated step. (Counting zeros alone took every other filter by chance on gradients, whose
// filtered bytes are steps, not zeros: files twice the size.) Paeth is left out: chosen so, it won
// rows on fractals and photographs whose files it made larger, and it costs the most to work out.
Filter RunsFilter(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp) {
  // A row the same as the one above, as most of a screen picture's are, is all zeros under Up.
  if (std::memcmp(row, prev, bytes) == 0) return Filter::kUp;
  // Zeros of None; zeros of Sub, which are also None's repeats; Sub's repeats; Up's zeros and
  // repeats; Average's zeros and repeats.
  std::array<std::uint64_t, kRunCounts> counts{};
  const auto at = [](const std::uint8_t* from, std::size_t i, std::size_t back) {
    return i >= back ? from[i - back] : std::uint8_t{0};
  };
  const auto count = [&](std::size_t i) {
    const std::uint8_t x = row[i];
    const std::uint8_t left = at(row, i, bpp);
    const std::uint8_t up = prev[i];
    const std::uint8_t mean = Mean(left, up);
    counts[0] += x == 0;
    counts[1] += x == left;
    counts[3] += x == up;
    counts[5] += x == mean;
    if (i < bpp) return;  // the first pixel has no filtered byte to its left
    const std::uint8_t leftOfLeft = at(row, i, 2 * bpp);
    const std::uint8_t upLeft = prev[i - bpp];
    const auto step = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a - b); };
    counts[2] += step(x, left) == step(left, leftOfLeft);
    counts[4] += step(x, up) == step(left, upLeft);
    counts[6] += step(x, mean) == step(left, Mean(leftOfLeft, upLeft));
  };
  const std::size_t vectorFrom = std::min(2 * bpp, bytes);
  for (std::size_t i = 0; i < vectorFrom; ++i) count(i);
  for (std::size_t i = vectorFrom < bytes ? CountRunsVector(row, prev, bytes, bpp, counts) : bytes; i < bytes; ++i)
    count(i);
  const std::array<std::pair<Filter, std::uint64_t>, 4> scores = {{
      {Filter::kNone, counts[0] + counts[1]},
      {Filter::kSub, counts[1] + counts[2]},
      {Filter::kUp, counts[3] + counts[4]},
      {Filter::kAverage, counts[5] + counts[6]},
  }};
  std::size_t best = 2;  // Up
  for (std::size_t f = 0; f < scores.size(); ++f)
    if (scores[f].second > scores[best].second) best = f;
  return scores[best].first;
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
  // filtered) and a row of zeros above the first.
  constexpr std::size_t kHeldRows = 4;
  const bool inPlace = picture.area.size() >= filteredBytes;
  thread_local KeptBlock keptScratch;
  thread_local KeptBlock keptFiltered;
  thread_local KeptBlock keptCompressed;
  std::uint8_t* scratch = keptScratch.Get(rowBytes * (kHeldRows + 1));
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
    const Filter filter = level.filtered ? RunsFilter(row, prev, rowBytes, bpp) : Filter::kNone;
    out[0] = static_cast<std::uint8_t>(filter);
    FilterRow(filter, row, prev, rowBytes, bpp, out + 1);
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
