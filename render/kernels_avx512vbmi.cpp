// The avx512vbmi set: 64-byte registers with byte permutes across them (and bmi2's bit fields).
// Every kernel: colour-mapped rows through the palette held in registers, grey, 15- and 16-bit and
// 32-bit rows a register at a time, and run-length rows of every depth by the walk of
// packet_walk.h, 1- and 2-byte pixels expanded into a chunk first.
#include "kernel_sets.h"

#if KERVA_X86_64_SETS

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "packet_walk.h"

#define KERVA_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))

namespace kerva {
namespace {

using packet_walk::kPacketMax;
using packet_walk::kPixelBytes;
using packet_walk::NotBelowZero;
using packet_walk::RegisterSteps;
using packet_walk::WalkPackets;

// Pixels a 64-byte register of indexes holds.
constexpr std::int32_t kWide = 64;
// Index bytes a packet copies at a time, and indexes expanded before they are converted.
constexpr std::int32_t kStepBytes = 32;
constexpr std::int32_t kChunk = 512;

// For the 192 bytes of 64 pixels, byte q of output register j: the pixel it belongs to, plus 64
// when it is green (so that a two-table byte shuffle of blue and green picks it), and which bytes
// are red.
struct Interleave {
  std::array<std::uint8_t, kPixelBytes * kWide> blueGreen;
  std::array<std::uint8_t, kPixelBytes * kWide> pixel;
  std::array<std::uint64_t, kPixelBytes> red;
};
constexpr Interleave kInterleave = [] {
  Interleave table{};
  for (std::int32_t q = 0; q < kPixelBytes * kWide; ++q) {
    const std::int32_t pixel = q / kPixelBytes;
    const std::int32_t channel = q % kPixelBytes;
    table.pixel[q] = static_cast<std::uint8_t>(pixel);
    table.blueGreen[q] = static_cast<std::uint8_t>(pixel + (channel == 1 ? kWide : 0));
    if (channel == 2) table.red[q / kWide] |= std::uint64_t{1} << (q % kWide);
  }
  return table;
}();

// Byte 4 x (j mod 32) + channel: the channel of palette entry j of a 32-entry half.
constexpr std::array<std::array<std::uint8_t, kWide>, kPixelBytes> kChannelOf = [] {
  std::array<std::array<std::uint8_t, kWide>, kPixelBytes> table{};
  for (std::int32_t c = 0; c < kPixelBytes; ++c)
    for (std::int32_t j = 0; j < kWide; ++j) table[c][j] = static_cast<std::uint8_t>(4 * (j % 32) + c);
  return table;
}();

struct ChannelTables {
  __m512i quarter[kPixelBytes][4];  // channel c of palette entries 64 q to 64 q + 63
};
static_assert(sizeof(ChannelTables) == sizeof(PaletteTables));

KERVA_AVX512VBMI void MakePaletteTablesAvx512Vbmi(row_kernel::MakePaletteTables, const PaletteEntry* palette,
                                                  PaletteTables& out) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(palette);
  constexpr __mmask64 kHighHalf = 0xFFFFFFFF00000000u;
  for (std::int32_t c = 0; c < kPixelBytes; ++c) {
    const __m512i pick = _mm512_loadu_si512(kChannelOf[c].data());
    for (std::int32_t q = 0; q < 4; ++q) {
      const std::uint8_t* at = bytes + 4 * kWide * q;
      const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(at), pick, _mm512_loadu_si512(at + 64));
      const __m512i high = _mm512_permutex2var_epi8(_mm512_loadu_si512(at + 128), pick, _mm512_loadu_si512(at + 192));
      _mm512_store_si512(out.bytes + kWide * (4 * c + q), _mm512_mask_blend_epi8(kHighHalf, low, high));
    }
  }
}

// The tables as register values, so that the row loop keeps them in registers.
KERVA_AVX512VBMI ChannelTables LoadTables(const PaletteTables& from) {
  ChannelTables tables;
  for (std::int32_t c = 0; c < kPixelBytes; ++c)
    for (std::int32_t q = 0; q < 4; ++q) tables.quarter[c][q] = _mm512_load_si512(from.bytes + kWide * (4 * c + q));
  return tables;
}

KERVA_AVX512VBMI __m512i LookUp(const ChannelTables& tables, std::int32_t c, __m512i index, __mmask64 upper) {
  const __m512i low = _mm512_permutex2var_epi8(tables.quarter[c][0], index, tables.quarter[c][1]);
  const __m512i high = _mm512_permutex2var_epi8(tables.quarter[c][2], index, tables.quarter[c][3]);
  return _mm512_mask_blend_epi8(upper, low, high);
}

// n indexes to exactly 3 x n bytes from out on; the last part of them is loaded under a mask, so no
// byte past the n is read.
KERVA_AVX512VBMI void ConvertIndexes(const std::uint8_t* indexes, std::int32_t n, std::uint8_t* out,
                                     const ChannelTables& tables, __m512i first) {
  for (std::int32_t i = 0; i < n; i += kWide, out += kPixelBytes * kWide) {
    const __m512i loaded =
        n - i >= kWide
            ? _mm512_loadu_si512(indexes + i)
            : _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(n - i)), indexes + i);
    const __m512i index = _mm512_sub_epi8(loaded, first);
    const __mmask64 upper = _mm512_movepi8_mask(index);
    const __m512i blue = LookUp(tables, 0, index, upper);
    const __m512i green = LookUp(tables, 1, index, upper);
    const __m512i red = LookUp(tables, 2, index, upper);
    const std::int32_t bytes = kPixelBytes * std::min(kWide, n - i);
    for (std::int32_t j = 0; j < kPixelBytes; ++j) {
      __m512i v = _mm512_permutex2var_epi8(blue, _mm512_loadu_si512(kInterleave.blueGreen.data() + kWide * j), green);
      v = _mm512_mask_permutexvar_epi8(v, kInterleave.red[j], _mm512_loadu_si512(kInterleave.pixel.data() + kWide * j),
                                       red);
      const std::int32_t room = bytes - kWide * j;
      if (room >= kWide) {
        _mm512_storeu_si512(out + kWide * j, v);
      } else if (room > 0) {
        _mm512_mask_storeu_epi8(out + kWide * j, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(room)), v);
      }
    }
  }
}

// Byte q of the 96 bytes of 32 pixels: byte 2p or 2p + 1 of their blue-green words for blue and
// green, byte 64 + 2p (the red word's low byte) for red, p being the pixel q / 3.
constexpr std::array<std::uint8_t, 2 * kWide> kWiden16Permute = [] {
  std::array<std::uint8_t, 2 * kWide> order{};
  for (std::int32_t q = 0; q < kPixelBytes * kWide / 2; ++q) {
    const std::int32_t pixel = q / kPixelBytes;
    const std::int32_t channel = q % kPixelBytes;
    order[q] = static_cast<std::uint8_t>(channel == 2 ? kWide + 2 * pixel : 2 * pixel + channel);
  }
  return order;
}();

KERVA_AVX512VBMI __mmask64 FirstBytes(std::int32_t count) {
  return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::clamp(count, 0, kWide)));
}

// count pixels, 1 to 32, to 3 x count bytes; fewer than 32 are loaded and stored under masks.
KERVA_AVX512VBMI KERVA_INLINE void Widen16Group(const std::uint8_t* source, std::uint8_t* out, std::int32_t count) {
  const __m512i field = _mm512_set1_epi16(0xF8);
  const __m512i w = _mm512_maskz_loadu_epi8(FirstBytes(2 * count), source);
  const __m512i blue = _mm512_and_si512(_mm512_slli_epi16(w, 3), field);
  const __m512i green = _mm512_and_si512(_mm512_srli_epi16(w, 2), field);
  const __m512i red = _mm512_and_si512(_mm512_srli_epi16(w, 7), field);
  const __m512i blueGreen = _mm512_or_si512(blue, _mm512_slli_epi16(green, 8));
  const std::int32_t bytes = kPixelBytes * count;
  _mm512_mask_storeu_epi8(out, FirstBytes(bytes),
                          _mm512_permutex2var_epi8(blueGreen, _mm512_loadu_si512(kWiden16Permute.data()), red));
  _mm512_mask_storeu_epi8(out + kWide, FirstBytes(bytes - kWide),
                          _mm512_permutex2var_epi8(blueGreen, _mm512_loadu_si512(kWiden16Permute.data() + kWide), red));
}

// Thirty-two pixels at a time: the fields masked into place in 16-bit lanes as in the ssse3 set,
// then two byte permutes over the blue-green and red words give the 96 bytes.
KERVA_AVX512VBMI std::int32_t Widen16Avx512Vbmi(row_kernel::Widen16, const std::uint8_t* source, std::uint8_t* out,
                                                std::int32_t n) {
  constexpr std::int32_t kGroup = kWide / 2;
  std::int32_t i = 0;
  for (; i + kGroup <= n; i += kGroup) Widen16Group(source + 2 * i, out + kPixelBytes * i, kGroup);
  return i;
}

// Byte q of the 192 bytes of 64 grey pixels: the pixel q / 3.
constexpr std::array<std::uint8_t, kPixelBytes* kWide> kExpandGrey8Permute = [] {
  std::array<std::uint8_t, kPixelBytes * kWide> order{};
  for (std::int32_t q = 0; q < kPixelBytes * kWide; ++q) order[q] = static_cast<std::uint8_t>(q / kPixelBytes);
  return order;
}();

// Sixty-four grey levels at a time, each of the three 64-byte stores one byte permute.
KERVA_AVX512VBMI std::int32_t ExpandGrey8Avx512Vbmi(row_kernel::ExpandGrey8, const std::uint8_t* source,
                                                    std::uint8_t* out, std::int32_t n) {
  __m512i order[kPixelBytes];
  for (std::int32_t k = 0; k < kPixelBytes; ++k) order[k] = _mm512_loadu_si512(kExpandGrey8Permute.data() + kWide * k);
  std::int32_t i = 0;
  for (; i + kWide <= n; i += kWide) {
    const __m512i grey = _mm512_loadu_si512(source + i);
    for (std::int32_t k = 0; k < kPixelBytes; ++k)
      _mm512_storeu_si512(out + kPixelBytes * i + kWide * k,
                          _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order[k], grey));
  }
  return i;
}

// Byte q of 16 pixels of 4 bytes: the 48 colour bytes first, then the 16 alpha bytes.
constexpr std::array<std::uint8_t, kWide> kSplit32Permute = [] {
  std::array<std::uint8_t, kWide> order{};
  constexpr std::int32_t kPixels = kWide / 4;
  for (std::int32_t p = 0; p < kPixels; ++p) {
    for (std::int32_t c = 0; c < kPixelBytes; ++c) order[kPixelBytes * p + c] = static_cast<std::uint8_t>(4 * p + c);
    order[kPixelBytes * kPixels + p] = static_cast<std::uint8_t>(4 * p + 3);
  }
  return order;
}();

// For 64 pixels in four registers of 16: colour register j (bytes 64j to 64j + 63 of the 192) takes
// its bytes from source registers j and j + 1 (a two-register permute, bit 6 of an index picking the
// second), and the alpha of pixels 0-31 from registers 0 and 1 as that of pixels 32-63 from 2 and 3.
struct Split32Wide {
  std::array<std::array<std::uint8_t, kWide>, kPixelBytes> colours;
  std::array<std::uint8_t, kWide> alpha;
};
constexpr Split32Wide kSplit32Wide = [] {
  Split32Wide table{};
  for (std::int32_t j = 0; j < kPixelBytes; ++j)
    for (std::int32_t b = 0; b < kWide; ++b) {
      const std::int32_t q = kWide * j + b;
      table.colours[j][b] = static_cast<std::uint8_t>(4 * (q / kPixelBytes) + q % kPixelBytes - kWide * j);
    }
  for (std::int32_t p = 0; p < kWide; ++p) table.alpha[p] = static_cast<std::uint8_t>(4 * (p % 32) + 3);
  return table;
}();

// Sixty-four pixels at a time, parted by two-register byte permutes into three whole registers of
// colours and one of alpha; then sixteen at a time, parted by one byte permute, the colour bytes
// stored under a mask. Nothing past the pixels done is written.
KERVA_AVX512VBMI std::int32_t Split32Avx512Vbmi(row_kernel::Split32, const std::uint8_t* source, std::uint8_t* pixelRow,
                                                std::uint8_t* alphaRow, std::int32_t n) {
  constexpr std::int32_t kGroup = kWide / 4;
  constexpr __mmask64 kColours = (std::uint64_t{1} << (kPixelBytes * kGroup)) - 1;
  constexpr __mmask64 kUpperHalf = ~std::uint64_t{0} << (kWide / 2);
  std::int32_t i = 0;
  {
    const __m512i colours0 = _mm512_loadu_si512(kSplit32Wide.colours[0].data());
    const __m512i colours1 = _mm512_loadu_si512(kSplit32Wide.colours[1].data());
    const __m512i colours2 = _mm512_loadu_si512(kSplit32Wide.colours[2].data());
    const __m512i alpha = _mm512_loadu_si512(kSplit32Wide.alpha.data());
    for (; i + kWide <= n; i += kWide) {
      const std::uint8_t* in = source + 4 * i;
      const __m512i a = _mm512_loadu_si512(in);
      const __m512i b = _mm512_loadu_si512(in + kWide);
      const __m512i c = _mm512_loadu_si512(in + 2 * kWide);
      const __m512i d = _mm512_loadu_si512(in + 3 * kWide);
      std::uint8_t* out = pixelRow + kPixelBytes * i;
      _mm512_storeu_si512(out, _mm512_permutex2var_epi8(a, colours0, b));
      _mm512_storeu_si512(out + kWide, _mm512_permutex2var_epi8(b, colours1, c));
      _mm512_storeu_si512(out + 2 * kWide, _mm512_permutex2var_epi8(c, colours2, d));
      const __m512i low = _mm512_permutex2var_epi8(a, alpha, b);
      const __m512i high = _mm512_permutex2var_epi8(c, alpha, d);
      _mm512_storeu_si512(alphaRow + i, _mm512_mask_blend_epi8(kUpperHalf, low, high));
    }
  }
  const __m512i order = _mm512_loadu_si512(kSplit32Permute.data());
  for (; i + kGroup <= n; i += kGroup) {
    const __m512i parted = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, _mm512_loadu_si512(source + 4 * i));
    _mm512_mask_storeu_epi8(pixelRow + kPixelBytes * i, kColours, parted);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alphaRow + i), _mm512_maskz_extracti32x4_epi32(0xF, parted, 3));
  }
  return i;
}

KERVA_AVX512VBMI std::int32_t ConvertMapped8Avx512Vbmi(row_kernel::ConvertMapped8, const std::uint8_t* source,
                                                       std::uint8_t* pixelRow, std::int32_t n,
                                                       const PaletteTables& tables, std::uint8_t first) {
  if (n <= 0) return 0;
  ConvertIndexes(source, n, pixelRow, LoadTables(tables), _mm512_set1_epi8(static_cast<char>(first)));
  return n;
}

// Byte q of a register of 24-bit pixels filled with one pixel: byte q mod 3 of it.
constexpr std::array<std::uint8_t, kWide> kRepeat24 = [] {
  std::array<std::uint8_t, kWide> order{};
  for (std::int32_t q = 0; q < kWide; ++q) order[q] = static_cast<std::uint8_t>(q % kPixelBytes);
  return order;
}();

// The bytes a packet takes whose header is source[i], for each i of a window of source: all at
// once in vector registers, so that the walk then goes from one header to the next by a load and
// an add. Past held bytes the sizes are of zero headers.
template <std::int32_t kBytes, std::int32_t kWindow>
KERVA_AVX512VBMI void PacketSizes(const std::uint8_t* source, std::ptrdiff_t held, std::uint16_t* sizes) {
  constexpr std::int32_t kLanes = kWide / 2;
  const __m512i least = _mm512_set1_epi16(tga::kPacketHeaderBytes + kBytes);
  const __m512i bytes = _mm512_set1_epi16(kBytes);
  for (std::int32_t i = 0; i < kWindow; i += kLanes) {
    const auto room = static_cast<std::int32_t>(std::clamp<std::ptrdiff_t>(held - i, 0, kLanes));
    const __m256i loaded = _mm256_maskz_loadu_epi8(static_cast<__mmask32>(FirstBytes(room)), source + i);
    const __m512i extra = _mm512_max_epi16(_mm512_cvtepi8_epi16(loaded), _mm512_setzero_si512());
    _mm512_storeu_si512(sizes + i, _mm512_add_epi16(least, _mm512_mullo_epi16(extra, bytes)));
  }
}

// Packets of 1-byte (indexes, grey levels) or 2-byte pixels, expanded into a chunk of file pixels
// that is converted whenever it holds 512 or more: each packet copies 32 bytes of pixels, or its one
// pixel over 32 bytes, chosen by a mask; longer packets copy on in steps of 32. The copies run on
// past the packet into the chunk's spare room, and the conversion stores exactly the pixels
// expanded.
template <std::int32_t kBytes, class Convert>
struct PacketsStaged {
  static constexpr std::int32_t kWindow = 256;
  static constexpr std::int32_t kReach = 0;
  static constexpr std::int32_t kRunOn = 0;
  static constexpr std::int32_t kReadOn = 0;

  KERVA_AVX512VBMI static void Sizes(const std::uint8_t* source, std::ptrdiff_t held, std::uint16_t* sizes) {
    PacketSizes<kBytes, kWindow>(source, held, sizes);
  }

  KERVA_AVX512VBMI PacketsStaged(std::uint8_t* row, const Convert& how) : pixelRow(row), convert(how) {}

  std::uint8_t* pixelRow;
  Convert convert;
  std::int32_t converted = 0;  // pixels before the chunk
  // Not cleared: only expanded bytes are read.
  alignas(64) std::uint8_t staged[kBytes * (kChunk + kPacketMax) + kWide];

  KERVA_AVX512VBMI void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) {
    const __mmask32 repeat = static_cast<__mmask32>(0 - isRun);
    std::uint16_t first = pixels[0];
    if constexpr (kBytes == 2) first = static_cast<std::uint16_t>(first | pixels[1] << 8);
    const __m256i one =
        kBytes == 1 ? _mm256_set1_epi8(static_cast<char>(first)) : _mm256_set1_epi16(static_cast<std::int16_t>(first));
    std::uint8_t* to = staged + kBytes * (done - converted);
    for (std::int32_t j = 0;;) {
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(to + j),
          _mm256_mask_blend_epi8(repeat, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + j)), one));
      j += kStepBytes;
      if (j >= kBytes * k) break;
    }
  }
  KERVA_AVX512VBMI void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) {
    std::uint8_t* to = staged + kBytes * (done - converted);
    if (isRun == 0) {
      std::memcpy(to, pixels, static_cast<std::size_t>(kBytes * k));
      return;
    }
    for (std::int32_t i = 0; i < k; ++i) std::memcpy(to + kBytes * i, pixels, kBytes);
  }
  KERVA_AVX512VBMI void Done(std::int32_t done) {
    if (done - converted >= kChunk) Finish(done);
  }
  KERVA_AVX512VBMI void Finish(std::int32_t done) {
    convert(staged, done - converted, pixelRow + kPixelBytes * converted);
    converted = done;
  }
};

// Indexes through the palette.
struct PaletteLookup {
  KERVA_AVX512VBMI PaletteLookup(const PaletteTables& palette, std::uint8_t firstIndex)
      : tables(LoadTables(palette)), first(_mm512_set1_epi8(static_cast<char>(firstIndex))) {}
  KERVA_AVX512VBMI void operator()(const std::uint8_t* indexes, std::int32_t n, std::uint8_t* out) const {
    ConvertIndexes(indexes, n, out, tables, first);
  }
  ChannelTables tables;
  __m512i first;
};

// 5-5-5 words to blue, green, red, 32 at a time, the last group under masks.
struct FiveBitFields {
  KERVA_AVX512VBMI void operator()(const std::uint8_t* words, std::int32_t n, std::uint8_t* out) const {
    constexpr std::int32_t kGroup = kWide / 2;
    for (std::int32_t i = 0; i < n; i += kGroup)
      Widen16Group(words + 2 * i, out + kPixelBytes * i, std::min(kGroup, n - i));
  }
};

// Grey levels g to g, g, g: exactly 3 x n bytes, the last part loaded and stored under a mask.
struct GreyLevels {
  KERVA_AVX512VBMI void operator()(const std::uint8_t* greys, std::int32_t n, std::uint8_t* out) const {
    for (std::int32_t i = 0; i < n; i += kWide, out += kPixelBytes * kWide) {
      const __m512i grey = _mm512_maskz_loadu_epi8(FirstBytes(n - i), greys + i);
      const std::int32_t bytes = kPixelBytes * std::min(kWide, n - i);
      for (std::int32_t k = 0; k < kPixelBytes; ++k) {
        const __m512i v = _mm512_maskz_permutexvar_epi8(
            ~__mmask64{0}, _mm512_loadu_si512(kExpandGrey8Permute.data() + kWide * k), grey);
        _mm512_mask_storeu_epi8(out + kWide * k, FirstBytes(bytes - kWide * k), v);
      }
    }
  }
};

KERVA_AVX512VBMI std::int32_t DecodeRleMapped8Avx512Vbmi(row_kernel::DecodeRleMapped8, const std::uint8_t* source,
                                                         std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                                         std::int32_t n, const PaletteTables& paletteTables,
                                                         std::uint8_t first, std::int32_t& taken) {
  PacketsStaged<1, PaletteLookup> decode(pixelRow, PaletteLookup(paletteTables, first));
  return WalkPackets<1>(source, sourceBytes, n, taken, decode);
}

KERVA_AVX512VBMI std::int32_t DecodeRleGrey8Avx512Vbmi(row_kernel::DecodeRleGrey8, const std::uint8_t* source,
                                                       std::int32_t sourceBytes, std::uint8_t* pixelRow, std::int32_t n,
                                                       std::int32_t& taken) {
  PacketsStaged<1, GreyLevels> decode(pixelRow, GreyLevels{});
  return WalkPackets<1>(source, sourceBytes, n, taken, decode);
}

KERVA_AVX512VBMI std::int32_t DecodeRle16Avx512Vbmi(row_kernel::DecodeRle16, const std::uint8_t* source,
                                                    std::int32_t sourceBytes, std::uint8_t* pixelRow, std::int32_t n,
                                                    std::int32_t& taken) {
  PacketsStaged<2, FiveBitFields> decode(pixelRow, FiveBitFields{});
  return WalkPackets<2>(source, sourceBytes, n, taken, decode);
}

// 24-bit packets, 21 pixels (63 bytes) at a time from one 64-byte register: the packet's bytes, or
// for a run its pixel repeated by a byte permute, chosen by masks, not branches. The first two
// steps are taken whatever the packet's length, so that packets of up to 42 pixels take no branch
// the processor must guess; a run's later steps store its first register again.
struct Packets24 : RegisterSteps<kWide, kPixelBytes, 2> {
  std::uint8_t* pixelRow;
  __m512i repeat;

  KERVA_AVX512VBMI void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k,
                              std::uint32_t isRun) const {
    const __mmask64 run = 0 - static_cast<std::uint64_t>(isRun);
    const __m512i loaded = _mm512_loadu_si512(pixels);
    const __m512i first = _mm512_mask_permutexvar_epi8(loaded, run, repeat, loaded);
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    const auto step = [&](std::int32_t s) KERVA_AVX512VBMI {
      _mm512_storeu_si512(out + kStepBytes * s, _mm512_mask_loadu_epi8(first, ~run, pixels + kStepBytes * s));
    };
    _mm512_storeu_si512(out, first);
    for (std::int32_t s = 1; s < kSteps; ++s) step(s);
    for (std::int32_t j = kSteps * kStep, s = kSteps; j < k; j += kStep, ++s) step(s);
  }

  void Done(std::int32_t) const {}
  void Finish(std::int32_t) const {}

  KERVA_AVX512VBMI void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    const __mmask64 run = 0 - static_cast<std::uint64_t>(isRun);
    const std::int32_t length = kPixelBytes * k;
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    for (std::int32_t j = 0; j < length; j += kStepBytes) {
      const __m512i v = isRun ? _mm512_maskz_loadu_epi8(FirstBytes(kPixelBytes), pixels)
                              : _mm512_maskz_loadu_epi8(FirstBytes(length - j), pixels + j);
      _mm512_mask_storeu_epi8(out + j, FirstBytes(length - j), _mm512_mask_permutexvar_epi8(v, run, repeat, v));
    }
  }
};

// 32-bit packets, 16 pixels at a time: the packet's 64 bytes, or its pixel in every lane, parted by
// one byte permute into 48 colour bytes and 16 alpha bytes. The first three steps are taken whatever
// the packet's length (48 pixels, the 24-bit form's 42), so that most runs take no branch to guess.
struct Packets32 : RegisterSteps<kWide, 4, 3> {
  std::uint8_t* pixelRow;
  std::uint8_t* alphaRow;
  __m512i order;

  KERVA_AVX512VBMI static __m512i One(const std::uint8_t* pixels) {
    std::uint32_t first;
    std::memcpy(&first, pixels, sizeof first);
    return _mm512_set1_epi32(static_cast<int>(first));
  }

  KERVA_AVX512VBMI void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k,
                              std::uint32_t isRun) const {
    const auto raw = static_cast<__mmask16>(isRun - 1);
    const __m512i one = One(pixels);
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    std::uint8_t* alpha = alphaRow + done;
    const auto step = [&](std::int32_t s) KERVA_AVX512VBMI {
      const __m512i v = _mm512_mask_loadu_epi32(one, raw, pixels + kWide * s);
      const __m512i parted = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, v);
      _mm512_storeu_si512(out + kPixelBytes * kStep * s, parted);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + kStep * s), _mm512_maskz_extracti32x4_epi32(0xF, parted, 3));
    };
    for (std::int32_t s = 0; s < kSteps; ++s) step(s);
    for (std::int32_t j = kSteps * kStep, s = kSteps; j < k; j += kStep, ++s) step(s);
  }

  void Done(std::int32_t) const {}
  void Finish(std::int32_t) const {}

  KERVA_AVX512VBMI void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    const __m512i one = One(pixels);
    for (std::int32_t j = 0; j < k; j += kStep) {
      const std::int32_t count = std::min(kStep, k - j);
      const __m512i v = isRun ? one : _mm512_maskz_loadu_epi8(FirstBytes(kBytes * count), pixels + kBytes * j);
      const __m512i parted = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, v);
      _mm512_mask_storeu_epi8(pixelRow + kPixelBytes * (done + j), FirstBytes(kPixelBytes * count), parted);
      _mm_mask_storeu_epi8(alphaRow + done + j, static_cast<__mmask16>(FirstBytes(count)),
                           _mm512_maskz_extracti32x4_epi32(0xF, parted, 3));
    }
  }
};

KERVA_AVX512VBMI std::int32_t DecodeRle24Avx512Vbmi(row_kernel::DecodeRle24, const std::uint8_t* source,
                                                    std::int32_t sourceBytes, std::uint8_t* pixelRow, std::int32_t n,
                                                    std::int32_t& taken) {
  Packets24 decode{{}, pixelRow, _mm512_loadu_si512(kRepeat24.data())};
  return WalkPackets<kPixelBytes>(source, sourceBytes, n, taken, decode);
}

KERVA_AVX512VBMI std::int32_t DecodeRle32Avx512Vbmi(row_kernel::DecodeRle32, const std::uint8_t* source,
                                                    std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                                    std::uint8_t* alphaRow, std::int32_t n, std::int32_t& taken) {
  Packets32 decode{{}, pixelRow, alphaRow, _mm512_loadu_si512(kSplit32Permute.data())};
  return WalkPackets<Packets32::kBytes>(source, sourceBytes, n, taken, decode);
}

}  // namespace

void InitRowKernelsAvx512Vbmi(RowKernels& kernels) {
  kernels.expandGrey8 = {ExpandGrey8Avx512Vbmi};
  kernels.split32 = {Split32Avx512Vbmi};
  kernels.widen16 = {Widen16Avx512Vbmi};
  kernels.makePaletteTables = {MakePaletteTablesAvx512Vbmi};
  kernels.convertMapped8 = {ConvertMapped8Avx512Vbmi};
  kernels.decodeRleMapped8 = {DecodeRleMapped8Avx512Vbmi};
  kernels.decodeRle24 = {DecodeRle24Avx512Vbmi};
  kernels.decodeRle32 = {DecodeRle32Avx512Vbmi};
  kernels.decodeRleGrey8 = {DecodeRleGrey8Avx512Vbmi};
  kernels.decodeRle16 = {DecodeRle16Avx512Vbmi};
}

}  // namespace kerva

#endif
