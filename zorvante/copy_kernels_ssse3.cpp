// The ssse3 set: 16-byte registers with byte shuffles. Every other pixel of a row, five a step, and
// every other alpha byte, sixteen a step.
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

}  // namespace

void InitCopyKernelsSsse3(CopyKernels& kernels) {
  kernels.halvePixels = {HalvePixelsSsse3};
  kernels.halveAlpha = {HalveAlphaSsse3};
}

}  // namespace zorvante

#endif
