/*
 * Checks the bookkeeping of zorvante's Memory, which gives out two kinds of blocks: handle blocks,
 * reached through a handle whose target may change, and pointer blocks, reached by their own
 * address. Each test builds its own Memory, so live counts and pending failures do not leak from
 * one test to the next. The moving tests switch moving mode on before they allocate, then call
 * MoveHandles and read the blocks again through the handles. The last tests plan a failed request
 * with FailAllocationAt and read the outcome from the null results.
 */
#include "zorvante/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sanitizers.h"

namespace {

using host::HostHandle;
using zorvante::Memory;

using kerva_test::kAddressSanitizer;

// Byte i is seed + 7 * i, cut to eight bits, so seed 14 gives 14, 21, 28. Because 7 is odd, the
// values repeat only after 256 bytes, and a copy shifted by less than that shows up in a compare.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

bool AllZero(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

TEST(Memory, HandlesFitThirtyTwoBitFieldsAndRoundTrip) {
  Memory memory;
  std::vector<HostHandle> handles;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    // Sizes run from 16 to 79 bytes and start over every 64 handles, so the blocks are not all
    // alike.
    const HostHandle handle = memory.AllocHandle(16 + i % 64);
    ASSERT_NE(handle, nullptr) << "handle " << i;
    handles.push_back(handle);
  }
  for (HostHandle handle : handles) {
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(handle), std::uintptr_t{1} << 32);
    host::HandleField field{};
    field.set(handle);
    EXPECT_EQ(field.get(), handle);
    // Following the handle after its trip through the field must lead to the same block, not just
    // compare equal as a number.
    EXPECT_EQ(*field.get(), *handle);
  }
  // Sorting puts equal handles side by side, which is what adjacent_find needs to notice a repeat.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end()) << "a handle was given twice";
  EXPECT_EQ(memory.liveHandles(), 1000u);
}

TEST(Memory, BlocksAreZeroFilledAndSized) {
  Memory memory;
  const HostHandle handle = memory.AllocHandle(1052);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(memory.HandleSize(handle), 1052u);
  EXPECT_TRUE(AllZero(*handle, 1052));
  void* block = memory.AllocPtr(300);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, 300));
  EXPECT_NE(memory.AllocPtr(0), nullptr) << "a pointer block of 0 bytes is one byte";
  EXPECT_EQ(memory.AllocHandle(0), nullptr);
  // The 300-byte block and the block asked for with 0 bytes are both live; neither handle request
  // counts here.
  EXPECT_EQ(memory.livePointers(), 2u);
}

TEST(Memory, FreeingRefusesWhatItDidNotGive) {
  Memory memory;
  const HostHandle handle = memory.AllocHandle(8);
  void* block = memory.AllocPtr(8);
  void* local = nullptr;
  EXPECT_FALSE(memory.FreeHandle(nullptr));
  // The address of a local has the type of a handle, but Memory never gave it out, so it must be
  // refused.
  EXPECT_FALSE(memory.FreeHandle(&local));
  // One byte past a real handle is refused too: only the exact value given out counts, not an
  // address near it.
  EXPECT_FALSE(memory.FreeHandle(reinterpret_cast<HostHandle>(reinterpret_cast<std::uint8_t*>(handle) + 1)));
  EXPECT_FALSE(memory.FreePtr(&local));
  EXPECT_FALSE(memory.FreePtr(static_cast<std::uint8_t*>(block) + 1));
  EXPECT_EQ(memory.HandleSize(&local), 0u);

  EXPECT_TRUE(memory.FreeHandle(handle));
  EXPECT_FALSE(memory.FreeHandle(handle)) << "freed twice";
  // A freed handle is passed only as a value to look up. It must not be followed, as its block is
  // gone.
  EXPECT_EQ(memory.HandleSize(handle), 0u);
  EXPECT_TRUE(memory.FreePtr(block));
  EXPECT_FALSE(memory.FreePtr(block)) << "freed twice";
  EXPECT_EQ(memory.liveHandles(), 0u);
  EXPECT_EQ(memory.livePointers(), 0u);
}

TEST(Memory, OversizedRequestsFail) {
  Memory memory;
  EXPECT_EQ(memory.AllocHandle(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(memory.AllocPtr(0xFFFFFFFFu), nullptr);
  // A refused request leaves nothing behind in the live counts.
  EXPECT_EQ(memory.liveHandles(), 0u);
  EXPECT_EQ(memory.livePointers(), 0u);
}

TEST(Memory, MovingModeMovesEveryHandleBlockAndKeepsItsBytes) {
  Memory memory;
  memory.SetMoving(true);
  EXPECT_TRUE(memory.moving());
  const std::uint32_t sizes[] = {1, 14, 1052, 70000};
  std::vector<HostHandle> handles;
  std::vector<std::vector<std::uint8_t>> contents;
  for (std::uint32_t size : sizes) {
    const HostHandle handle = memory.AllocHandle(size);
    ASSERT_NE(handle, nullptr);
    contents.push_back(Pattern(size, static_cast<std::uint8_t>(size)));
    std::memcpy(*handle, contents.back().data(), size);
    handles.push_back(handle);
  }
  void* pointer = memory.AllocPtr(64);

  for (int round = 0; round < 3; ++round) {
    std::vector<void*> before;
    for (HostHandle handle : handles) before.push_back(*handle);
    memory.MoveHandles();
    for (std::size_t i = 0; i < handles.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", block of " << sizes[i]);
      // The address must differ from the one just before this move. Coming back to an address from
      // an earlier round is allowed.
      EXPECT_NE(*handles[i], before[i]);
      EXPECT_EQ(memory.HandleSize(handles[i]), sizes[i]);
      EXPECT_EQ(std::memcmp(*handles[i], contents[i].data(), sizes[i]), 0);
    }
  }
  EXPECT_TRUE(memory.FreePtr(pointer)) << "pointer blocks stay where they are";
}

// Reading freed memory ends the process reliably only under AddressSanitizer, so other builds skip
// the test. The volatile read and the print keep the compiler from dropping the stale access.
TEST(MemoryDeathTest, StaleAddressAfterAMoveIsUseAfterFree) {
  if (!kAddressSanitizer) GTEST_SKIP() << "needs AddressSanitizer";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Memory memory;
        memory.SetMoving(true);
        const HostHandle handle = memory.AllocHandle(32);
        auto* stale = static_cast<volatile std::uint8_t*>(*handle);
        memory.MoveHandles();
        std::uint8_t value = stale[0];
        std::fprintf(stderr, "%u\n", value);
      },
      "heap-use-after-free");
}

TEST(Memory, FailAllocationAtCountsHandlesAndPointersTogether) {
  struct Case {
    // Counted from 0 at the call to FailAllocationAt. With 1, the handle succeeds and the pointer
    // after it fails, giving "HpHP"; 4 lies past the four requests made here, so all succeed.
    std::uint32_t failAt;
    const char* expected;  // one letter a request: h handle, p pointer; upper case when it succeeds
  };
  const Case cases[] = {{0, "hPHP"}, {1, "HpHP"}, {2, "HPhP"}, {3, "HPHp"}, {4, "HPHP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "fail at " << c.failAt);
    Memory memory;
    // Two requests made beforehand show that failAt counts from the call and not from the start of
    // the Memory.
    memory.AllocHandle(4);
    memory.AllocPtr(4);
    const std::uint32_t before = memory.allocations();
    memory.FailAllocationAt(c.failAt);
    std::string outcome;
    outcome += memory.AllocHandle(8) != nullptr ? 'H' : 'h';
    outcome += memory.AllocPtr(8) != nullptr ? 'P' : 'p';
    outcome += memory.AllocHandle(8) != nullptr ? 'H' : 'h';
    outcome += memory.AllocPtr(8) != nullptr ? 'P' : 'p';
    EXPECT_EQ(outcome, c.expected);
    // The failed request counts as an allocation as well, so the total rises by four in every
    // case.
    EXPECT_EQ(memory.allocations(), before + 4);
  }
}

TEST(Memory, FailAllocationAtFailsOnceAndCanBeCancelled) {
  Memory memory;
  memory.FailAllocationAt(0);
  EXPECT_EQ(memory.AllocHandle(8), nullptr);
  EXPECT_NE(memory.AllocHandle(8), nullptr);
  // The failure planned here is still pending when nullopt takes it back, so the next request
  // succeeds.
  memory.FailAllocationAt(0);
  memory.FailAllocationAt(std::nullopt);
  EXPECT_NE(memory.AllocPtr(8), nullptr);
}

}  // namespace
