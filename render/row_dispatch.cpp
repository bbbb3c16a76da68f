#include <algorithm>
#include <array>

#include "row_formats.h"
#include "render/rows.h"

namespace kerva {
namespace {

// An uncompressed row whose data came short: the pixels that arrived are converted where they
// belong, the positions of the rest are black.
template <std::int32_t kPixelBytes, bool kAlpha, class Convert>
std::int32_t UncompressedRow(const RowArgs& row, Convert convert) {
  const std::int32_t held = std::clamp(row.sourceBytes, 0, row.fileRowBytes);
  const std::int32_t pixels = std::min(held / kPixelBytes, row.width);
  const std::int32_t missing = row.width - pixels;
  const bool reverse = rows::RightToLeft(row.descriptor);
  const std::int32_t start = reverse ? missing : 0;
  std::uint8_t* alphaRow = kAlpha ? row.alphaRow : nullptr;
  convert(row.source, row.pixelRow + kStripPixelBytes * start, kAlpha ? alphaRow + start : nullptr,
          pixels * kPixelBytes);
  FillBlack(row.pixelRow, alphaRow, reverse ? 0 : pixels, missing);
  return row.fileRowBytes;
}

std::int32_t BlackRow(const RowArgs& row) {
  FillBlack(row.pixelRow, nullptr, 0, row.width);
  return 0;
}

std::int32_t Mapped8Row(const RowArgs& row) {
  return UncompressedRow<1, false>(row, [&](const std::uint8_t* s, std::uint8_t* p, std::uint8_t*, std::int32_t c) {
    ConvertMapped8(s, p, c, row.palette, row.mapFirst, row.descriptor, row.paletteTables);
  });
}
std::int32_t Mapped16Row(const RowArgs& row) {
  return UncompressedRow<2, false>(row, [&](const std::uint8_t* s, std::uint8_t* p, std::uint8_t*, std::int32_t c) {
    ConvertMapped16(s, p, c, row.palette, row.mapFirst, row.descriptor);
  });
}
std::int32_t True16Row(const RowArgs& row) {
  return UncompressedRow<2, false>(row, [&](const std::uint8_t* s, std::uint8_t* p, std::uint8_t*, std::int32_t c) {
    Convert16(s, p, c, row.descriptor);
  });
}
std::int32_t True24Row(const RowArgs& row) {
  return UncompressedRow<3, false>(row, [&](const std::uint8_t* s, std::uint8_t* p, std::uint8_t*, std::int32_t c) {
    Convert24(s, p, c, row.descriptor);
  });
}
std::int32_t True32Row(const RowArgs& row) {
  return UncompressedRow<4, true>(row, [&](const std::uint8_t* s, std::uint8_t* p, std::uint8_t* a, std::int32_t c) {
    Convert32(s, p, a, c, row.descriptor);
  });
}
std::int32_t Grey8Row(const RowArgs& row) {
  return UncompressedRow<1, false>(row, [&](const std::uint8_t* s, std::uint8_t* p, std::uint8_t*, std::int32_t c) {
    ConvertGray8(s, p, c, row.descriptor);
  });
}
std::int32_t Grey16Row(const RowArgs& row) {
  return UncompressedRow<2, true>(row, [&](const std::uint8_t* s, std::uint8_t* p, std::uint8_t* a, std::int32_t c) {
    ConvertGray16(s, p, a, c, row.descriptor);
  });
}

// A caller without a carry of its own gets one for the row: surplus pixels are then dropped.
class CarryOf {
 public:
  explicit CarryOf(const RowArgs& row) : carry_(row.carry != nullptr ? *row.carry : local_) {}
  operator RleCarry&() { return carry_; }  // NOLINT(google-explicit-constructor)

 private:
  RleCarry local_;
  RleCarry& carry_;
};

std::int32_t RleMapped8Row(const RowArgs& row) {
  return DecodeRleMapped8(row.source, row.sourceBytes, row.pixelRow, row.width, row.palette, row.mapFirst,
                          row.descriptor, CarryOf(row), row.paletteTables);
}
std::int32_t RleMapped16Row(const RowArgs& row) {
  return DecodeRleMapped16(row.source, row.sourceBytes, row.pixelRow, row.width, row.palette, row.mapFirst,
                           row.descriptor, CarryOf(row));
}
std::int32_t Rle16Row(const RowArgs& row) {
  return DecodeRle16(row.source, row.sourceBytes, row.pixelRow, row.width, row.descriptor, CarryOf(row));
}
std::int32_t Rle24Row(const RowArgs& row) {
  return DecodeRle24(row.source, row.sourceBytes, row.pixelRow, row.width, row.descriptor, CarryOf(row));
}
std::int32_t Rle32Row(const RowArgs& row) {
  return DecodeRle32(row.source, row.sourceBytes, row.pixelRow, row.alphaRow, row.width, row.descriptor, CarryOf(row));
}
std::int32_t RleGrey8Row(const RowArgs& row) {
  return DecodeRleGray8(row.source, row.sourceBytes, row.pixelRow, row.width, row.descriptor, CarryOf(row));
}
std::int32_t RleGrey16Row(const RowArgs& row) {
  return DecodeRleGray16(row.source, row.sourceBytes, row.pixelRow, row.alphaRow, row.width, row.descriptor,
                         CarryOf(row));
}

constexpr std::uint8_t kMaxDepth = 255;
using K = RowKind;

// Colour-mapped and grey pixels of 1 to 8 bits take one byte; 16-bit ones are an index (less
// mapFirst) or grey with alpha. 15-bit true colour is 16-bit true colour with bit 15 unused.
constexpr std::array kTable = {
    RowDispatch{kTypeMapped, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeMapped, 1, 8, K::kMapped8, Mapped8Row},
    RowDispatch{kTypeMapped, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeMapped, 16, 16, K::kMapped16, Mapped16Row},
    RowDispatch{kTypeMapped, 17, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeTrueColour, 0, 14, K::kBlack, BlackRow},
    RowDispatch{kTypeTrueColour, 15, 16, K::kTrue16, True16Row},
    RowDispatch{kTypeTrueColour, 17, 23, K::kBlack, BlackRow},
    RowDispatch{kTypeTrueColour, 24, 24, K::kTrue24, True24Row},
    RowDispatch{kTypeTrueColour, 25, 31, K::kBlack, BlackRow},
    RowDispatch{kTypeTrueColour, 32, 32, K::kTrue32, True32Row},
    RowDispatch{kTypeTrueColour, 33, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeGrey, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeGrey, 1, 8, K::kGrey8, Grey8Row},
    RowDispatch{kTypeGrey, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeGrey, 16, 16, K::kGrey16, Grey16Row},
    RowDispatch{kTypeGrey, 17, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeRleMapped, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeRleMapped, 1, 8, K::kMapped8, RleMapped8Row},
    RowDispatch{kTypeRleMapped, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeRleMapped, 16, 16, K::kMapped16, RleMapped16Row},
    RowDispatch{kTypeRleMapped, 17, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeRleTrueColour, 0, 14, K::kBlack, BlackRow},
    RowDispatch{kTypeRleTrueColour, 15, 16, K::kTrue16, Rle16Row},
    RowDispatch{kTypeRleTrueColour, 17, 23, K::kBlack, BlackRow},
    RowDispatch{kTypeRleTrueColour, 24, 24, K::kTrue24, Rle24Row},
    RowDispatch{kTypeRleTrueColour, 25, 31, K::kBlack, BlackRow},
    RowDispatch{kTypeRleTrueColour, 32, 32, K::kTrue32, Rle32Row},
    RowDispatch{kTypeRleTrueColour, 33, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeRleGrey, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeRleGrey, 1, 8, K::kGrey8, RleGrey8Row},
    RowDispatch{kTypeRleGrey, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeRleGrey, 16, 16, K::kGrey16, RleGrey16Row},
    RowDispatch{kTypeRleGrey, 17, kMaxDepth, K::kBlack, BlackRow},
};

// Any type the header checks do not admit.
constexpr RowDispatch kNoRows{0, 0, kMaxDepth, K::kBlack, BlackRow};

}  // namespace

std::span<const RowDispatch> RowDispatchTable() { return kTable; }

const RowDispatch& SelectRow(std::uint8_t imageType, std::uint16_t pixelDepth) {
  for (const RowDispatch& entry : kTable)
    if (entry.imageType == imageType && pixelDepth >= entry.minDepth && pixelDepth <= entry.maxDepth) return entry;
  return kNoRows;
}

bool WritesAlpha(RowKind kind) { return kind == RowKind::kTrue32 || kind == RowKind::kGrey16; }

}  // namespace kerva
