#include "render/kernels.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tga/packet.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KERVA_X86 1
#endif

namespace kerva {
namespace {

std::int32_t NoPixels(const std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }
std::int32_t NoSplit(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }
void NoTables(const PaletteEntry*, PaletteTables&) {}
std::int32_t NoIndexes(const std::uint8_t*, std::uint8_t*, std::int32_t, const PaletteTables&, std::uint8_t) {
  return 0;
}
std::int32_t NoPackets(const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t, const PaletteTables&,
                       std::uint8_t, std::int32_t& taken) {
  taken = 0;
  return 0;
}

std::int32_t NoTruePackets(const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t, std::int32_t& taken) {
  taken = 0;
  return 0;
}
std::int32_t NoSplitPackets(const std::uint8_t*, std::int32_t, std::uint8_t*, std::uint8_t*, std::int32_t,
                            std::int32_t& taken) {
  taken = 0;
  return 0;
}

constexpr RowKernels kPortable{"portable", NoPixels,      NoSplit,        NoPixels,      NoTables,     NoIndexes,
                               NoPackets,  NoTruePackets, NoSplitPackets, NoTruePackets, NoTruePackets};

#if KERVA_X86

constexpr std::int32_t kPixelBytes = 3;
constexpr std::int32_t kVectorBytes = 16;

__attribute__((target("ssse3"))) std::int32_t ExpandGrey8Ssse3(const std::uint8_t* source, std::uint8_t* out,
                                                               std::int32_t n) {
  const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  std::int32_t i = 0;
  for (; i + kVectorBytes <= n; i += kVectorBytes) {
    const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    auto* to = reinterpret_cast<__m128i*>(out + kPixelBytes * i);
    _mm_storeu_si128(to, _mm_shuffle_epi8(grey, first));
    _mm_storeu_si128(to + 1, _mm_shuffle_epi8(grey, second));
    _mm_storeu_si128(to + 2, _mm_shuffle_epi8(grey, third));
  }
  return i;
}

// Each group's 16-byte store carries 4 bytes past its 12 colour bytes, onto the next two pixels,
// which are written after it; so a group is stored this way only when two pixels follow it.
__attribute__((target("ssse3"))) std::int32_t Split32Ssse3(const std::uint8_t* source, std::uint8_t* pixelRow,
                                                           std::uint8_t* alphaRow, std::int32_t n) {
  constexpr std::int32_t kGroup = 4;
  const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  std::int32_t i = 0;
  constexpr std::int32_t kFollowing = 2;
  for (; i + kGroup + kFollowing <= n; i += kGroup) {
    const __m128i pixels =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + kGroup * i)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelRow + kPixelBytes * i), pixels);
    const int alpha = _mm_cvtsi128_si32(_mm_srli_si128(pixels, 12));
    std::memcpy(alphaRow + i, &alpha, sizeof alpha);
  }
  return i;
}

// For the 48 bytes of 16 pixels, byte q of output register k: which byte of the blue-green words
// of pixels 0 to 7, of pixels 8 to 15 and of the red bytes of all 16 it is (-1 for none).
struct Widen16Order {
  std::array<std::array<std::int8_t, kVectorBytes>, 3> low;
  std::array<std::array<std::int8_t, kVectorBytes>, 3> high;
  std::array<std::array<std::int8_t, kVectorBytes>, 3> red;
};
constexpr Widen16Order kWiden16Order = [] {
  Widen16Order order{};
  for (std::int32_t q = 0; q < kPixelBytes * kVectorBytes; ++q) {
    const std::int32_t k = q / kVectorBytes;
    const std::int32_t at = q % kVectorBytes;
    const std::int32_t pixel = q / kPixelBytes;
    const std::int32_t channel = q % kPixelBytes;
    order.low[k][at] = order.high[k][at] = order.red[k][at] = -1;
    if (channel == 2) {
      order.red[k][at] = static_cast<std::int8_t>(pixel);
    } else if (pixel < 8) {
      order.low[k][at] = static_cast<std::int8_t>(2 * pixel + channel);
    } else {
      order.high[k][at] = static_cast<std::int8_t>(2 * (pixel - 8) + channel);
    }
  }
  return order;
}();

__attribute__((target("ssse3"))) __m128i Order(const std::array<std::int8_t, kVectorBytes>& order) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(order.data()));
}

// Sixteen pixels at a time: the three fields of each word masked into place in 16-bit lanes, blue
// and green paired in one word and red packed to bytes, then shuffled into 48 bytes.
__attribute__((target("ssse3"))) std::int32_t Widen16Ssse3(const std::uint8_t* source, std::uint8_t* out,
                                                           std::int32_t n) {
  constexpr std::int32_t kGroup = 16;
  const __m128i field = _mm_set1_epi16(0xF8);
  __m128i low[3];
  __m128i high[3];
  __m128i red[3];
  for (std::int32_t k = 0; k < 3; ++k) {
    low[k] = Order(kWiden16Order.low[k]);
    high[k] = Order(kWiden16Order.high[k]);
    red[k] = Order(kWiden16Order.red[k]);
  }
  const auto blueGreen = [&](__m128i w) {
    const __m128i blue = _mm_and_si128(_mm_slli_epi16(w, 3), field);
    const __m128i green = _mm_and_si128(_mm_srli_epi16(w, 2), field);
    return _mm_or_si128(blue, _mm_slli_epi16(green, 8));
  };
  std::int32_t i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
    const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + kVectorBytes));
    const __m128i bg0 = blueGreen(w0);
    const __m128i bg1 = blueGreen(w1);
    const __m128i r =
        _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(w0, 7), field), _mm_and_si128(_mm_srli_epi16(w1, 7), field));
    auto* to = reinterpret_cast<__m128i*>(out + kPixelBytes * i);
    for (std::int32_t k = 0; k < 3; ++k) {
      const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bg0, low[k]), _mm_shuffle_epi8(bg1, high[k])),
                                     _mm_shuffle_epi8(r, red[k]));
      _mm_storeu_si128(to + k, v);
    }
  }
  return i;
}

#define KERVA_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi2")))
#define KERVA_AVX2 __attribute__((target("avx2")))
// Code shared by the sets, made part of each set's kernel and so compiled for its processor.
#define KERVA_INLINE __attribute__((always_inline)) inline
#define KERVA_INLINE_LAMBDA __attribute__((always_inline))

// Pixels a 64-byte register of indexes holds.
constexpr std::int32_t kWide = 64;
constexpr std::int32_t kPacketMax = tga::kPacketMaxPixels;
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

KERVA_VBMI void MakeTablesVbmi(const PaletteEntry* palette, PaletteTables& out) {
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
KERVA_VBMI ChannelTables LoadTables(const PaletteTables& from) {
  ChannelTables tables;
  for (std::int32_t c = 0; c < kPixelBytes; ++c)
    for (std::int32_t q = 0; q < 4; ++q) tables.quarter[c][q] = _mm512_load_si512(from.bytes + kWide * (4 * c + q));
  return tables;
}

KERVA_VBMI __m512i LookUp(const ChannelTables& tables, std::int32_t c, __m512i index, __mmask64 upper) {
  const __m512i low = _mm512_permutex2var_epi8(tables.quarter[c][0], index, tables.quarter[c][1]);
  const __m512i high = _mm512_permutex2var_epi8(tables.quarter[c][2], index, tables.quarter[c][3]);
  return _mm512_mask_blend_epi8(upper, low, high);
}

// n indexes to exactly 3 x n bytes from out on; the last part of them is loaded under a mask, so no
// byte past the n is read.
KERVA_VBMI void ConvertIndexes(const std::uint8_t* indexes, std::int32_t n, std::uint8_t* out,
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
constexpr std::array<std::uint8_t, 2 * kWide> kWiden16Vbmi = [] {
  std::array<std::uint8_t, 2 * kWide> order{};
  for (std::int32_t q = 0; q < kPixelBytes * kWide / 2; ++q) {
    const std::int32_t pixel = q / kPixelBytes;
    const std::int32_t channel = q % kPixelBytes;
    order[q] = static_cast<std::uint8_t>(channel == 2 ? kWide + 2 * pixel : 2 * pixel + channel);
  }
  return order;
}();

KERVA_VBMI __mmask64 FirstBytes(std::int32_t count) {
  return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::clamp(count, 0, kWide)));
}

// count pixels, 1 to 32, to 3 x count bytes; fewer than 32 are loaded and stored under masks.
KERVA_VBMI KERVA_INLINE void Widen16Group(const std::uint8_t* source, std::uint8_t* out, std::int32_t count) {
  const __m512i field = _mm512_set1_epi16(0xF8);
  const __m512i w = _mm512_maskz_loadu_epi8(FirstBytes(2 * count), source);
  const __m512i blue = _mm512_and_si512(_mm512_slli_epi16(w, 3), field);
  const __m512i green = _mm512_and_si512(_mm512_srli_epi16(w, 2), field);
  const __m512i red = _mm512_and_si512(_mm512_srli_epi16(w, 7), field);
  const __m512i blueGreen = _mm512_or_si512(blue, _mm512_slli_epi16(green, 8));
  const std::int32_t bytes = kPixelBytes * count;
  _mm512_mask_storeu_epi8(out, FirstBytes(bytes),
                          _mm512_permutex2var_epi8(blueGreen, _mm512_loadu_si512(kWiden16Vbmi.data()), red));
  _mm512_mask_storeu_epi8(out + kWide, FirstBytes(bytes - kWide),
                          _mm512_permutex2var_epi8(blueGreen, _mm512_loadu_si512(kWiden16Vbmi.data() + kWide), red));
}

// Thirty-two pixels at a time: the fields masked into place in 16-bit lanes as in the 16-byte form,
// then two byte permutes over the blue-green and red words give the 96 bytes.
KERVA_VBMI std::int32_t Widen16Vbmi(const std::uint8_t* source, std::uint8_t* out, std::int32_t n) {
  constexpr std::int32_t kGroup = kWide / 2;
  std::int32_t i = 0;
  for (; i + kGroup <= n; i += kGroup) Widen16Group(source + 2 * i, out + kPixelBytes * i, kGroup);
  return i;
}

// Byte q of the 192 bytes of 64 grey pixels: the pixel q / 3.
constexpr std::array<std::uint8_t, kPixelBytes* kWide> kExpandGrey8Vbmi = [] {
  std::array<std::uint8_t, kPixelBytes * kWide> order{};
  for (std::int32_t q = 0; q < kPixelBytes * kWide; ++q) order[q] = static_cast<std::uint8_t>(q / kPixelBytes);
  return order;
}();

// Sixty-four grey levels at a time, each of the three 64-byte stores one byte permute.
KERVA_VBMI std::int32_t ExpandGrey8Vbmi(const std::uint8_t* source, std::uint8_t* out, std::int32_t n) {
  __m512i order[kPixelBytes];
  for (std::int32_t k = 0; k < kPixelBytes; ++k) order[k] = _mm512_loadu_si512(kExpandGrey8Vbmi.data() + kWide * k);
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
constexpr std::array<std::uint8_t, kWide> kSplit32Vbmi = [] {
  std::array<std::uint8_t, kWide> order{};
  constexpr std::int32_t kPixels = kWide / 4;
  for (std::int32_t p = 0; p < kPixels; ++p) {
    for (std::int32_t c = 0; c < kPixelBytes; ++c) order[kPixelBytes * p + c] = static_cast<std::uint8_t>(4 * p + c);
    order[kPixelBytes * kPixels + p] = static_cast<std::uint8_t>(4 * p + 3);
  }
  return order;
}();

// Sixteen pixels at a time, parted by one byte permute; the colour bytes are stored under a mask,
// so nothing past the pixels done is written.
KERVA_VBMI std::int32_t Split32Vbmi(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                                    std::int32_t n) {
  constexpr std::int32_t kGroup = kWide / 4;
  constexpr __mmask64 kColours = (std::uint64_t{1} << (kPixelBytes * kGroup)) - 1;
  const __m512i order = _mm512_loadu_si512(kSplit32Vbmi.data());
  std::int32_t i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    const __m512i parted = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, order, _mm512_loadu_si512(source + 4 * i));
    _mm512_mask_storeu_epi8(pixelRow + kPixelBytes * i, kColours, parted);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(alphaRow + i), _mm512_maskz_extracti32x4_epi32(0xF, parted, 3));
  }
  return i;
}

KERVA_VBMI std::int32_t ConvertMapped8Vbmi(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n,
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

// max(value, 0) by a conditional move: left to itself the compiler makes it a branch.
inline std::int64_t NotBelowZero(std::int64_t value) {
  const std::int64_t zero = 0;
  asm("testq %0, %0\n\tcmovsq %1, %0" : "+r"(value) : "r"(zero) : "cc");
  return value;
}

// The bytes a packet takes whose header is source[i], for each i of a window of source: all at
// once in vector registers, so that the walk then goes from one header to the next by a load and
// an add. Past held bytes the sizes are of zero headers.
template <std::int32_t kBytes, std::int32_t kWindow>
KERVA_VBMI void PacketSizes(const std::uint8_t* source, std::ptrdiff_t held, std::uint16_t* sizes) {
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

// Whole run-length packets of kBytes-byte pixels from the start of a row, each lying within the n
// pixels and the sourceBytes of data; the first that does not is left to the caller. Away from the
// row's end and the data's end a packet goes to decode.Whole, whose stores may reach kReach
// positions from the packet's start and kRunOn past its end, over positions later packets write,
// and whose loads may read kReadOn bytes past the packet; elsewhere to decode.Cut, which stores and
// reads the packet's bytes only. The packet's kind stays a value, never a branch: run and raw
// packets in turn would make the processor guess wrong at every other packet. With a kWindow, the
// packets' sizes are worked out a window of data at a time, ahead of the walk.
template <std::int32_t kBytes, class Decode>
KERVA_INLINE std::int32_t WalkPackets(const std::uint8_t* source, std::int32_t sourceBytes, std::int32_t n,
                                      std::int32_t& taken, Decode& decode) {
  constexpr std::int32_t kMostBytes = tga::kPacketHeaderBytes + kBytes * kPacketMax + Decode::kReadOn;
  const std::uint8_t* at = source;
  const std::uint8_t* const end = source + sourceBytes;
  std::int32_t done = 0;
  // One packet of the given size at at: false when it is left to the caller.
  const auto packet = [&](std::ptrdiff_t bytes) KERVA_INLINE_LAMBDA {
    const std::uint32_t header = *at;
    const auto k = static_cast<std::int32_t>(header & tga::kPacketCountMask) + 1;
    if (k > n - done || bytes > end - at) return false;
    const std::uint32_t run = header >> 7;
    if (n - done - k >= Decode::kRunOn && n - done >= Decode::kReach && end - at >= kMostBytes) {
      decode.Whole(at + tga::kPacketHeaderBytes, done, k, run);
    } else {
      decode.Cut(at + tga::kPacketHeaderBytes, done, k, run);
    }
    done += k;
    at += bytes;
    decode.Done(done);
    return true;
  };
  if constexpr (Decode::kWindow > 0) {
    alignas(64) std::uint16_t sizes[Decode::kWindow];
    bool more = true;
    while (more && end - at > tga::kPacketHeaderBytes) {
      PacketSizes<kBytes, Decode::kWindow>(at, end - at, sizes);
      const std::uint8_t* const window = at;
      const std::ptrdiff_t last = std::min<std::ptrdiff_t>(Decode::kWindow, end - at - tga::kPacketHeaderBytes);
      // The walk's chain from header to header is the offset in the window: one load and one add.
      for (std::ptrdiff_t offset = 0; offset < last;) {
        const std::ptrdiff_t bytes = sizes[offset];
        at = window + offset;
        if (!packet(bytes)) {
          more = false;
          break;
        }
        offset += bytes;
      }
    }
  } else {
    while (end - at > tga::kPacketHeaderBytes) {
      std::int64_t header = static_cast<std::int8_t>(*at);
      asm("" : "+r"(header));
      if (!packet(tga::kPacketHeaderBytes + kBytes + kBytes * NotBelowZero(header))) break;
    }
  }
  decode.Finish(done);
  taken = static_cast<std::int32_t>(at - source);
  return done;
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

  KERVA_VBMI PacketsStaged(std::uint8_t* row, const Convert& how) : pixelRow(row), convert(how) {}

  std::uint8_t* pixelRow;
  Convert convert;
  std::int32_t converted = 0;  // pixels before the chunk
  // Not cleared: only expanded bytes are read.
  alignas(64) std::uint8_t staged[kBytes * (kChunk + kPacketMax) + kWide];

  KERVA_VBMI void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) {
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
  KERVA_VBMI void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) {
    std::uint8_t* to = staged + kBytes * (done - converted);
    if (isRun == 0) {
      std::memcpy(to, pixels, static_cast<std::size_t>(kBytes * k));
      return;
    }
    for (std::int32_t i = 0; i < k; ++i) std::memcpy(to + kBytes * i, pixels, kBytes);
  }
  KERVA_VBMI void Done(std::int32_t done) {
    if (done - converted >= kChunk) Finish(done);
  }
  KERVA_VBMI void Finish(std::int32_t done) {
    convert(staged, done - converted, pixelRow + kPixelBytes * converted);
    converted = done;
  }
};

// Indexes through the palette.
struct PaletteLookup {
  KERVA_VBMI PaletteLookup(const PaletteTables& palette, std::uint8_t firstIndex)
      : tables(LoadTables(palette)), first(_mm512_set1_epi8(static_cast<char>(firstIndex))) {}
  KERVA_VBMI void operator()(const std::uint8_t* indexes, std::int32_t n, std::uint8_t* out) const {
    ConvertIndexes(indexes, n, out, tables, first);
  }
  ChannelTables tables;
  __m512i first;
};

// 5-5-5 words to blue, green, red, 32 at a time, the last group under masks.
struct FiveBitFields {
  KERVA_VBMI void operator()(const std::uint8_t* words, std::int32_t n, std::uint8_t* out) const {
    constexpr std::int32_t kGroup = kWide / 2;
    for (std::int32_t i = 0; i < n; i += kGroup)
      Widen16Group(words + 2 * i, out + kPixelBytes * i, std::min(kGroup, n - i));
  }
};

// Grey levels g to g, g, g: exactly 3 x n bytes, the last part loaded and stored under a mask.
struct GreyLevels {
  KERVA_VBMI void operator()(const std::uint8_t* greys, std::int32_t n, std::uint8_t* out) const {
    for (std::int32_t i = 0; i < n; i += kWide, out += kPixelBytes * kWide) {
      const __m512i grey = _mm512_maskz_loadu_epi8(FirstBytes(n - i), greys + i);
      const std::int32_t bytes = kPixelBytes * std::min(kWide, n - i);
      for (std::int32_t k = 0; k < kPixelBytes; ++k) {
        const __m512i v =
            _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_loadu_si512(kExpandGrey8Vbmi.data() + kWide * k), grey);
        _mm512_mask_storeu_epi8(out + kWide * k, FirstBytes(bytes - kWide * k), v);
      }
    }
  }
};

KERVA_VBMI std::int32_t DecodeRleMapped8Vbmi(const std::uint8_t* source, std::int32_t sourceBytes,
                                             std::uint8_t* pixelRow, std::int32_t n, const PaletteTables& paletteTables,
                                             std::uint8_t first, std::int32_t& taken) {
  PacketsStaged<1, PaletteLookup> decode(pixelRow, PaletteLookup(paletteTables, first));
  return WalkPackets<1>(source, sourceBytes, n, taken, decode);
}

KERVA_VBMI std::int32_t DecodeRleGrey8Vbmi(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                           std::int32_t n, std::int32_t& taken) {
  PacketsStaged<1, GreyLevels> decode(pixelRow, GreyLevels{});
  return WalkPackets<1>(source, sourceBytes, n, taken, decode);
}

KERVA_VBMI std::int32_t DecodeRle16Vbmi(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                        std::int32_t n, std::int32_t& taken) {
  PacketsStaged<2, FiveBitFields> decode(pixelRow, FiveBitFields{});
  return WalkPackets<2>(source, sourceBytes, n, taken, decode);
}

// How far a true-colour packet decoder's whole-register steps reach: kSteps steps of kStep pixels
// are taken whatever the packet's length, each loading kRegister bytes of file pixels and storing
// kRegister bytes of colour from its first pixel on.
template <std::int32_t kRegister, std::int32_t kFileBytes, std::int32_t kWholeSteps>
struct RegisterSteps {
  static constexpr std::int32_t kWindow = 0;
  static constexpr std::int32_t kBytes = kFileBytes;
  static constexpr std::int32_t kStep = kRegister / kFileBytes;
  static constexpr std::int32_t kStepBytes = kPixelBytes * kStep;
  static constexpr std::int32_t kSteps = kWholeSteps;
  static constexpr std::int32_t kReach = (kStepBytes * (kSteps - 1) + kRegister) / kPixelBytes + 1;
  static constexpr std::int32_t kRunOn = kStep + (kRegister - kStepBytes) / kPixelBytes + 1;
  static constexpr std::int32_t kReadOn = kRegister;
};

// 24-bit packets, 21 pixels (63 bytes) at a time from one 64-byte register: the packet's bytes, or
// for a run its pixel repeated by a byte permute, chosen by masks, not branches. The first two
// steps are taken whatever the packet's length, so that packets of up to 42 pixels take no branch
// the processor must guess; a run's later steps store its first register again.
struct Packets24 : RegisterSteps<kWide, kPixelBytes, 2> {
  std::uint8_t* pixelRow;
  __m512i repeat;

  KERVA_VBMI void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    const __mmask64 run = 0 - static_cast<std::uint64_t>(isRun);
    const __m512i loaded = _mm512_loadu_si512(pixels);
    const __m512i first = _mm512_mask_permutexvar_epi8(loaded, run, repeat, loaded);
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    const auto step = [&](std::int32_t s) KERVA_VBMI {
      _mm512_storeu_si512(out + kStepBytes * s, _mm512_mask_loadu_epi8(first, ~run, pixels + kStepBytes * s));
    };
    _mm512_storeu_si512(out, first);
    for (std::int32_t s = 1; s < kSteps; ++s) step(s);
    for (std::int32_t j = kSteps * kStep, s = kSteps; j < k; j += kStep, ++s) step(s);
  }

  void Done(std::int32_t) const {}
  void Finish(std::int32_t) const {}

  KERVA_VBMI void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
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

  KERVA_VBMI static __m512i One(const std::uint8_t* pixels) {
    std::uint32_t first;
    std::memcpy(&first, pixels, sizeof first);
    return _mm512_set1_epi32(static_cast<int>(first));
  }

  KERVA_VBMI void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    const auto raw = static_cast<__mmask16>(isRun - 1);
    const __m512i one = One(pixels);
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    std::uint8_t* alpha = alphaRow + done;
    const auto step = [&](std::int32_t s) KERVA_VBMI {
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

  KERVA_VBMI void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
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

KERVA_VBMI std::int32_t DecodeRle24Vbmi(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                        std::int32_t n, std::int32_t& taken) {
  Packets24 decode{{}, pixelRow, _mm512_loadu_si512(kRepeat24.data())};
  return WalkPackets<kPixelBytes>(source, sourceBytes, n, taken, decode);
}

KERVA_VBMI std::int32_t DecodeRle32Vbmi(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                        std::uint8_t* alphaRow, std::int32_t n, std::int32_t& taken) {
  Packets32 decode{{}, pixelRow, alphaRow, _mm512_loadu_si512(kSplit32Vbmi.data())};
  return WalkPackets<Packets32::kBytes>(source, sourceBytes, n, taken, decode);
}

// 24-bit packets for processors with 32-byte registers but no byte permute across them: 10 pixels
// (30 bytes) a step, a run's pixel repeated by a byte shuffle within each 16-byte half, run or raw
// chosen by a blend. The first three steps are taken whatever the packet's length. Near the row's
// end and the data's end the packet is copied byte by byte.
constexpr std::int32_t kHalf = kVectorBytes;
constexpr std::int32_t kAvx2Bytes = 2 * kVectorBytes;

// Byte q of a 32-byte register of one 24-bit pixel repeated, from the pixel in both halves.
constexpr std::array<std::uint8_t, kAvx2Bytes> kRepeat24Halves = [] {
  std::array<std::uint8_t, kAvx2Bytes> order{};
  for (std::int32_t q = 0; q < kAvx2Bytes; ++q) order[q] = static_cast<std::uint8_t>(q % kPixelBytes);
  return order;
}();

KERVA_AVX2 __m256i Load256(const std::uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
KERVA_AVX2 void Store256(std::uint8_t* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }

struct Packets24Avx2 : RegisterSteps<kAvx2Bytes, kPixelBytes, 3> {
  std::uint8_t* pixelRow;

  KERVA_AVX2 void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    const __m256i run = _mm256_set1_epi8(static_cast<char>(0 - isRun));
    const __m128i pixel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m256i repeated = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(pixel), Load256(kRepeat24Halves.data()));
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    const auto step = [&](std::int32_t s) KERVA_AVX2 {
      Store256(out + kStepBytes * s, _mm256_blendv_epi8(Load256(pixels + kStepBytes * s), repeated, run));
    };
    for (std::int32_t s = 0; s < kSteps; ++s) step(s);
    for (std::int32_t j = kSteps * kStep, s = kSteps; j < k; j += kStep, ++s) step(s);
  }
  void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    if (isRun == 0) {
      std::memcpy(out, pixels, static_cast<std::size_t>(kPixelBytes * k));
      return;
    }
    for (std::int32_t i = 0; i < k; ++i) std::memcpy(out + kPixelBytes * i, pixels, kPixelBytes);
  }
  void Done(std::int32_t) const {}
  void Finish(std::int32_t) const {}
};

// 32-bit packets, 8 pixels a step: each half's four pixels shuffled into 12 colour bytes and 4
// alpha bytes, then the halves' colour and alpha words brought together by a word permute.
constexpr std::array<std::uint8_t, kAvx2Bytes> kSplit32Halves = [] {
  std::array<std::uint8_t, kAvx2Bytes> order{};
  for (std::int32_t h = 0; h < 2; ++h)
    for (std::int32_t p = 0; p < 4; ++p) {
      for (std::int32_t c = 0; c < kPixelBytes; ++c)
        order[kHalf * h + kPixelBytes * p + c] = static_cast<std::uint8_t>(4 * p + c);
      order[kHalf * h + 12 + p] = static_cast<std::uint8_t>(4 * p + 3);
    }
  return order;
}();

struct Packets32Avx2 : RegisterSteps<kAvx2Bytes, 4, 4> {
  std::uint8_t* pixelRow;
  std::uint8_t* alphaRow;

  KERVA_AVX2 void Whole(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    const __m256i run = _mm256_set1_epi8(static_cast<char>(0 - isRun));
    std::uint32_t first;
    std::memcpy(&first, pixels, sizeof first);
    const __m256i one = _mm256_set1_epi32(static_cast<int>(first));
    const __m256i order = Load256(kSplit32Halves.data());
    const __m256i words = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::uint8_t* out = pixelRow + kPixelBytes * done;
    std::uint8_t* alpha = alphaRow + done;
    const auto step = [&](std::int32_t s) KERVA_AVX2 {
      const __m256i v = _mm256_blendv_epi8(Load256(pixels + kAvx2Bytes * s), one, run);
      const __m256i parted = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, order), words);
      Store256(out + kPixelBytes * kStep * s, parted);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(alpha + kStep * s),
                       _mm_srli_si128(_mm256_extracti128_si256(parted, 1), 8));
    };
    for (std::int32_t s = 0; s < kSteps; ++s) step(s);
    for (std::int32_t j = kSteps * kStep, s = kSteps; j < k; j += kStep, ++s) step(s);
  }
  void Cut(const std::uint8_t* pixels, std::int32_t done, std::int32_t k, std::uint32_t isRun) const {
    for (std::int32_t i = 0; i < k; ++i) {
      const std::uint8_t* pixel = pixels + (isRun != 0 ? 0 : kBytes * i);
      std::memcpy(pixelRow + kPixelBytes * (done + i), pixel, kPixelBytes);
      alphaRow[done + i] = pixel[kPixelBytes];
    }
  }
  void Done(std::int32_t) const {}
  void Finish(std::int32_t) const {}
};

KERVA_AVX2 std::int32_t DecodeRle24Avx2(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                        std::int32_t n, std::int32_t& taken) {
  Packets24Avx2 decode{{}, pixelRow};
  return WalkPackets<kPixelBytes>(source, sourceBytes, n, taken, decode);
}

KERVA_AVX2 std::int32_t DecodeRle32Avx2(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                        std::uint8_t* alphaRow, std::int32_t n, std::int32_t& taken) {
  Packets32Avx2 decode{{}, pixelRow, alphaRow};
  return WalkPackets<Packets32Avx2::kBytes>(source, sourceBytes, n, taken, decode);
}

bool HasShuffle() { return __builtin_cpu_supports("ssse3") != 0; }
bool HasAvx2() { return HasShuffle() && __builtin_cpu_supports("avx2") != 0; }
bool HasByteShuffle512() {
  return HasShuffle() && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi") != 0 &&
         __builtin_cpu_supports("bmi2") != 0;
}

constexpr RowKernels kShuffle{"ssse3",   ExpandGrey8Ssse3, Split32Ssse3,   Widen16Ssse3,  NoTables,     NoIndexes,
                              NoPackets, NoTruePackets,    NoSplitPackets, NoTruePackets, NoTruePackets};
constexpr RowKernels kAvx2{"avx2",    ExpandGrey8Ssse3, Split32Ssse3,    Widen16Ssse3,  NoTables,     NoIndexes,
                           NoPackets, DecodeRle24Avx2,  DecodeRle32Avx2, NoTruePackets, NoTruePackets};
constexpr RowKernels kByteShuffle512{"avx512vbmi",    ExpandGrey8Vbmi,    Split32Vbmi,          Widen16Vbmi,
                                     MakeTablesVbmi,  ConvertMapped8Vbmi, DecodeRleMapped8Vbmi, DecodeRle24Vbmi,
                                     DecodeRle32Vbmi, DecodeRleGrey8Vbmi, DecodeRle16Vbmi};
#endif

struct Choice {
  std::array<const RowKernels*, 4> sets{};
  std::size_t count = 0;
  const RowKernels* inUse = nullptr;
};

Choice Choose() {
  Choice choice;
  choice.sets[choice.count++] = &kPortable;
#if KERVA_X86
  __builtin_cpu_init();
  if (HasShuffle()) choice.sets[choice.count++] = &kShuffle;
  if (HasAvx2()) choice.sets[choice.count++] = &kAvx2;
  if (HasByteShuffle512()) choice.sets[choice.count++] = &kByteShuffle512;
#endif
  choice.inUse = choice.sets[choice.count - 1];
  return choice;
}

Choice& TheChoice() {
  static Choice choice = Choose();
  return choice;
}

}  // namespace

std::span<const RowKernels* const> AvailableRowKernels() { return {TheChoice().sets.data(), TheChoice().count}; }

const RowKernels& RowKernelsInUse() { return *TheChoice().inUse; }

void UseRowKernels(const RowKernels& kernels) { TheChoice().inUse = &kernels; }

}  // namespace kerva
