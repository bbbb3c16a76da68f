#include "zorvante/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "kernel_sets.h"
#include "zorvante/copy_kernels.h"

namespace {

using host::RECT;
using zorvante::Bgra;
using zorvante::BufferShape;

constexpr std::size_t kGuardBytes = 64;
constexpr std::uint8_t kGuard = 0xEE;

template <class Body>
void ForEachCopyKernels(Body&& body) {
  kerva_test::ForEachKernelSet(zorvante::AvailableCopyKernels(), zorvante::CopyKernelsInUse(), zorvante::UseCopyKernels,
                               body);
}

using win16::MakeRect;

// An image buffer in a byte vector with guard bytes before and after it; every byte of the planes
// (row padding included) starts as the guard value.
class TestBuffer {
 public:
  explicit TestBuffer(BufferShape shape) {
    const std::uint32_t size = zorvante::ImageBufferBytes(shape);
    EXPECT_NE(size, 0u);
    size_ = size;
    bytes_.assign(size + 2 * kGuardBytes, kGuard);
    std::fill_n(bytes_.begin() + kGuardBytes, host::ImageBuffer::kPixelPlane, std::uint8_t{0});
    zorvante::InitImageBuffer(get(), shape);
  }
  TestBuffer(std::uint16_t width, std::uint16_t height) : TestBuffer(BufferShape{width, height, 0, 0}) {}

  host::ImageBuffer* get() { return reinterpret_cast<host::ImageBuffer*>(bytes_.data() + kGuardBytes); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  int width() { return zorvante::BufferWidth(get()); }
  int height() { return zorvante::BufferHeight(get()); }

 private:
  std::uint32_t size_ = 0;
  std::vector<std::uint8_t> bytes_;
};

// A pixel that names its own position, so a copied pixel tells where it came from.
Bgra Marked(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(0x10 | (x >> 8) | (y >> 8) << 2),
          static_cast<std::uint8_t>(0x80 | ((x + y) & 0x7F))};
}

void FillMarked(TestBuffer& buffer) {
  for (int y = 0; y < buffer.height(); ++y)
    for (int x = 0; x < buffer.width(); ++x) zorvante::SetPixel(buffer.get(), x, y, Marked(x, y));
}

TEST(ImageBuffer, LayoutAndBottomUpPlanes) {
  TestBuffer buffer(5, 3);
  host::ImageBuffer* image = buffer.get();
  EXPECT_EQ(image->pixelRowBytes, 16) << "3 x 5 rounded up to 4";
  EXPECT_EQ(image->alphaRowBytes, 8);
  EXPECT_EQ(image->alphaOffset, 20u + 16u * 3u);
  const auto* raw = buffer.bytes().data() + kGuardBytes;
  EXPECT_EQ(raw[0] | raw[1] << 8, 5) << "width at 0";
  EXPECT_EQ(raw[2] | raw[3] << 8, 3) << "height at 2";

  zorvante::SetPixel(image, 4, 0, {1, 2, 3, 4});
  const std::uint8_t* topRow = image->pixelRow(2);
  EXPECT_EQ(std::vector<std::uint8_t>(topRow + 12, topRow + 15), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(image->alphaRow(2)[4], 4);
  EXPECT_EQ(zorvante::PixelAt(image, 4, 0), (Bgra{1, 2, 3, 4}));
}

TEST(ImageBuffer, ShapesThatCannotBeHeld) {
  const BufferShape cases[] = {
      {0, 4, 0, 0}, {4, 0, 0, 0}, {10, 2, 29, 0}, {10, 2, 0, 9}, {30000, 1, 0, 0},
  };
  for (BufferShape shape : cases) {
    SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " rows " << shape.pixelRowBytes << "/"
                                      << shape.alphaRowBytes);
    EXPECT_EQ(zorvante::ImageBufferBytes(shape), 0u);
  }
  BufferShape padded{10, 2, 40, 12};
  EXPECT_EQ(zorvante::ImageBufferBytes(padded), 20u + 2 * 40 + 2 * 12);
}

TEST(ImageBuffer, ToRgbaIsTopRowFirst) {
  TestBuffer buffer(2, 2);
  zorvante::SetPixel(buffer.get(), 0, 0, {1, 2, 3, 4});
  zorvante::SetPixel(buffer.get(), 1, 0, {5, 6, 7, 8});
  zorvante::SetPixel(buffer.get(), 0, 1, {9, 10, 11, 12});
  zorvante::SetPixel(buffer.get(), 1, 1, {13, 14, 15, 16});
  EXPECT_EQ(zorvante::ToRgba(buffer.get()),
            (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
}

struct CopyCase {
  const char* name;
  BufferShape source;
  BufferShape destination;
  RECT sourceRect;
  RECT destinationRect;
  bool copies;  // some pixel of the destination changes
};
void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

// The destination as CopyRect must leave it, one pixel at a time: a pixel of the destination
// rectangle takes the nearest source sample when it lies inside the source buffer.
std::vector<std::uint8_t> ExpectedCopy(TestBuffer& source, TestBuffer& destination, const CopyCase& c) {
  TestBuffer expected = destination;
  const std::int64_t sw = c.sourceRect.right - c.sourceRect.left, sh = c.sourceRect.bottom - c.sourceRect.top;
  const std::int64_t dw = c.destinationRect.right - c.destinationRect.left;
  const std::int64_t dh = c.destinationRect.bottom - c.destinationRect.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return expected.bytes();
  for (int y = 0; y < destination.height(); ++y) {
    for (int x = 0; x < destination.width(); ++x) {
      if (x < c.destinationRect.left || x >= c.destinationRect.right || y < c.destinationRect.top ||
          y >= c.destinationRect.bottom)
        continue;
      const std::int64_t sx = c.sourceRect.left + (x - c.destinationRect.left) * sw / dw;
      const std::int64_t sy = c.sourceRect.top + (y - c.destinationRect.top) * sh / dh;
      if (sx < 0 || sx >= source.width() || sy < 0 || sy >= source.height()) continue;
      zorvante::SetPixel(expected.get(), x, y,
                         zorvante::PixelAt(source.get(), static_cast<int>(sx), static_cast<int>(sy)));
    }
  }
  return expected.bytes();
}

class CopyRectTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyRectTest, WritesTheNearestSamplesAndNothingElse) {
  ForEachCopyKernels([&] {
    const CopyCase& c = GetParam();
    TestBuffer source(c.source);
    TestBuffer destination(c.destination);
    FillMarked(source);
    const std::vector<std::uint8_t> sourceBefore = source.bytes();
    const std::vector<std::uint8_t> expected = ExpectedCopy(source, destination, c);
    ASSERT_EQ(expected != destination.bytes(), c.copies);

    zorvante::CopyRect(source.get(), destination.get(), c.sourceRect, c.destinationRect);

    EXPECT_EQ(destination.bytes(), expected);
    EXPECT_EQ(source.bytes(), sourceBefore);
  });
}

const CopyCase kCopyCases[] = {
    {"SameSizeWhole", {8, 6}, {8, 6}, MakeRect(0, 0, 8, 6), MakeRect(0, 0, 8, 6), true},
    {"SameSizeOffset", {8, 6}, {9, 7}, MakeRect(1, 1, 5, 4), MakeRect(4, 3, 8, 6), true},
    {"SameSizePaddedRows", {8, 6, 40, 11}, {9, 7, 31, 13}, MakeRect(0, 1, 8, 6), MakeRect(1, 0, 9, 5), true},
    {"Double", {4, 3}, {8, 6}, MakeRect(0, 0, 4, 3), MakeRect(0, 0, 8, 6), true},
    {"Half", {8, 6}, {8, 6}, MakeRect(0, 0, 8, 6), MakeRect(1, 1, 5, 4), true},
    {"ThreeSevenths", {7, 7}, {5, 5}, MakeRect(0, 0, 7, 7), MakeRect(1, 1, 4, 4), true},
    {"SevenThirds", {3, 3}, {9, 9}, MakeRect(0, 0, 3, 3), MakeRect(1, 1, 8, 8), true},
    {"WidthOnly", {5, 4}, {12, 4}, MakeRect(0, 0, 5, 4), MakeRect(0, 0, 12, 4), true},
    {"HeightOnly", {5, 4}, {5, 11}, MakeRect(0, 0, 5, 4), MakeRect(0, 0, 5, 11), true},
    {"OnePixelDestination", {8, 6}, {4, 4}, MakeRect(0, 0, 8, 6), MakeRect(2, 2, 3, 3), true},
    {"OnePixelSource", {3, 3}, {6, 5}, MakeRect(1, 1, 2, 2), MakeRect(0, 0, 6, 5), true},
    {"DestinationClippedAllRound", {8, 6}, {8, 6}, MakeRect(0, 0, 8, 6), MakeRect(-3, -2, 11, 9), true},
    {"SourceClippedAllRound", {8, 6}, {10, 10}, MakeRect(-2, -2, 10, 8), MakeRect(0, 0, 10, 10), true},
    {"SourceSameSizeClipped", {8, 6}, {8, 6}, MakeRect(-2, 3, 6, 9), MakeRect(0, 0, 8, 6), true},
    {"DestinationOutside", {8, 6}, {8, 6}, MakeRect(0, 0, 8, 6), MakeRect(8, 0, 16, 6), false},
    {"SourceOutside", {8, 6}, {8, 6}, MakeRect(-8, 0, 0, 6), MakeRect(0, 0, 8, 6), false},
    {"EmptySource", {8, 6}, {8, 6}, MakeRect(2, 2, 2, 5), MakeRect(0, 0, 8, 6), false},
    {"InvertedSource", {8, 6}, {8, 6}, MakeRect(5, 2, 2, 5), MakeRect(0, 0, 8, 6), false},
    {"EmptyDestination", {8, 6}, {8, 6}, MakeRect(0, 0, 8, 6), MakeRect(3, 4, 7, 4), false},
    {"InvertedDestination", {8, 6}, {8, 6}, MakeRect(0, 0, 8, 6), MakeRect(0, 6, 8, 0), false},
    // Rows wide enough for the grouped and vector moves, up to the last source column.
    {"HalfWide", {64, 6}, {32, 3}, MakeRect(0, 0, 64, 6), MakeRect(0, 0, 32, 3), true},
    {"HalfWideOddStart", {70, 8}, {40, 5}, MakeRect(3, 1, 67, 7), MakeRect(5, 1, 37, 4), true},
    {"HalfWideClipped", {64, 4}, {30, 2}, MakeRect(0, 0, 64, 4), MakeRect(0, 0, 32, 2), true},
    {"HalfToTheLastColumn", {41, 2}, {20, 1}, MakeRect(1, 0, 41, 2), MakeRect(0, 0, 20, 1), true},
    {"AlmostSameWidth", {100, 3}, {99, 3}, MakeRect(0, 0, 100, 3), MakeRect(0, 0, 99, 3), true},
    {"WideEnlarged", {50, 2}, {123, 5}, MakeRect(0, 0, 50, 2), MakeRect(0, 0, 123, 5), true},
    // Rows exactly as long as the bytes moved, in both buffers: a plane's rows move in one piece.
    {"RowsInOnePiece", {8, 20}, {8, 30}, MakeRect(0, 2, 8, 18), MakeRect(0, 5, 8, 21), true},
    {"RowsInOnePieceClipped", {8, 20}, {8, 12}, MakeRect(0, 0, 8, 16), MakeRect(0, -3, 8, 13), true},
    {"PixelRowsInOnePieceOnly", {8, 20, 0, 12}, {8, 30}, MakeRect(0, 4, 8, 20), MakeRect(0, 0, 8, 16), true},
    {"AlphaRowsInOnePieceOnly", {8, 20, 28, 0}, {8, 30}, MakeRect(0, 4, 8, 20), MakeRect(0, 14, 8, 30), true},
    {"RowsInOnePieceNotAtColumnZero", {8, 20}, {9, 30}, MakeRect(0, 0, 8, 16), MakeRect(1, 0, 9, 16), true},
    // Products of these spans pass 2^31: the sample arithmetic must be wider than 32 bits.
    {"ExtremeCoordinates",
     {8, 6},
     {8, 6},
     MakeRect(-32768, -32768, 32767, 32767),
     MakeRect(-32768, -32768, 32767, 32766),
     true},
};

// Into a destination whose alpha is known to be all zeros, a copy leaves that plane unwritten only
// when every alpha byte it moves is 0: one byte that is not, anywhere in the rows (in one piece or
// row by row, past the first few kilobytes too, at the last byte of a 4 KB block, in the last column
// a halved row samples), is copied and ends what is known.
TEST(CopyRect, OneAlphaByteThatIsNotZeroIsCopiedIntoAClearDestination) {
  constexpr std::uint16_t kWidth = 1000;
  constexpr std::uint16_t kRows = 16;
  const struct {
    const char* name;
    BufferShape source;
    int x;
    int y;
  } kCases[] = {
      {"first byte, in one piece", {kWidth, kRows}, 0, 0},
      {"last byte of the bottom row, in one piece", {kWidth, kRows}, kWidth - 1, kRows - 1},
      {"last byte of the top row (the plane's last), in one piece", {kWidth, kRows}, kWidth - 1, 0},
      {"a byte past 4 KB, in one piece", {kWidth, kRows}, 123, 11},
      // The piece starts at the bottom row: (15 - 11) x 1000 + 95 is its byte 4095.
      {"the last byte of the first 4 KB, in one piece", {kWidth, kRows}, 95, 11},
      {"the last sampled column of a halved row", {2 * kWidth, kRows}, 2 * kWidth - 2, 5},
      {"last byte of the top row, row by row", {kWidth, kRows, 0, 1024}, kWidth - 1, 0},
      {"a middle byte, row by row", {kWidth, kRows, 0, 1024}, 517, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestBuffer source(c.source);
    TestBuffer destination(kWidth, kRows);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < source.width(); ++x) zorvante::SetPixel(source.get(), x, y, {1, 2, 3, 0});
    zorvante::SetPixel(source.get(), c.x, c.y, {1, 2, 3, 0x42});
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kWidth; ++x) zorvante::SetPixel(destination.get(), x, y, {0, 0, 0, 0});
    bool alphaClear = true;
    const RECT whole = MakeRect(0, 0, kWidth, kRows);
    // A source twice as wide is halved: destination column x samples source column 2x.
    const int scale = source.width() / kWidth;
    zorvante::CopyRect(source.get(), destination.get(), MakeRect(0, 0, source.width(), kRows), whole, &alphaClear);
    EXPECT_FALSE(alphaClear);
    const int x = c.x / scale;
    EXPECT_EQ(zorvante::PixelAt(destination.get(), x, c.y), (Bgra{1, 2, 3, 0x42}));
    EXPECT_EQ(zorvante::PixelAt(destination.get(), (x + 1) % kWidth, c.y), (Bgra{1, 2, 3, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyRectTest, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase>& param) { return std::string(param.param.name); });

// Bands of a picture copied through the strip the way the frame fetch copies them: each band of up
// to 16 rows sits in strip rows 16 - n to 15 and goes to the band's rectangle mapped from the
// picture onto the destination rectangle, corners by one truncating rule.
struct BandCase {
  const char* name;
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t bufferWidth;
  std::uint16_t bufferHeight;
  RECT destinationRect;
  bool bottomUp;  // bands taken from the bottom of the picture first
};
void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }

int MapCoordinate(int value, int fromFirst, int fromLast, int toFirst, int toLast) {
  return static_cast<int>(std::int64_t{value - fromFirst} * (toLast - toFirst) / (fromLast - fromFirst)) + toFirst;
}

class BandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandTest, EveryDestinationPixelIsWrittenOnceFromItsOwnBand) {
  ForEachCopyKernels([&] {
    const BandCase& c = GetParam();
    constexpr int kBand = 16;
    TestBuffer strip(BufferShape{c.width, static_cast<std::uint16_t>(host::kStripRows), 0, 0});
    TestBuffer destination(c.bufferWidth, c.bufferHeight);
    const RECT& to = c.destinationRect;

    // For each destination row, the first and last picture row of the band that wrote it.
    std::vector<int> bandFirst(c.bufferHeight, -1), bandLast(c.bufferHeight, -1);
    for (int done = 0; done < c.height; done += kBand) {
      const int n = std::min(kBand, c.height - done);
      const int first = c.bottomUp ? c.height - done - n : done;
      for (int j = 0; j < n; ++j)
        for (int x = 0; x < c.width; ++x) zorvante::SetPixel(strip.get(), x, kBand - n + j, Marked(x, first + j));
      const RECT from = MakeRect(0, kBand - n, c.width, kBand);
      const RECT band = MakeRect(MapCoordinate(0, 0, c.width, to.left, to.right),
                                 MapCoordinate(first, 0, c.height, to.top, to.bottom),
                                 MapCoordinate(c.width, 0, c.width, to.left, to.right),
                                 MapCoordinate(first + n, 0, c.height, to.top, to.bottom));
      for (int y = std::max<int>(band.top, 0); y < std::min<int>(band.bottom, c.bufferHeight); ++y) {
        EXPECT_EQ(bandFirst[y], -1) << "destination row " << y << " lies in two bands";
        bandFirst[y] = first;
        bandLast[y] = first + n - 1;
      }
      zorvante::CopyRect(strip.get(), destination.get(), from, band);
    }

    const std::vector<std::uint8_t> guardsOnly = TestBuffer(c.bufferWidth, c.bufferHeight).bytes();
    const std::vector<std::uint8_t>& bytes = destination.bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + kGuardBytes, guardsOnly.begin()));
    EXPECT_TRUE(std::equal(bytes.end() - kGuardBytes, bytes.end(), guardsOnly.end() - kGuardBytes));

    int unwritten = 0, misplaced = 0, outside = 0;
    for (int y = 0; y < c.bufferHeight; ++y) {
      for (int x = 0; x < c.bufferWidth; ++x) {
        const Bgra pixel = zorvante::PixelAt(destination.get(), x, y);
        const bool inside = x >= to.left && x < to.right && y >= to.top && y < to.bottom;
        if (!inside) {
          outside += pixel != Bgra{kGuard, kGuard, kGuard, kGuard};
          continue;
        }
        const int sourceX = MapCoordinate(x, to.left, to.right, 0, c.width);
        bool found = false;
        for (int row = bandFirst[y]; row >= 0 && row <= bandLast[y]; ++row)
          found = found || pixel == Marked(sourceX, row);
        if (pixel == Bgra{kGuard, kGuard, kGuard, kGuard}) {
          ++unwritten;
        } else if (!found) {
          ++misplaced;
        }
      }
    }
    EXPECT_EQ(unwritten, 0) << "destination pixels no band wrote";
    EXPECT_EQ(misplaced, 0) << "destination pixels from the wrong column or band";
    EXPECT_EQ(outside, 0) << "pixels written outside the destination rectangle";
  });
}

const BandCase kBandCases[] = {
    {"SameSize", 37, 70, 37, 70, MakeRect(0, 0, 37, 70), true},
    {"SameSizeTopDown", 37, 70, 37, 70, MakeRect(0, 0, 37, 70), false},
    {"Double", 37, 70, 74, 140, MakeRect(0, 0, 74, 140), true},
    {"Half", 37, 70, 20, 40, MakeRect(1, 2, 19, 37), true},
    {"ThreeSevenths", 70, 70, 30, 30, MakeRect(0, 0, 30, 30), true},
    {"SevenThirds", 30, 48, 70, 112, MakeRect(0, 0, 70, 112), false},
    {"OddScale", 101, 333, 123, 457, MakeRect(0, 0, 123, 457), true},
    {"ShortPicture", 5, 9, 11, 20, MakeRect(0, 1, 11, 20), true},
    {"OnePixel", 37, 70, 6, 6, MakeRect(3, 3, 4, 4), true},
    {"OffsetAndClipped", 37, 70, 40, 60, MakeRect(-5, -7, 50, 80), true},
    {"RowsSquashed", 16, 100, 16, 7, MakeRect(0, 0, 16, 7), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BandTest, ::testing::ValuesIn(kBandCases),
                         [](const ::testing::TestParamInfo<BandCase>& param) { return std::string(param.param.name); });

// The host chooses its copy kernels with the plug-in's chooser: of the sets it has kernels for
// (portable, ssse3), those this processor runs, the newest in use.
TEST(CopyKernels, TheSetsTheProcessorRunsOfThoseTheHostHas) {
  using kerva::cpu::InstructionSet;
  const auto sets = zorvante::AvailableCopyKernels();
  std::vector<InstructionSet> offered;
  for (const zorvante::CopyKernels* set : sets) offered.push_back(set->set);
  std::vector<InstructionSet> runs{InstructionSet::kPortable};
  if (kerva::cpu::Runs(InstructionSet::kSsse3)) runs.push_back(InstructionSet::kSsse3);
  EXPECT_EQ(offered, runs);
  EXPECT_EQ(&zorvante::CopyKernelsInUse(), sets.back());
}

}  // namespace
