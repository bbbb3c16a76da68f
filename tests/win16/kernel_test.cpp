/*
 * Checks the Win16 memory, string, local heap and rectangle calls against plain expected values
 * and raw bytes. The heap test drives LocalInit through a fault plan and then reads the call
 * counters; plan and counters live outside the test, so it resets both before it starts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "win16/faults.h"
#include "win16/win16.h"

namespace {

using namespace win16;

TEST(KernelTest, HmemcpyCopiesExactlyCountBytes) {
  constexpr std::size_t kSize = 70000;  // more than one 64 KB segment
  constexpr std::uint8_t kGuardByte = 0xC3;
  std::vector<std::uint8_t> source(kSize);
  for (std::size_t i = 0; i < kSize; ++i) source[i] = static_cast<std::uint8_t>(i * 7);
  for (LONG count : {LONG{-5}, LONG{0}, LONG{1}, LONG{kSize}}) {
    SCOPED_TRACE(count);
    // One byte longer than the source, so that even the full 70000-byte copy leaves a guard byte
    // to check. For -5 and 0 the whole buffer must stay untouched.
    std::vector<std::uint8_t> destination(kSize + 1, kGuardByte);
    hmemcpy(destination.data(), source.data(), count);
    const std::size_t copied = count > 0 ? static_cast<std::size_t>(count) : 0;
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + copied, destination.begin()));
    EXPECT_TRUE(std::all_of(destination.begin() + copied, destination.end(), [](auto b) { return b == kGuardByte; }));
  }
}

TEST(KernelTest, StringCalls) {
  EXPECT_EQ(lstrlen(nullptr), 0);
  EXPECT_EQ(lstrlen(""), 0);
  EXPECT_EQ(lstrlen("SHOT01.TGA"), 10);

  std::array<char, 8> buffer;
  buffer.fill('#');
  EXPECT_EQ(lstrcpy(buffer.data(), "ABCDE"), buffer.data());
  // The explicit length 8 keeps the bytes after the embedded NUL in the expected string. Five
  // letters and the terminator use six bytes, so two '#' must survive.
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string("ABCDE\0##", 8));
  EXPECT_EQ(lstrcpy(nullptr, "A"), nullptr);
  EXPECT_EQ(lstrcpy(buffer.data(), nullptr), nullptr);
}

struct HeapCase {
  UINT segment;
  UINT start;
  UINT end;
  bool planFails;
  BOOL result;
};

TEST(KernelTest, LocalInitAndUnlockSegmentAreCounted) {
  faults::Clear();
  faults::ResetCounters();
  // A zero segment is refused even when no failure is planned, and so are an empty range (1024 to
  // 1024) and a reversed one (2000 to 1024).
  const HeapCase cases[] = {
      {0x1007, 0, 1024, false, 1},    {0x1007, 0, 1024, true, 0},     {0, 0, 1024, false, 0},
      {0x1007, 1024, 1024, false, 0}, {0x1007, 2000, 1024, false, 0},
  };
  for (const HeapCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.segment << " " << c.start << "-" << c.end << " fails " << c.planFails);
    faults::Plan plan;
    plan.localInitFails = c.planFails;
    faults::Set(plan);
    EXPECT_EQ(LocalInit(c.segment, c.start, c.end), c.result);
  }
  // Clear drops the plan but keeps the counters: all five calls still count, refused ones
  // included.
  faults::Clear();
  EXPECT_EQ(faults::Get().localInitCalls, std::size(cases));

  UnlockSegment(0xFFFF);
  EXPECT_EQ(faults::Get().unlockSegmentCalls, 1u);
  EXPECT_EQ(faults::Get().lastUnlockedSegment, 0xFFFF);
  faults::ResetCounters();
  EXPECT_EQ(faults::Get().localInitCalls, 0u);
  EXPECT_EQ(faults::Get().unlockSegmentCalls, 0u);
}

TEST(UserTest, RectanglesAreLittleEndianSixteenBitValues) {
  RECT rect;
  SetRect(&rect, 1, -2, 0x1234, 32767);
  // The order is left, top, right, bottom. For example, -2 is 0xFFFE and is stored as FE FF.
  const std::array<std::uint8_t, 8> set = {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0xFF, 0x7F};
  EXPECT_EQ(std::memcmp(&rect, set.data(), set.size()), 0);

  OffsetRect(&rect, -3, 1);
  EXPECT_EQ(rect.left, -2);
  EXPECT_EQ(rect.right, 0x1231);
  EXPECT_EQ(rect.top, -1);
  EXPECT_EQ(rect.bottom, -32768) << "16-bit coordinates wrap";

  // There is no result to compare here; the calls just have to return when given a null rectangle.
  SetRect(nullptr, 0, 0, 0, 0);
  OffsetRect(nullptr, 1, 1);
}

}  // namespace
