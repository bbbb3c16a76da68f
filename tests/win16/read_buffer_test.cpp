// Reads through a handle's buffer give the bytes of the file at the handle's own position, whatever
// mix of seeks, small and large reads, other handles and writes comes before them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "guarded_bytes.h"
#include "temp_dir.h"
#include "win16/dos_path.h"
#include "win16/faults.h"
#include "win16/win16.h"

namespace {

using namespace win16;
using win16_test::Pattern;
using win16_test::TempDir;

// Longer than a read buffer, so reads meet its end and the file's; a small file, whose rest a large
// read takes into the buffer at once, and one too large for that.
constexpr std::size_t kFileSize = 300000;
constexpr std::size_t kLargeFileSize = 1500000;
constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kGuardByte = 0xA5;

class ReadBufferTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    bytes = Pattern(GetParam());
    ResetDrives();
    faults::Clear();
    ASSERT_TRUE(MapDrive('D', dir.path()));
    dir.Write("big.bin", bytes);
  }
  void TearDown() override { ResetDrives(); }

  HFILE Open(UINT style) {
    OFSTRUCT record{};
    return OpenFile("D:\\big.bin", &record, style);
  }

  // Reads count bytes into a guarded buffer; checks the guards and gives the bytes read.
  std::vector<std::uint8_t> Read(HFILE file, UINT count) {
    kerva_test::GuardedBytes buffer(count, kGuard, kGuardByte);
    const UINT got = _lread(file, buffer.data(), count);
    EXPECT_NE(got, static_cast<UINT>(-1));
    if (got == static_cast<UINT>(-1)) return {};
    EXPECT_TRUE(buffer.GuardsIntact());
    for (std::size_t i = got; i < count; ++i) EXPECT_EQ(buffer.data()[i], kGuardByte) << "past the bytes read";
    return {buffer.data(), buffer.data() + got};
  }

  std::vector<std::uint8_t> Expected(std::size_t from, std::size_t count) const {
    if (from >= bytes.size()) return {};
    const std::size_t end = std::min(bytes.size(), from + count);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
  }

  TempDir dir;
  std::vector<std::uint8_t> bytes;
};

struct Step {
  LONG seekTo;  // -1: read on from where the last read ended
  UINT count;
};

TEST_P(ReadBufferTest, EveryMixOfSeeksAndReadsGivesTheFileBytes) {
  const Step steps[] = {
      {0, 18},          {-1, 100},   {18, 8192},    {2000, 8192}, {1000, 10},  // back inside the buffer
      {131000, 8192},   {-1, 4},     {-1, 32767},   {0, 32767},   {-1, 1},    {299990, 100}, {-1, 10},
      {kFileSize, 5},   {400000, 8}, {5, 65000},    {-1, 3},      {-1, 20},   {131071, 2},   {262144, 37856},
      {1499000, 32767}, {-1, 4096},  {1000, 32767}, {-1, 32767},  {-1, 5000},
  };
  const HFILE file = Open(OF_READ);
  ASSERT_GE(file, 0);
  std::size_t position = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "seek " << step.seekTo << ", read " << step.count);
    if (step.seekTo >= 0) {
      ASSERT_EQ(_llseek(file, step.seekTo, kSeekSet), step.seekTo);
      position = static_cast<std::size_t>(step.seekTo);
    }
    const std::vector<std::uint8_t> got = Read(file, step.count);
    EXPECT_EQ(got, Expected(position, step.count));
    position += got.size();
    EXPECT_EQ(_llseek(file, 0, kSeekCur), static_cast<LONG>(position));
  }
  EXPECT_EQ(_lclose(file), 0);
}

TEST_P(ReadBufferTest, HandlesOfOneFileKeepTheirOwnPositions) {
  const HFILE first = Open(OF_READ);
  const HFILE second = Open(OF_READ);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(Read(first, 1000), Expected(0, 1000));
  ASSERT_EQ(_llseek(second, 200000, kSeekSet), 200000);
  EXPECT_EQ(Read(second, 50), Expected(200000, 50));
  EXPECT_EQ(Read(first, 50), Expected(1000, 50));
  EXPECT_EQ(_lclose(first), 0);
  EXPECT_EQ(_lclose(second), 0);
}

TEST_P(ReadBufferTest, WritesThroughAnyHandleAreReadBack) {
  const HFILE reader = Open(OF_READ);
  const HFILE writer = Open(OF_READWRITE);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(Read(reader, 100), Expected(0, 100));

  const std::vector<std::uint8_t> patch(40, 0x5A);
  ASSERT_EQ(_llseek(writer, 120, kSeekSet), 120);
  ASSERT_EQ(_lwrite(writer, patch.data(), static_cast<UINT>(patch.size())), patch.size());
  std::copy(patch.begin(), patch.end(), bytes.begin() + 120);
  EXPECT_EQ(Read(reader, 100), Expected(100, 100));

  // A truncating create through a third handle leaves nothing to read.
  OFSTRUCT record{};
  const HFILE created = OpenFile("D:\\big.bin", &record, OF_CREATE);
  ASSERT_GE(created, 0);
  ASSERT_EQ(_llseek(reader, 0, kSeekSet), 0);
  EXPECT_TRUE(Read(reader, 100).empty());
  EXPECT_EQ(_lclose(created), 0);
  EXPECT_EQ(_lclose(writer), 0);
  EXPECT_EQ(_lclose(reader), 0);
}

TEST_P(ReadBufferTest, ReadLimitHoldsForBufferedReads) {
  faults::Plan plan;
  plan.readLimit = 1000;
  faults::Set(plan);
  const HFILE file = Open(OF_READ);
  ASSERT_GE(file, 0);
  EXPECT_EQ(Read(file, 600), Expected(0, 600));
  EXPECT_EQ(Read(file, 600), Expected(600, 400));
  EXPECT_TRUE(Read(file, 600).empty());
  faults::Clear();
  EXPECT_EQ(Read(file, 600), Expected(1000, 600));
  EXPECT_EQ(_lclose(file), 0);
}

// The size a file had when it was opened is only how much a read takes ahead: a file cut short or
// grown after its open reads as it stands, and nothing of the file read before it through a reused
// buffer shows.
TEST_P(ReadBufferTest, AFileThatChangedSizeSinceItsOpenReadsAsItStands) {
  const std::string path = dir / "big.bin";
  const HFILE before = Open(OF_READ);
  ASSERT_GE(before, 0);
  EXPECT_EQ(Read(before, 32767), Expected(0, 32767));
  EXPECT_EQ(_lclose(before), 0);

  const HFILE file = Open(OF_READ);
  ASSERT_GE(file, 0);
  std::filesystem::resize_file(path, 1000);
  EXPECT_EQ(Read(file, 32767), Expected(0, 1000));
  EXPECT_TRUE(Read(file, 8192).empty());
  bytes.resize(1000);

  // Grown past its first size: zeros, then the bytes written behind them.
  const std::size_t grown = GetParam() + 70000;
  std::filesystem::resize_file(path, grown);
  bytes.resize(grown);
  ASSERT_EQ(_llseek(file, 600, kSeekSet), 600);
  EXPECT_EQ(Read(file, 8192), Expected(600, 8192));
  ASSERT_EQ(_llseek(file, static_cast<LONG>(grown - 40000), kSeekSet), static_cast<LONG>(grown - 40000));
  EXPECT_EQ(Read(file, 32767), Expected(grown - 40000, 32767));
  EXPECT_EQ(Read(file, 32767), Expected(grown - 40000 + 32767, 32767));
  EXPECT_EQ(_lclose(file), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadBufferTest, ::testing::Values(kFileSize, kLargeFileSize));

}  // namespace
