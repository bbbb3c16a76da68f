// The ssse3 set: 16-byte registers with byte shuffles. Every other pixel of a row, five a step, and
// every other alpha byte, sixteen a step; sample rows sixteen pixels a step.
#include "copy_kernel_sets.h"

#if KERVA_X86_64_SETS

#include <immintrin.h>

#include "host/records.h"

namespace zorvante {
namespace {

constexpr std::size_t kPixelBytes = host::kPixelBytes;
constexpr std::size_t kVectorBytes = 16;

// Each group of ten source pixels gives five, picked with two byte shuffles and stored as 16 bytes,
// the last of which falls on the next destination pixel, written after it. A group reads 2 bytes
// of the pixel after its ten.
__attribute__((target("ssse3"))) std::size_t HalvePixelsSsse3(copy_kernel::HalvePixels, const std::uint8_t* from,
                                                              std::uint8_t* to, std::size_t count,
                                                              std::size_t sourcePixels) {
  constexpr std::size_t kGroup = 5;
  static_assert(kGroup * kPixelBytes + 1 == kVectorBytes, "the shuffles are laid out for five 3-byte pixels a store");
  const __m128i low = _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1);
  const __m128i high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 8, 9, 10, -1);
  std::size_t i = 0;
  for (; i + kGroup < count && 2 * (i + kGroup) + 1 <= sourcePixels; i += kGroup) {
    const std::uint8_t* in = from + 2 * kPixelBytes * i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kVectorBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + kPixelBytes * i),
                     _mm_or_si128(_mm_shuffle_epi8(a, low), _mm_shuffle_epi8(b, high)));
  }
  return i;
}

// The low bytes of 16-bit lanes, packed, sixteen at a time.
std::size_t HalveAlphaSsse3(copy_kernel::HalveAlpha, const std::uint8_t* from, std::uint8_t* to, std::size_t count,
                            std::size_t span) {
  constexpr std::size_t kGroup = kVectorBytes;
  const __m128i low = _mm_set1_epi16(0x00FF);
  std::size_t i = 0;
  for (; i + kGroup <= count && 2 * (i + kGroup) <= span; i += kGroup) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i)), low);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i + kGroup)), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(a, b));
  }
  return i;
}

// Sample rows take sixteen pixels a step: their 48 bytes in three registers, read and written whole.
constexpr std::size_t kSamplePixels = 16;
constexpr std::size_t kSampleRegisters = kSamplePixels * kPixelBytes / kVectorBytes;
static_assert(kSampleRegisters * kVectorBytes == kSamplePixels * kPixelBytes);

// The shuffle that gives the bytes of output register `out` found in input register `in`, red first
// (each pixel's bytes turned round), -1 where they are in another register.
__m128i RgbPick(int out, int in) {
  alignas(16) std::int8_t pick[kVectorBytes];
  for (int j = 0; j < static_cast<int>(kVectorBytes); ++j) {
    const int at = out * static_cast<int>(kVectorBytes) + j;
    const int from = at - at % 3 + 2 - at % 3 - in * static_cast<int>(kVectorBytes);
    pick[j] = static_cast<std::int8_t>(from >= 0 && from < static_cast<int>(kVectorBytes) ? from : -1);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(pick));
}

__attribute__((target("ssse3"))) std::size_t SamplesRgbSsse3(copy_kernel::SamplesRgb, const std::uint8_t* from,
                                                             std::uint8_t* to, std::size_t count) {
  // Output register r takes its bytes from input registers r - 1 to r + 1.
  static const __m128i picks[kSampleRegisters][kSampleRegisters] = {
      {RgbPick(0, 0), RgbPick(0, 1), RgbPick(0, 2)},
      {RgbPick(1, 0), RgbPick(1, 1), RgbPick(1, 2)},
      {RgbPick(2, 0), RgbPick(2, 1), RgbPick(2, 2)},
  };
  const __m128i p00 = picks[0][0], p01 = picks[0][1], p10 = picks[1][0], p11 = picks[1][1], p12 = picks[1][2];
  const __m128i p21 = picks[2][1], p22 = picks[2][2];
  std::size_t i = 0;
  for (; i + kSamplePixels <= count; i += kSamplePixels) {
    const std::uint8_t* in = from + kPixelBytes * i;
    std::uint8_t* out = to + kPixelBytes * i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kVectorBytes));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * kVectorBytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(a, p00), _mm_shuffle_epi8(b, p01)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + kVectorBytes),
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, p10), _mm_shuffle_epi8(b, p11)), _mm_shuffle_epi8(c, p12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * kVectorBytes),
                     _mm_or_si128(_mm_shuffle_epi8(b, p21), _mm_shuffle_epi8(c, p22)));
  }
  return i;
}

// Four pixels' colours, red first, with the alpha byte of each left 0; and four alpha bytes from
// `first` on, each the last byte of its pixel.
__m128i RgbaColours() { return _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1); }
__m128i RgbaAlpha(int first) {
  alignas(16) std::int8_t pick[kVectorBytes];
  for (int j = 0; j < static_cast<int>(kVectorBytes); ++j)
    pick[j] = static_cast<std::int8_t>(j % 4 == 3 ? first + j / 4 : -1);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(pick));
}

__attribute__((target("ssse3"))) std::size_t SamplesRgbaSsse3(copy_kernel::SamplesRgba, const std::uint8_t* from,
                                                              const std::uint8_t* alpha, std::uint8_t* to,
                                                              std::size_t count) {
  static const __m128i alphas[4] = {RgbaAlpha(0), RgbaAlpha(4), RgbaAlpha(8), RgbaAlpha(12)};
  const __m128i colours = RgbaColours();
  std::size_t i = 0;
  for (; i + kSamplePixels <= count; i += kSamplePixels) {
    const std::uint8_t* in = from + kPixelBytes * i;
    std::uint8_t* out = to + 4 * i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kVectorBytes));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * kVectorBytes));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + i));
    // Pixels 0-3 start at byte 0 of a, 4-7 at byte 12, 8-11 at byte 24 (8 of b), 12-15 at 36 (4 of c).
    const __m128i quads[4] = {a, _mm_alignr_epi8(b, a, 12), _mm_alignr_epi8(c, b, 8), _mm_srli_si128(c, 4)};
    for (int q = 0; q < 4; ++q)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + q * kVectorBytes),
                       _mm_or_si128(_mm_shuffle_epi8(quads[q], colours), _mm_shuffle_epi8(m, alphas[q])));
  }
  return i;
}

}  // namespace

void InitCopyKernelsSsse3(CopyKernels& kernels) {
  kernels.halvePixels = {HalvePixelsSsse3};
  kernels.halveAlpha = {HalveAlphaSsse3};
  kernels.samplesRgb = {SamplesRgbSsse3};
  kernels.samplesRgba = {SamplesRgbaSsse3};
}

}  // namespace zorvante

#endif
