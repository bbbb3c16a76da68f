#include "zorvante/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "low_memory.h"

namespace zorvante {

using host::HostHandle;

namespace {

constexpr std::size_t kMasterPointers = 65536;
// The master pointers, then each one's block size, in one mapping of zero pages: a page of either
// is only made when a handle first reaches it (a small picture's few handles touch one of each).
constexpr std::size_t kPointerBytes = kMasterPointers * sizeof(void*);
constexpr std::size_t kTableBytes = kPointerBytes + kMasterPointers * sizeof(std::uint32_t);
// The largest block the host hands out; a request above it is memory that has run out.
constexpr std::uint32_t kMaxBlockBytes = std::uint32_t{1} << 30;
// Written over a block's old copy when it moves.
constexpr unsigned char kPoison = 0xDD;

}  // namespace

struct Memory::State {
  void** table = nullptr;
  std::uint32_t* sizes = nullptr;        // per master pointer; 0: free
  std::vector<std::uint32_t> freeSlots;  // freed slots below slotsUsed, the last freed on top
  std::size_t liveHandles = 0;
  std::size_t slotsUsed = 0;  // slots at and above it have never been taken
  std::unordered_map<void*, std::uint32_t> pointers;
  bool moving = false;
  std::uint32_t allocations = 0;
  std::optional<std::uint32_t> failAt;

  // Counts the allocation; false when it is the one chosen to fail.
  bool Allowed() {
    const std::uint32_t index = allocations++;
    if (failAt && *failAt == index) {
      failAt.reset();
      return false;
    }
    return true;
  }

  std::optional<std::size_t> SlotOf(HostHandle handle) const {
    if (table == nullptr || handle == nullptr) return std::nullopt;
    const auto address = reinterpret_cast<std::uintptr_t>(handle);
    const auto first = reinterpret_cast<std::uintptr_t>(table);
    if (address < first || (address - first) % sizeof(void*) != 0) return std::nullopt;
    const std::size_t slot = (address - first) / sizeof(void*);
    if (slot >= kMasterPointers || sizes[slot] == 0) return std::nullopt;
    return slot;
  }
};

Memory::Memory() : state_(new State) {
  state_->table = static_cast<void**>(MapLowTable(kTableBytes));
  if (state_->table == nullptr) return;
  state_->sizes = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(state_->table) + kPointerBytes);
}

Memory::~Memory() {
  if (state_->table != nullptr) {
    for (std::size_t slot = 0; slot < state_->slotsUsed; ++slot)
      if (state_->sizes[slot] != 0) std::free(state_->table[slot]);
    UnmapLowTable(state_->table, kTableBytes);
  }
  for (auto& [block, size] : state_->pointers) std::free(block);
  delete state_;
}

HostHandle Memory::AllocHandle(std::uint32_t size) {
  if (!state_->Allowed()) return nullptr;
  if (size == 0 || size > kMaxBlockBytes || state_->table == nullptr) return nullptr;
  if (state_->freeSlots.empty() && state_->slotsUsed == kMasterPointers) return nullptr;
  void* block = std::calloc(1, size);
  if (block == nullptr) return nullptr;
  std::uint32_t slot;
  if (!state_->freeSlots.empty()) {
    slot = state_->freeSlots.back();
    state_->freeSlots.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(state_->slotsUsed);
  }
  state_->table[slot] = block;
  state_->sizes[slot] = size;
  ++state_->liveHandles;
  state_->slotsUsed = std::max<std::size_t>(state_->slotsUsed, slot + 1);
  return &state_->table[slot];
}

bool Memory::FreeHandle(HostHandle handle) {
  const auto slot = state_->SlotOf(handle);
  if (!slot) return false;
  std::free(state_->table[*slot]);
  state_->table[*slot] = nullptr;
  state_->sizes[*slot] = 0;
  state_->freeSlots.push_back(static_cast<std::uint32_t>(*slot));
  --state_->liveHandles;
  return true;
}

std::uint32_t Memory::HandleSize(HostHandle handle) const {
  const auto slot = state_->SlotOf(handle);
  return slot ? state_->sizes[*slot] : 0;
}

void* Memory::AllocPtr(std::uint32_t size) {
  if (!state_->Allowed()) return nullptr;
  if (size > kMaxBlockBytes) return nullptr;
  const std::uint32_t bytes = size == 0 ? 1 : size;
  void* block = std::calloc(1, bytes);
  if (block == nullptr) return nullptr;
  state_->pointers.emplace(block, bytes);
  return block;
}

bool Memory::FreePtr(void* block) {
  const auto found = state_->pointers.find(block);
  if (found == state_->pointers.end()) return false;
  std::free(block);
  state_->pointers.erase(found);
  return true;
}

void Memory::SetMoving(bool moving) { state_->moving = moving; }
bool Memory::moving() const { return state_->moving; }

void Memory::MoveHandles() {
  if (state_->table == nullptr) return;
  for (std::size_t slot = 0; slot < state_->slotsUsed; ++slot) {
    const std::uint32_t size = state_->sizes[slot];
    if (size == 0) continue;
    void* moved = std::calloc(1, size);
    if (moved == nullptr) continue;
    void* old = state_->table[slot];
    std::memcpy(moved, old, size);
    std::memset(old, kPoison, size);
    std::free(old);
    state_->table[slot] = moved;
  }
}

void Memory::FailAllocationAt(std::optional<std::uint32_t> n) {
  state_->failAt = n ? std::optional<std::uint32_t>(state_->allocations + *n) : std::nullopt;
}

std::uint32_t Memory::allocations() const { return state_->allocations; }
std::size_t Memory::liveHandles() const { return state_->liveHandles; }
std::size_t Memory::livePointers() const { return state_->pointers.size(); }

}  // namespace zorvante
