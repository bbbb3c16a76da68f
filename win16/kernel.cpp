/*
 * Implements the memory, string and local heap calls; the heap calls manage no memory and only
 * check arguments and update the fault counters.
 */
#include <cstring>
#include <limits>

#include "state.h"
#include "win16/win16.h"

namespace win16 {

void hmemcpy(void* destination, const void* source, LONG count) noexcept {
  if (count <= 0 || destination == nullptr || source == nullptr) return;
  // memmove allows the two ranges to overlap.
  std::memmove(destination, source, static_cast<std::size_t>(count));
}

std::int16_t lstrlen(const char* text) noexcept {
  if (text == nullptr) return 0;
  // Bounds the scan as well as the result: a longer text gives 32767, not a negative length.
  constexpr std::size_t kLongest = std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(strnlen(text, kLongest));
}

char* lstrcpy(char* destination, const char* source) noexcept {
  if (destination == nullptr || source == nullptr) return nullptr;
  std::memmove(destination, source, std::strlen(source) + 1);
  return destination;
}

BOOL LocalInit(UINT segment, UINT start, UINT end) noexcept {
  ++detail::MutableCounters().localInitCalls;
  // The call is already counted here, so refused calls show in the counter too.
  if (detail::CurrentPlan().localInitFails || segment == 0 || end <= start) return 0;
  return 1;
}

void UnlockSegment(UINT segment) noexcept {
  auto& counters = detail::MutableCounters();
  ++counters.unlockSegmentCalls;
  counters.lastUnlockedSegment = segment;
}

}  // namespace win16
