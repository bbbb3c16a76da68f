// The ssse3 set: 16-byte registers with byte shuffles. Grey levels, 32-bit pixels and 15- and 16-bit
// pixels of stored rows, 16 pixels or 4 a step.
#include "kernel_sets.h"

#if KERVA_X86_64_SETS

#include <immintrin.h>

#include <array>
#include <cstring>

#include "render/rows.h"

namespace kerva {
namespace {

constexpr std::int32_t kPixelBytes = kStripPixelBytes;
constexpr std::int32_t kVectorBytes = 16;

__attribute__((target("ssse3"))) std::int32_t ExpandGrey8Ssse3(row_kernel::ExpandGrey8, const std::uint8_t* source,
                                                               std::uint8_t* out, std::int32_t n) {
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
__attribute__((target("ssse3"))) std::int32_t Split32Ssse3(row_kernel::Split32, const std::uint8_t* source,
                                                           std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                                                           std::int32_t n) {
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
__attribute__((target("ssse3"))) std::int32_t Widen16Ssse3(row_kernel::Widen16, const std::uint8_t* source,
                                                           std::uint8_t* out, std::int32_t n) {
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

}  // namespace

void InitRowKernelsSsse3(RowKernels& kernels) {
  kernels.expandGrey8 = {ExpandGrey8Ssse3};
  kernels.split32 = {Split32Ssse3};
  kernels.widen16 = {Widen16Ssse3};
}

}  // namespace kerva

#endif
