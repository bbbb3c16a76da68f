// The host's memory manager: handle blocks (a pointer to a master pointer) and plain pointer blocks.
// In moving mode every handle block is moved, and its old copy poisoned and freed, on return from
// every host service, so a plug-in that keeps an address across a service call reads freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/records.h"

namespace zorvante {

class Memory {
 public:
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Zero-filled blocks; null when the size is 0 (pointer blocks: allowed, one byte is given),
  // when memory runs out, or when the allocation is the one chosen to fail.
  host::HostHandle AllocHandle(std::uint32_t size);
  bool FreeHandle(host::HostHandle handle);  // false for a handle this manager did not give
  std::uint32_t HandleSize(host::HostHandle handle) const;
  void* AllocPtr(std::uint32_t size);
  bool FreePtr(void* block);

  void SetMoving(bool moving);
  bool moving() const;
  void MoveHandles();

  // The n-th allocation (handles and pointers together) from now fails (0 = the next), once.
  void FailAllocationAt(std::optional<std::uint32_t> n);
  std::uint32_t allocations() const;  // allocations asked for so far
  std::size_t liveHandles() const;
  std::size_t livePointers() const;

 private:
  struct State;
  State* state_;
};

}  // namespace zorvante
