// The avx2 set: 32-byte registers without byte permutes across them. Run-length rows of 24- and
// 32-bit pixels, decoded a packet at a time by the walk of packet_walk.h; the other kernels are the
// ssse3 set's.
#include "kernel_sets.h"

#if KERVA_X86_64_SETS

#include <immintrin.h>

#include <array>
#include <cstring>

#include "packet_walk.h"

#define KERVA_AVX2 __attribute__((target("avx2")))

namespace kerva {
namespace {

using packet_walk::kPixelBytes;
using packet_walk::RegisterSteps;
using packet_walk::WalkPackets;

constexpr std::int32_t kVectorBytes = 16;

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

KERVA_AVX2 std::int32_t DecodeRle24Avx2(row_kernel::DecodeRle24, const std::uint8_t* source, std::int32_t sourceBytes,
                                        std::uint8_t* pixelRow, std::int32_t n, std::int32_t& taken) {
  Packets24Avx2 decode{{}, pixelRow};
  return WalkPackets<kPixelBytes>(source, sourceBytes, n, taken, decode);
}

KERVA_AVX2 std::int32_t DecodeRle32Avx2(row_kernel::DecodeRle32, const std::uint8_t* source, std::int32_t sourceBytes,
                                        std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t n,
                                        std::int32_t& taken) {
  Packets32Avx2 decode{{}, pixelRow, alphaRow};
  return WalkPackets<Packets32Avx2::kBytes>(source, sourceBytes, n, taken, decode);
}

}  // namespace

void InitRowKernelsAvx2(RowKernels& kernels) {
  kernels.decodeRle24 = {DecodeRle24Avx2};
  kernels.decodeRle32 = {DecodeRle32Avx2};
}

}  // namespace kerva

#endif
