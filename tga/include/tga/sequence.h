// Numbered sequences: files whose names differ only in the decimal number just before the
// extension (SHOT01.TGA, SHOT02.TGA, ...), played as one clip of 600 host time units a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tga {

inline constexpr std::int32_t kFrameTime = 600;

// Steps the number of a file name (the name alone, no folder) on by steps: the run of digits that
// ends at the name's last '.', or at its end when it has none, keeps its width (SHOT09 one step on
// is SHOT10). Stepping k times adds k to the number; when the sum needs another digit there is no
// such name (stepping one at a time stops at the number whose digits are all 9). False, with the
// name unchanged, when there is no name: no digits there, or no room for the sum.
[[nodiscard]] constexpr bool StepSequenceNumber(std::span<char> name, std::uint32_t steps = 1) {
  std::size_t end = name.size();
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] == '.') {
      end = i;
      break;
    }
  }
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t first = end;
  while (first > 0 && isDigit(name[first - 1])) --first;
  if (first == end) return false;

  constexpr std::uint32_t kBase = 10;
  std::uint32_t carry = steps;
  for (std::size_t i = end; i-- > first;) {
    const std::uint32_t sum = static_cast<std::uint32_t>(name[i] - '0') + carry % kBase;
    carry = carry / kBase + sum / kBase;
  }
  if (carry != 0) return false;
  carry = steps;
  for (std::size_t i = end; i-- > first;) {
    const std::uint32_t sum = static_cast<std::uint32_t>(name[i] - '0') + carry % kBase;
    carry = carry / kBase + sum / kBase;
    name[i] = static_cast<char>('0' + sum % kBase);
  }
  return true;
}

}  // namespace tga
