// Fault injection and counters of the system stand-in, for tests and the host's fault runs.
#pragma once

#include <cstdint>
#include <optional>

namespace win16::faults {

struct Plan {
  bool localInitFails = false;
  // OpenFile fails (as access denied) for the n-th call from now (0 = the next), once.
  std::optional<std::uint32_t> failOpenAt;
  // OpenFile runs out of memory (as its path's look-ups would) for the n-th call from now, once.
  std::optional<std::uint32_t> openOutOfMemoryAt;
  // Every file's reads end after this many bytes in all, from the start of the file: a read that
  // would pass it comes short, as at the end of the file.
  std::optional<std::int64_t> readLimit;
};

void Set(const Plan& plan);
void Clear();

struct Counters {
  std::uint32_t openCalls = 0;
  std::uint32_t readCalls = 0;
  std::uint32_t seekCalls = 0;
  std::uint32_t localInitCalls = 0;
  std::uint32_t unlockSegmentCalls = 0;
  std::uint16_t lastUnlockedSegment = 0;
  std::int32_t openFiles = 0;  // handles open now; ResetCounters leaves it as it is
};
const Counters& Get();
void ResetCounters();

}  // namespace win16::faults
