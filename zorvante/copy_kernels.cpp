#include "zorvante/copy_kernels.h"

#include <array>

#if KERVA_X86_64_SETS
#include <immintrin.h>
#endif

namespace zorvante {
namespace {

using kerva::cpu::InstructionSet;

constexpr std::size_t kPixelBytes = 3;

std::size_t NoPixels(copy_kernel::HalvePixels, const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) {
  return 0;
}
std::size_t NoAlpha(copy_kernel::HalveAlpha, const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) { return 0; }

void InitCopyKernelsPortable(CopyKernels& kernels) {
  kernels.halvePixels = {NoPixels};
  kernels.halveAlpha = {NoAlpha};
}

#if KERVA_X86_64_SETS
// Each group of ten source pixels gives five, picked with two byte shuffles and stored as 16 bytes,
// the last of which falls on the next destination pixel, written after it. A group reads 2 bytes
// of the pixel after its ten.
__attribute__((target("ssse3"))) std::size_t HalvePixelsSsse3(copy_kernel::HalvePixels, const std::uint8_t* from,
                                                              std::uint8_t* to, std::size_t count,
                                                              std::size_t sourcePixels) {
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
std::size_t HalveAlphaSsse3(copy_kernel::HalveAlpha, const std::uint8_t* from, std::uint8_t* to, std::size_t count,
                            std::size_t span) {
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

void InitCopyKernelsSsse3(CopyKernels& kernels) {
  kernels.halvePixels = {HalvePixelsSsse3};
  kernels.halveAlpha = {HalveAlphaSsse3};
}
#endif

// A set: the set before it, then its own init.
CopyKernels Set(InstructionSet set, const CopyKernels& before, void (*init)(CopyKernels&)) {
  CopyKernels kernels = before;
  kernels.set = set;
  init(kernels);
  return kernels;
}

constexpr std::size_t kSets = KERVA_X86_64_SETS ? 2 : 1;

// The tables of the sets this build carries, made once, oldest first; kept out of the calls that
// only read the choice.
[[gnu::noinline]] kerva::cpu::Choice<CopyKernels, kSets> Choose() {
  static const CopyKernels portable = Set(InstructionSet::kPortable, CopyKernels{}, InitCopyKernelsPortable);
#if KERVA_X86_64_SETS
  static const CopyKernels ssse3 = Set(InstructionSet::kSsse3, portable, InitCopyKernelsSsse3);
  return kerva::cpu::Choice<CopyKernels, kSets>({&portable, &ssse3});
#else
  return kerva::cpu::Choice<CopyKernels, kSets>({&portable});
#endif
}

kerva::cpu::Choice<CopyKernels, kSets>& TheChoice() {
  static kerva::cpu::Choice<CopyKernels, kSets> choice = Choose();
  return choice;
}

}  // namespace

std::span<const CopyKernels* const> AvailableCopyKernels() { return TheChoice().Available(); }

const CopyKernels& CopyKernelsInUse() { return TheChoice().InUse(); }

void UseCopyKernels(const CopyKernels& kernels) { TheChoice().Use(kernels); }

}  // namespace zorvante
