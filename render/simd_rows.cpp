/*
 * Expands grey bytes to 3-byte pixels and splits 4-byte pixels into colour and alpha rows with
 * SSSE3 byte shuffles. The exported functions ask the processor at run time and give 0 without
 * SSSE3, which leaves the whole row to the caller; builds for other processors always give 0.
 */
#include "simd_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KERVA_X86 1
#endif

namespace kerva::simd {

#if KERVA_X86
namespace {

constexpr std::int32_t kPixelBytes = 3;
constexpr std::int32_t kVectorBytes = 16;

bool HasShuffle() { return __builtin_cpu_supports("ssse3") != 0; }

// The attribute allows SSSE3 instructions in this function alone, so it may run only after
// HasShuffle() says yes.
__attribute__((target("ssse3"))) std::int32_t ExpandGrey8Ssse3(const std::uint8_t* source, std::uint8_t* out,
                                                                 std::int32_t n) {
  // Sixteen levels fill 48 bytes, so pixels 5 and 10 straddle two stores: pixel 5 has one byte
  // here and two in the next mask.
  const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  std::int32_t i = 0;
  // Whole vectors only: n = 40 gives 32, and no store passes pixel n.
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
  // Colour bytes go to the low 12 places, the four alphas to the top 4.
  const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  std::int32_t i = 0;
  constexpr std::int32_t kFollowing = 2;
  // With n = 10 groups start at 0 and 4, giving 8; with n = 9 only the first fits.
  for (; i + kGroup + kFollowing <= n; i += kGroup) {
    // In this offset kGroup stands for the 4 bytes of a file pixel, which happens to equal the
    // pixels in a group.
    const __m128i pixels = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + kGroup * i)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixelRow + kPixelBytes * i), pixels);
    const int alpha = _mm_cvtsi128_si32(_mm_srli_si128(pixels, 12));
    std::memcpy(alphaRow + i, &alpha, sizeof alpha);
  }
  return i;
}

}  // namespace

std::int32_t ExpandGrey8(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n) {
  return HasShuffle() ? ExpandGrey8Ssse3(source, pixelRow, n) : 0;
}

std::int32_t Split32(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t n) {
  return HasShuffle() ? Split32Ssse3(source, pixelRow, alphaRow, n) : 0;
}

#else

std::int32_t ExpandGrey8(const std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }
std::int32_t Split32(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }

#endif

}  // namespace kerva::simd
