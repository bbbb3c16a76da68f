#include "zorvante/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "zorvante/copy_kernels.h"

namespace zorvante {
namespace {

constexpr std::size_t kPixelBytes = host::kPixelBytes;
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

// One HostCopyRect worked out: the rectangles, the part of the destination written (rows, columns)
// and the four planes.
struct Copy {
  std::int64_t sourceLeft = 0;
  std::int64_t sourceTop = 0;
  std::int64_t sourceWidth = 0;
  std::int64_t sourceHeight = 0;
  std::int64_t destLeft = 0;
  std::int64_t destTop = 0;
  std::int64_t destWidth = 0;
  std::int64_t destHeight = 0;
  Span rows{};
  Span columns{};
  std::size_t count = 0;  // pixels a destination row
  std::size_t destX = 0;  // the first destination column written
  std::size_t sourcePixelsWide = 0;
  Plane sourcePixels{};
  Plane sourceAlpha{};
  Plane destPixels{};
  Plane destAlpha{};
  bool* alphaClear = nullptr;

  int SourceRow(std::int64_t y) const {
    return static_cast<int>(Sample(y, sourceTop, sourceHeight, destTop, destHeight));
  }

  // Whether the alpha of bytes source bytes must be written: zeros onto a plane of zeros are not,
  // which for a picture without alpha is a quarter of the bytes of the copy. Looking at the
  // source's alpha, just written and so in the cache, costs far less than writing the
  // destination's.
  bool AlphaWanted(const std::uint8_t* from, std::size_t bytes) const {
    if (alphaClear == nullptr || !*alphaClear) return true;
    if (AllZero(from, bytes)) return false;
    *alphaClear = false;
    return true;
  }
};

// Nothing when the copy writes no pixel.
std::optional<Copy> CopyOf(const host::ImageBuffer* source, host::ImageBuffer* destination,
                           const host::RECT& sourceRect, const host::RECT& destinationRect, bool* alphaClear) {
  Copy copy;
  copy.sourceLeft = sourceRect.left;
  copy.sourceTop = sourceRect.top;
  copy.sourceWidth = std::int64_t{sourceRect.right} - copy.sourceLeft;
  copy.sourceHeight = std::int64_t{sourceRect.bottom} - copy.sourceTop;
  copy.destLeft = destinationRect.left;
  copy.destTop = destinationRect.top;
  copy.destWidth = std::int64_t{destinationRect.right} - copy.destLeft;
  copy.destHeight = std::int64_t{destinationRect.bottom} - copy.destTop;
  if (copy.sourceWidth <= 0 || copy.sourceHeight <= 0 || copy.destWidth <= 0 || copy.destHeight <= 0) return {};
  copy.columns = MappedSpan(copy.sourceLeft, copy.sourceWidth, copy.destLeft, copy.destWidth, BufferWidth(source),
                            BufferWidth(destination));
  copy.rows = MappedSpan(copy.sourceTop, copy.sourceHeight, copy.destTop, copy.destHeight, BufferHeight(source),
                         BufferHeight(destination));
  if (copy.columns.empty() || copy.rows.empty()) return {};
  copy.count = static_cast<std::size_t>(copy.columns.last - copy.columns.first);
  copy.destX = static_cast<std::size_t>(copy.columns.first);
  copy.sourcePixelsWide = BufferWidth(source);
  copy.sourcePixels = PixelPlane(source);
  copy.sourceAlpha = AlphaPlane(source);
  copy.destPixels = PixelPlane(destination);
  copy.destAlpha = AlphaPlane(destination);
  copy.alphaClear = alphaClear;
  return copy;
}

// Each destination row from its source row, the columns as Columns takes them: Pixels and Alpha
// write one row of each plane, firstColumn and columnSpan are the source columns they read.
template <class Columns>
void CopyRows(const Copy& copy, const Columns& columns) {
  for (std::int64_t y = copy.rows.first; y < copy.rows.last; ++y) {
    const int sourceY = copy.SourceRow(y);
    const std::uint8_t* fromAlpha = copy.sourceAlpha.row(sourceY);
    columns.Pixels(copy.sourcePixels.row(sourceY), copy.destPixels.row(static_cast<int>(y)) + kPixelBytes * copy.destX);
    if (copy.AlphaWanted(fromAlpha + columns.firstColumn, columns.columnSpan))
      columns.Alpha(fromAlpha, copy.destAlpha.row(static_cast<int>(y)) + copy.destX);
  }
}

// Same width: each row is one move from the first sample on.
struct SameColumns {
  std::size_t firstColumn;
  std::size_t columnSpan;
  bool pixels = true;  // false when the pixel plane is moved already
  void Pixels(const std::uint8_t* from, std::uint8_t* to) const {
    if (pixels) std::memmove(to, from + kPixelBytes * firstColumn, kPixelBytes * columnSpan);
  }
  void Alpha(const std::uint8_t* from, std::uint8_t* to) const { std::memmove(to, from + firstColumn, columnSpan); }
};

// Half the width: every other pixel from the first sample on.
struct HalvedColumns {
  explicit HalvedColumns(const Copy& copy)
      : firstColumn(static_cast<std::size_t>(copy.sourceLeft + 2 * (copy.columns.first - copy.destLeft))),
        columnSpan(2 * copy.count - 1),
        count(copy.count),
        sourcePixels(copy.sourcePixelsWide - firstColumn) {}
  void Pixels(const std::uint8_t* from, std::uint8_t* to) const {
    HalveRow(from + kPixelBytes * firstColumn, to, count, sourcePixels);
  }
  void Alpha(const std::uint8_t* from, std::uint8_t* to) const { HalveAlpha(from + firstColumn, to, count); }
  std::size_t firstColumn;
  std::size_t columnSpan;
  std::size_t count;
  std::size_t sourcePixels;
};

// Any other width: every column's source offset worked out once (Sample() column by column, its
// quotient carried from one column to the next).
struct ScaledColumns {
  explicit ScaledColumns(const Copy& copy) : offsets(copy.count) {
    std::int64_t numerator = (copy.columns.first - copy.destLeft) * copy.sourceWidth;
    std::int64_t quotient = numerator / copy.destWidth;
    std::int64_t remainder = numerator % copy.destWidth;
    for (std::uint32_t& offset : offsets) {
      offset = static_cast<std::uint32_t>(copy.sourceLeft + quotient);
      remainder += copy.sourceWidth;
      while (remainder >= copy.destWidth) {
        remainder -= copy.destWidth;
        ++quotient;
      }
    }
    // A pixel is moved as 4 bytes where that stays inside both rows: the fourth byte read belongs
    // to the next source pixel, the fourth written to the next destination pixel, which is
    // written after it. Samples rise with the column, so those pixels come first.
    const auto lastSourceColumn = static_cast<std::uint32_t>(copy.sourcePixelsWide - 1);
    while (wide + 1 < offsets.size() && offsets[wide] < lastSourceColumn) ++wide;
    firstColumn = offsets.front();
    columnSpan = offsets.back() - firstColumn + 1;
  }
  void Pixels(const std::uint8_t* from, std::uint8_t* to) const {
    ScalePixels(from, to, offsets.data(), wide, offsets.size());
  }
  void Alpha(const std::uint8_t* from, std::uint8_t* to) const { ScaleAlpha(from, to, offsets.data(), offsets.size()); }
  std::vector<std::uint32_t> offsets;
  std::size_t wide = 0;
  std::size_t firstColumn = 0;
  std::size_t columnSpan = 0;
};

// Rows of the same size into another buffer: where both buffers' rows of a plane are exactly the
// bytes moved, those rows lie one after another in both (bottom-up in both), and the plane's part
// moves in one piece, which the C library copies faster than row by row. Any other copy of the
// same width moves row by row.
void CopySameWidth(const Copy& copy, bool otherBuffer) {
  SameColumns columns{static_cast<std::size_t>(copy.sourceLeft + (copy.columns.first - copy.destLeft)), copy.count};
  if (!otherBuffer || copy.sourceHeight != copy.destHeight) return CopyRows(copy, columns);
  const auto last = static_cast<int>(copy.rows.last - 1);
  const int sourceLast = copy.SourceRow(last);
  const auto rowCount = static_cast<std::size_t>(copy.rows.last - copy.rows.first);
  const std::size_t pixelBytes = kPixelBytes * copy.count;
  if (copy.sourcePixels.rowBytes == pixelBytes && copy.destPixels.rowBytes == pixelBytes) {
    std::memmove(copy.destPixels.row(last) + kPixelBytes * copy.destX,
                 copy.sourcePixels.row(sourceLast) + kPixelBytes * columns.firstColumn, pixelBytes * rowCount);
    columns.pixels = false;
  }
  if (copy.sourceAlpha.rowBytes != copy.count || copy.destAlpha.rowBytes != copy.count) return CopyRows(copy, columns);
  const std::uint8_t* from = copy.sourceAlpha.row(sourceLast) + columns.firstColumn;
  if (copy.AlphaWanted(from, copy.count * rowCount))
    std::memmove(copy.destAlpha.row(last) + copy.destX, from, copy.count * rowCount);
  if (!columns.pixels) return;
  // The alpha plane moved: the pixel rows one by one.
  for (std::int64_t y = copy.rows.first; y < copy.rows.last; ++y)
    columns.Pixels(copy.sourcePixels.row(copy.SourceRow(y)),
                   copy.destPixels.row(static_cast<int>(y)) + kPixelBytes * copy.destX);
}

}  // namespace

// A block of zeros at a time goes to memcmp, which the C library runs with the widest vectors the
// processor has; it stops at the first block with a byte that is not 0.
bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  static constexpr std::uint8_t kZeros[4096] = {};
  for (std::size_t i = 0; i < count; i += sizeof kZeros)
    if (std::memcmp(bytes + i, kZeros, std::min(count - i, sizeof kZeros)) != 0) return false;
  return true;
}

std::uint32_t ImageBufferBytes(BufferShape& shape) {
  if (shape.width == 0 || shape.height == 0) return 0;
  const std::uint32_t pixelRow =
      shape.pixelRowBytes != 0 ? shape.pixelRowBytes : RoundUp(kPixelBytes * shape.width, kRowAlign);
  std::uint32_t alphaRow = shape.alphaRowBytes != 0 ? shape.alphaRowBytes : RoundUp(shape.width, kRowAlign);
  if (shape.alphaBesidePixels) alphaRow = pixelRow;
  constexpr std::uint32_t kMaxRow = std::numeric_limits<std::uint16_t>::max();
  if (pixelRow < kPixelBytes * shape.width + (shape.alphaBesidePixels ? shape.width : 0) || pixelRow > kMaxRow)
    return 0;
  if (alphaRow < shape.width || alphaRow > kMaxRow) return 0;
  const std::uint64_t bytes = host::ImageBuffer::kPixelPlane + std::uint64_t{pixelRow} * shape.height +
                              (shape.alphaBesidePixels ? 0 : std::uint64_t{alphaRow} * shape.height);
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
  buffer->alphaOffset = static_cast<std::uint32_t>(
      host::ImageBuffer::kPixelPlane + (shape.alphaBesidePixels ? kPixelBytes * std::uint32_t{shape.width}
                                                                : std::uint32_t{shape.pixelRowBytes} * shape.height));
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
  const std::optional<Copy> copy = CopyOf(source, destination, sourceRect, destinationRect, alphaClear);
  if (!copy) return;
  if (copy->sourceWidth == copy->destWidth) {
    CopySameWidth(*copy, source != destination);
  } else if (copy->sourceWidth == 2 * copy->destWidth) {
    CopyRows(*copy, HalvedColumns(*copy));
  } else {
    CopyRows(*copy, ScaledColumns(*copy));
  }
}

}  // namespace zorvante
