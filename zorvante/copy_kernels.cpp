#include "zorvante/copy_kernels.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#define ZORVANTE_SHUFFLE 1
#endif

namespace zorvante {
namespace {

constexpr std::size_t kPixelBytes = 3;

std::size_t NoPixels(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) { return 0; }
std::size_t NoAlpha(const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) { return 0; }

constexpr CopyKernels kPortable{"portable", NoPixels, NoAlpha};

#if ZORVANTE_SHUFFLE
// Each group of ten source pixels gives five, picked with two byte shuffles and stored as 16 bytes,
// the last of which falls on the next destination pixel, written after it. A group reads 2 bytes
// of the pixel after its ten.
__attribute__((target("ssse3"))) std::size_t HalvePixelsSsse3(const std::uint8_t* from, std::uint8_t* to,
                                                              std::size_t count, std::size_t sourcePixels) {
  constexpr std::size_t kGroup = 5;
  constexpr std::size_t kVectorBytes = 16;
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
std::size_t HalveAlphaSse2(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t span) {
  constexpr std::size_t kGroup = 16;
  const __m128i low = _mm_set1_epi16(0x00FF);
  std::size_t i = 0;
  for (; i + kGroup <= count && 2 * (i + kGroup) <= span; i += kGroup) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i)), low);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i + kGroup)), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(a, b));
  }
  return i;
}

constexpr CopyKernels kShuffle{"ssse3", HalvePixelsSsse3, HalveAlphaSse2};
#endif

struct Choice {
  std::array<const CopyKernels*, 2> sets{};
  std::size_t count = 0;
  const CopyKernels* inUse = nullptr;
};

Choice Choose() {
  Choice choice;
  choice.sets[choice.count++] = &kPortable;
#if ZORVANTE_SHUFFLE
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) choice.sets[choice.count++] = &kShuffle;
#endif
  choice.inUse = choice.sets[choice.count - 1];
  return choice;
}

Choice& TheChoice() {
  static Choice choice = Choose();
  return choice;
}

}  // namespace

std::span<const CopyKernels* const> AvailableCopyKernels() { return {TheChoice().sets.data(), TheChoice().count}; }

const CopyKernels& CopyKernelsInUse() { return *TheChoice().inUse; }

void UseCopyKernels(const CopyKernels& kernels) { TheChoice().inUse = &kernels; }

}  // namespace zorvante
