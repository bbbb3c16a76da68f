/*
 * Finds address space below the 4 GB line by asking mmap and keeping a block only when its end
 * fits, and hands whole pages back to the system while their block stays mapped.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "low_memory.h"

namespace zorvante {
namespace {

constexpr std::uint64_t kLowLimit = std::uint64_t{1} << 32;
// Hints for systems without MAP_32BIT: 256 MB steps from 256 MB up to the 4 GB line.
constexpr std::uintptr_t kFirstHint = 0x10000000;
constexpr std::uintptr_t kHintStep = 0x10000000;

bool EndsLow(const void* block, std::size_t bytes) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(block)) + bytes <= kLowLimit;
}

// Without MAP_FIXED the hint is only a wish: the system may place the block elsewhere, so its end
// is checked and a block that lies too high is unmapped again.
void* MapAt(void* hint, std::size_t bytes, int extraFlags) {
  void* block = mmap(hint, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extraFlags, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  if (EndsLow(block, bytes)) return block;
  munmap(block, bytes);
  return nullptr;
}

}  // namespace

void* MapLowTable(std::size_t bytes) {
#ifdef MAP_32BIT
  if (void* block = MapAt(nullptr, bytes, MAP_32BIT)) return block;
#endif
  for (std::uintptr_t hint = kFirstHint; hint + bytes <= kLowLimit; hint += kHintStep)
    if (void* block = MapAt(reinterpret_cast<void*>(hint), bytes, 0)) return block;
  return nullptr;
}

void UnmapLowTable(void* table, std::size_t bytes) {
  if (table != nullptr) munmap(table, bytes);
}

void GiveBackPages(void* block, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // Start is rounded up and end down, so partly covered pages keep their bytes: with 4096-byte
  // pages, 10000 bytes at 5000 give back only 8192 to 12287.
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (block == nullptr || end <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace zorvante
