#include "zorvante/image.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "zorvante/copy_kernels.h"

namespace zorvante {
namespace {

constexpr std::size_t kPixelBytes = 3;
constexpr std::uint32_t kRowAlign = 4;

// The host's own fields in the record's first 12 bytes.
struct BufferFields {
  win16::le16 width;   // 0
  win16::le16 height;  // 2
  std::uint8_t reserved[8];
};
static_assert(sizeof(BufferFields) == sizeof(host::ImageBuffer::reserved0));
static_assert(offsetof(BufferFields, height) == 2);

const BufferFields& Fields(const host::ImageBuffer* buffer) {
  return *reinterpret_cast<const BufferFields*>(buffer->reserved0);
}
BufferFields& Fields(host::ImageBuffer* buffer) { return *reinterpret_cast<BufferFields*>(buffer->reserved0); }

std::uint32_t RoundUp(std::uint32_t value, std::uint32_t step) { return (value + step - 1) / step * step; }

// A plane of one buffer, addressed by rectangle row (0 at the top).
struct Plane {
  std::uint8_t* base;
  std::size_t rowBytes;
  int height;

  std::uint8_t* row(int y) const { return base + static_cast<std::size_t>(height - 1 - y) * rowBytes; }
};

Plane PixelPlane(const host::ImageBuffer* buffer) {
  auto* base =
      const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(buffer)) + host::ImageBuffer::kPixelPlane;
  return {base, buffer->pixelRowBytes, BufferHeight(buffer)};
}
Plane AlphaPlane(const host::ImageBuffer* buffer) {
  auto* base = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(buffer)) + buffer->alphaOffset;
  return {base, buffer->alphaRowBytes, BufferHeight(buffer)};
}

std::int64_t Sample(std::int64_t d, std::int64_t sourceFirst, std::int64_t sourceLength, std::int64_t destFirst,
                    std::int64_t destLength) {
  return sourceFirst + (d - destFirst) * sourceLength / destLength;
}

// A half-open span [first, last) of destination coordinates.
struct Span {
  std::int64_t first;
  std::int64_t last;
  bool empty() const { return last <= first; }
};

// The destination coordinates of [destFirst, destFirst + destLength) inside [0, destLimit) whose
// source sample lies in [0, sourceLimit). Samples rise with the coordinate, so they form one span.
Span MappedSpan(std::int64_t sourceFirst, std::int64_t sourceLength, std::int64_t destFirst, std::int64_t destLength,
                std::int64_t sourceLimit, std::int64_t destLimit) {
  Span span{std::max<std::int64_t>(destFirst, 0), std::min<std::int64_t>(destFirst + destLength, destLimit)};
  while (!span.empty() && Sample(span.first, sourceFirst, sourceLength, destFirst, destLength) < 0) ++span.first;
  while (!span.empty() && Sample(span.last - 1, sourceFirst, sourceLength, destFirst, destLength) >= sourceLimit)
    --span.last;
  return span;
}

// One destination row of count pixels from the source pixels at columns. The first wide of them
// move as 4 bytes (see CopyRect), four at a time packed into one 8-byte and one 4-byte store.
void ScalePixels(const std::uint8_t* from, std::uint8_t* to, const std::uint32_t* columns, std::size_t wide,
                 std::size_t count) {
  const auto load = [&](std::size_t i) {
    std::uint32_t pixel;
    std::memcpy(&pixel, from + kPixelBytes * columns[i], sizeof pixel);
    return pixel & 0xFFFFFFu;
  };
  std::size_t i = 0;
  for (; i + 4 <= wide; i += 4) {
    const std::uint64_t p0 = load(i), p1 = load(i + 1), p2 = load(i + 2), p3 = load(i + 3);
    const std::uint64_t low = p0 | p1 << 24 | p2 << 48;
    const auto high = static_cast<std::uint32_t>(p2 >> 16 | p3 << 8);
    std::memcpy(to + kPixelBytes * i, &low, sizeof low);
    std::memcpy(to + kPixelBytes * i + sizeof low, &high, sizeof high);
  }
  for (; i < wide; ++i) {
    const std::uint32_t pixel = load(i);
    std::memcpy(to + kPixelBytes * i, &pixel, sizeof pixel);
  }
  for (; i < count; ++i) std::memmove(to + kPixelBytes * i, from + kPixelBytes * columns[i], kPixelBytes);
}

// True when every one of count bytes is 0. A block of zeros at a time goes to memcmp, which the C
// library runs with the widest vectors the processor has; it stops at the first block with a byte
// that is not 0.
bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  static constexpr std::uint8_t kZeros[4096] = {};
  for (std::size_t i = 0; i < count; i += sizeof kZeros)
    if (std::memcmp(bytes + i, kZeros, std::min(count - i, sizeof kZeros)) != 0) return false;
  return true;
}

// The alpha of one destination row. Most pictures have none: a sampled span of zeros gives zeros.
// The columns rise, so the span runs from the first to the last.
void ScaleAlpha(const std::uint8_t* from, std::uint8_t* to, const std::uint32_t* columns, std::size_t count) {
  if (AllZero(from + columns[0], columns[count - 1] - columns[0] + 1)) {
    std::memset(to, 0, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) to[i] = from[columns[i]];
}

// A destination row of count pixels from every other source pixel from from on; sourcePixels
// of them can be read.
void HalveRow(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t sourcePixels) {
  for (std::size_t i = CopyKernelsInUse().halvePixels(from, to, count, sourcePixels); i < count; ++i)
    std::memmove(to + kPixelBytes * i, from + 2 * kPixelBytes * i, kPixelBytes);
}

void HalveAlpha(const std::uint8_t* from, std::uint8_t* to, std::size_t count) {
  const std::size_t span = 2 * count - 1;
  if (AllZero(from, span)) {
    std::memset(to, 0, count);
    return;
  }
  std::size_t i = CopyKernelsInUse().halveAlpha(from, to, count, span);
  for (; i < count; ++i) to[i] = from[2 * i];
}

}  // namespace

std::uint32_t ImageBufferBytes(BufferShape& shape) {
  if (shape.width == 0 || shape.height == 0) return 0;
  const std::uint32_t pixelRow =
      shape.pixelRowBytes != 0 ? shape.pixelRowBytes : RoundUp(kPixelBytes * shape.width, kRowAlign);
  const std::uint32_t alphaRow = shape.alphaRowBytes != 0 ? shape.alphaRowBytes : RoundUp(shape.width, kRowAlign);
  constexpr std::uint32_t kMaxRow = std::numeric_limits<std::uint16_t>::max();
  if (pixelRow < kPixelBytes * shape.width || pixelRow > kMaxRow) return 0;
  if (alphaRow < shape.width || alphaRow > kMaxRow) return 0;
  const std::uint64_t bytes =
      host::ImageBuffer::kPixelPlane + std::uint64_t{pixelRow} * shape.height + std::uint64_t{alphaRow} * shape.height;
  if (bytes > std::numeric_limits<std::uint32_t>::max()) return 0;
  shape.pixelRowBytes = static_cast<std::uint16_t>(pixelRow);
  shape.alphaRowBytes = static_cast<std::uint16_t>(alphaRow);
  return static_cast<std::uint32_t>(bytes);
}

void InitImageBuffer(host::ImageBuffer* buffer, const BufferShape& shape) {
  BufferFields& fields = Fields(buffer);
  fields.width = shape.width;
  fields.height = shape.height;
  buffer->pixelRowBytes = shape.pixelRowBytes;
  buffer->alphaRowBytes = shape.alphaRowBytes;
  buffer->alphaOffset =
      static_cast<std::uint32_t>(host::ImageBuffer::kPixelPlane + std::uint32_t{shape.pixelRowBytes} * shape.height);
}

std::uint16_t BufferWidth(const host::ImageBuffer* buffer) { return Fields(buffer).width; }
std::uint16_t BufferHeight(const host::ImageBuffer* buffer) { return Fields(buffer).height; }

Bgra PixelAt(const host::ImageBuffer* buffer, int x, int y) {
  const std::uint8_t* pixel = PixelPlane(buffer).row(y) + kPixelBytes * x;
  return {pixel[0], pixel[1], pixel[2], AlphaPlane(buffer).row(y)[x]};
}

const std::uint8_t* PixelRow(const host::ImageBuffer* buffer, int y) { return PixelPlane(buffer).row(y); }
const std::uint8_t* AlphaRow(const host::ImageBuffer* buffer, int y) { return AlphaPlane(buffer).row(y); }

void FillAlpha(host::ImageBuffer* buffer, const host::RECT& area, std::uint8_t value) {
  const int left = std::max<int>(area.left, 0);
  const int right = std::min<int>(area.right, BufferWidth(buffer));
  const int bottom = std::min<int>(area.bottom, BufferHeight(buffer));
  if (left >= right) return;
  const Plane alpha = AlphaPlane(buffer);
  for (int y = std::max<int>(area.top, 0); y < bottom; ++y)
    std::memset(alpha.row(y) + left, value, static_cast<std::size_t>(right - left));
}

void FillRect(host::ImageBuffer* buffer, const host::RECT& area, Bgra pixel) {
  const int left = std::max<int>(area.left, 0);
  const int right = std::min<int>(area.right, BufferWidth(buffer));
  const int bottom = std::min<int>(area.bottom, BufferHeight(buffer));
  if (left >= right) return;
  const Plane pixels = PixelPlane(buffer);
  const Plane alpha = AlphaPlane(buffer);
  const auto width = static_cast<std::size_t>(right - left);
  for (int y = std::max<int>(area.top, 0); y < bottom; ++y) {
    std::uint8_t* out = pixels.row(y) + kPixelBytes * left;
    if (pixel.b == pixel.g && pixel.g == pixel.r) {
      std::memset(out, pixel.b, kPixelBytes * width);
    } else {
      for (std::size_t x = 0; x < width; ++x, out += kPixelBytes) {
        out[0] = pixel.b;
        out[1] = pixel.g;
        out[2] = pixel.r;
      }
    }
    std::memset(alpha.row(y) + left, pixel.a, width);
  }
}

void SetPixel(host::ImageBuffer* buffer, int x, int y, Bgra pixel) {
  std::uint8_t* out = PixelPlane(buffer).row(y) + kPixelBytes * x;
  out[0] = pixel.b;
  out[1] = pixel.g;
  out[2] = pixel.r;
  AlphaPlane(buffer).row(y)[x] = pixel.a;
}

std::vector<std::uint8_t> ToRgba(const host::ImageBuffer* buffer) {
  const int width = BufferWidth(buffer);
  const int height = BufferHeight(buffer);
  std::vector<std::uint8_t> rgba(std::size_t{4} * width * height);
  std::uint8_t* out = rgba.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Bgra pixel = PixelAt(buffer, x, y);
      *out++ = pixel.r;
      *out++ = pixel.g;
      *out++ = pixel.b;
      *out++ = pixel.a;
    }
  }
  return rgba;
}

void CopyRect(const host::ImageBuffer* source, host::ImageBuffer* destination, const host::RECT& sourceRect,
              const host::RECT& destinationRect, bool* alphaClear) {
  if (source == nullptr || destination == nullptr) return;
  const std::int64_t sourceLeft = sourceRect.left;
  const std::int64_t sourceTop = sourceRect.top;
  const std::int64_t sourceWidth = std::int64_t{sourceRect.right} - sourceLeft;
  const std::int64_t sourceHeight = std::int64_t{sourceRect.bottom} - sourceTop;
  const std::int64_t destLeft = destinationRect.left;
  const std::int64_t destTop = destinationRect.top;
  const std::int64_t destWidth = std::int64_t{destinationRect.right} - destLeft;
  const std::int64_t destHeight = std::int64_t{destinationRect.bottom} - destTop;
  if (sourceWidth <= 0 || sourceHeight <= 0 || destWidth <= 0 || destHeight <= 0) return;

  const Span columns =
      MappedSpan(sourceLeft, sourceWidth, destLeft, destWidth, BufferWidth(source), BufferWidth(destination));
  const Span rows =
      MappedSpan(sourceTop, sourceHeight, destTop, destHeight, BufferHeight(source), BufferHeight(destination));
  if (columns.empty() || rows.empty()) return;

  const Plane sourcePixels = PixelPlane(source);
  const Plane sourceAlpha = AlphaPlane(source);
  const Plane destPixels = PixelPlane(destination);
  const Plane destAlpha = AlphaPlane(destination);
  const auto count = static_cast<std::size_t>(columns.last - columns.first);
  const auto destX = static_cast<std::size_t>(columns.first);

  // Same width: each row is one move. Half the width: every other pixel from the first sample.
  // Otherwise every column's source offset is worked out once.
  std::vector<std::uint32_t> sampleOffsets;
  std::size_t firstSample = 0;
  std::size_t wideCount = 0;
  const bool halving = sourceWidth == 2 * destWidth;
  if (sourceWidth == destWidth) {
    firstSample = static_cast<std::size_t>(sourceLeft + (columns.first - destLeft));
  } else if (halving) {
    firstSample = static_cast<std::size_t>(sourceLeft + 2 * (columns.first - destLeft));
  } else {
    // Sample() column by column, its quotient carried from one column to the next.
    sampleOffsets.resize(count);
    std::int64_t numerator = (columns.first - destLeft) * sourceWidth;
    std::int64_t quotient = numerator / destWidth;
    std::int64_t remainder = numerator % destWidth;
    for (std::size_t i = 0; i < count; ++i) {
      sampleOffsets[i] = static_cast<std::uint32_t>(sourceLeft + quotient);
      remainder += sourceWidth;
      while (remainder >= destWidth) {
        remainder -= destWidth;
        ++quotient;
      }
    }
    // A pixel is moved as 4 bytes where that stays inside both rows: the fourth byte read belongs
    // to the next source pixel, the fourth written to the next destination pixel, which is
    // written after it. Samples rise with the column, so those pixels come first.
    const std::uint32_t lastSourceColumn = BufferWidth(source) - 1u;
    while (wideCount + 1 < count && sampleOffsets[wideCount] < lastSourceColumn) ++wideCount;
  }

  // The source columns the destination's samples come from.
  const std::size_t firstColumn = sampleOffsets.empty() ? firstSample : sampleOffsets.front();
  const std::size_t columnSpan =
      sampleOffsets.empty() ? (halving ? 2 * count - 1 : count) : sampleOffsets.back() - firstColumn + 1;
  // Zeros onto a plane of zeros are not written: for a picture without alpha that is a quarter of
  // the bytes of the copy. Looking at the source's alpha, just written and so in the cache, costs
  // far less than writing the destination's.
  const auto alphaWanted = [alphaClear](const std::uint8_t* from, std::size_t bytes) {
    if (alphaClear == nullptr || !*alphaClear) return true;
    if (AllZero(from, bytes)) return false;
    *alphaClear = false;
    return true;
  };

  // Rows of the same size into another buffer: where both buffers' rows of a plane are exactly the
  // bytes moved, those rows lie one after another in both (bottom-up in both), and the plane's part
  // moves in one piece, which the C library copies faster than row by row.
  bool pixelsMoved = false;
  bool alphaMoved = false;
  if (sampleOffsets.empty() && !halving && sourceHeight == destHeight && source != destination) {
    const auto last = static_cast<int>(rows.last - 1);
    const int sourceLast = static_cast<int>(Sample(last, sourceTop, sourceHeight, destTop, destHeight));
    const auto rowCount = static_cast<std::size_t>(rows.last - rows.first);
    const std::size_t pixelBytes = kPixelBytes * count;
    if (sourcePixels.rowBytes == pixelBytes && destPixels.rowBytes == pixelBytes) {
      std::memmove(destPixels.row(last) + kPixelBytes * destX, sourcePixels.row(sourceLast) + kPixelBytes * firstSample,
                   pixelBytes * rowCount);
      pixelsMoved = true;
    }
    if (sourceAlpha.rowBytes == count && destAlpha.rowBytes == count) {
      const std::uint8_t* from = sourceAlpha.row(sourceLast) + firstSample;
      if (alphaWanted(from, count * rowCount)) std::memmove(destAlpha.row(last) + destX, from, count * rowCount);
      alphaMoved = true;
    }
    if (pixelsMoved && alphaMoved) return;
  }

  for (std::int64_t y = rows.first; y < rows.last; ++y) {
    const int sourceY = static_cast<int>(Sample(y, sourceTop, sourceHeight, destTop, destHeight));
    const std::uint8_t* fromPixels = sourcePixels.row(sourceY);
    const std::uint8_t* fromAlpha = sourceAlpha.row(sourceY);
    std::uint8_t* toPixels = destPixels.row(static_cast<int>(y)) + kPixelBytes * destX;
    std::uint8_t* toAlpha = destAlpha.row(static_cast<int>(y)) + destX;
    const bool alpha = !alphaMoved && alphaWanted(fromAlpha + firstColumn, columnSpan);
    if (halving) {
      HalveRow(fromPixels + kPixelBytes * firstSample, toPixels, count, BufferWidth(source) - firstSample);
      if (alpha) HalveAlpha(fromAlpha + firstSample, toAlpha, count);
    } else if (sampleOffsets.empty()) {
      if (!pixelsMoved) std::memmove(toPixels, fromPixels + kPixelBytes * firstSample, kPixelBytes * count);
      if (alpha) std::memmove(toAlpha, fromAlpha + firstSample, count);
    } else {
      ScalePixels(fromPixels, toPixels, sampleOffsets.data(), wideCount, count);
      if (alpha) ScaleAlpha(fromAlpha, toAlpha, sampleOffsets.data(), count);
    }
  }
}

}  // namespace zorvante
