#include <algorithm>
#include <array>

#include "render/rows.h"
#include "row_formats.h"

namespace kerva {
namespace {

std::int32_t BlackRow(const RowArgs& row) {
  FillBlack(row.pixelRow, nullptr, 0, row.width);
  return 0;
}

constexpr std::uint8_t kMaxDepth = 255;
using K = RowKind;
using rows::Grey16;
using rows::Grey8;
using rows::Mapped16;
using rows::Mapped8;
using rows::PacketRows;
using rows::StoredRows;
using rows::True16;
using rows::True24;
using rows::True32;

// Colour-mapped and grey pixels of 1 to 8 bits take one byte; 16-bit ones are an index (less
// mapFirst) or grey with alpha. 15-bit true colour is 16-bit true colour with bit 15 unused.
constexpr std::array kTable = {
    RowDispatch{kTypeMapped, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeMapped, 1, 8, K::kMapped8, StoredRows<Mapped8>},
    RowDispatch{kTypeMapped, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeMapped, 16, 16, K::kMapped16, StoredRows<Mapped16>},
    RowDispatch{kTypeMapped, 17, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeTrueColour, 0, 14, K::kBlack, BlackRow},
    RowDispatch{kTypeTrueColour, 15, 16, K::kTrue16, StoredRows<True16>},
    RowDispatch{kTypeTrueColour, 17, 23, K::kBlack, BlackRow},
    RowDispatch{kTypeTrueColour, 24, 24, K::kTrue24, StoredRows<True24>},
    RowDispatch{kTypeTrueColour, 25, 31, K::kBlack, BlackRow},
    RowDispatch{kTypeTrueColour, 32, 32, K::kTrue32, StoredRows<True32>},
    RowDispatch{kTypeTrueColour, 33, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeGrey, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeGrey, 1, 8, K::kGrey8, StoredRows<Grey8>},
    RowDispatch{kTypeGrey, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeGrey, 16, 16, K::kGrey16, StoredRows<Grey16>},
    RowDispatch{kTypeGrey, 17, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeRleMapped, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeRleMapped, 1, 8, K::kMapped8, PacketRows<Mapped8>},
    RowDispatch{kTypeRleMapped, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeRleMapped, 16, 16, K::kMapped16, PacketRows<Mapped16>},
    RowDispatch{kTypeRleMapped, 17, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeRleTrueColour, 0, 14, K::kBlack, BlackRow},
    RowDispatch{kTypeRleTrueColour, 15, 16, K::kTrue16, PacketRows<True16>},
    RowDispatch{kTypeRleTrueColour, 17, 23, K::kBlack, BlackRow},
    RowDispatch{kTypeRleTrueColour, 24, 24, K::kTrue24, PacketRows<True24>},
    RowDispatch{kTypeRleTrueColour, 25, 31, K::kBlack, BlackRow},
    RowDispatch{kTypeRleTrueColour, 32, 32, K::kTrue32, PacketRows<True32>},
    RowDispatch{kTypeRleTrueColour, 33, kMaxDepth, K::kBlack, BlackRow},

    RowDispatch{kTypeRleGrey, 0, 0, K::kBlack, BlackRow},
    RowDispatch{kTypeRleGrey, 1, 8, K::kGrey8, PacketRows<Grey8>},
    RowDispatch{kTypeRleGrey, 9, 15, K::kBlack, BlackRow},
    RowDispatch{kTypeRleGrey, 16, 16, K::kGrey16, PacketRows<Grey16>},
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
