/*
 * Picks the procedure that converts one image row from a TGA image type and pixel depth. A table
 * built at compile time has one entry for each element of tga::kFormats, at the same index,
 * pairing the format with the run-length or the stored converter of its pixel layout. SelectRow
 * turns the format it finds into that index, and falls back to an entry that paints the row black.
 */
#include <algorithm>
#include <array>

#include "render/rows.h"
#include "row_formats.h"

namespace kerva {
namespace {

std::int32_t BlackRow(const RowArgs& row) {
  FillBlack(row.pixelRow, nullptr, 0, row.width);
  // No file bytes are read, so none are reported as taken.
  return 0;
}

using L = tga::PixelLayout;
using rows::Grey16;
using rows::Grey8;
using rows::Mapped16;
using rows::Mapped8;
using rows::PacketRows;
using rows::StoredRows;
using rows::True16;
using rows::True24;
using rows::True32;

// The converter of each file pixel layout, for uncompressed rows and for run-length rows.
struct Converter {
  L layout;
  RowProc stored;
  RowProc packets;
};
template <class Format>
constexpr Converter ConverterOf() {
  return {Format::kLayout, StoredRows<Format>, PacketRows<Format>};
}
constexpr Converter kConverters[] = {
    ConverterOf<Mapped8>(), ConverterOf<Mapped16>(), ConverterOf<True16>(), ConverterOf<True24>(),
    ConverterOf<True32>(),  ConverterOf<Grey8>(),    ConverterOf<Grey16>(),
};

constexpr const Converter* ConverterFor(L layout) {
  for (const Converter& converter : kConverters)
    if (converter.layout == layout) return &converter;
  return nullptr;
}

constexpr auto kTable = [] {
  std::array<RowDispatch, std::size(tga::kFormats)> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const tga::Format& format = tga::kFormats[i];
    // Dereferenced without a check: a null result cannot pass constant evaluation, and the
    // assertion below names the cause.
    const Converter& converter = *ConverterFor(format.layout);
    table[i] = {&format, format.runLength ? converter.packets : converter.stored};
  }
  return table;
}();

constexpr bool EveryLayoutHasAConverter() {
  for (const tga::Format& format : tga::kFormats)
    if (ConverterFor(format.layout) == nullptr) return false;
  return true;
}
static_assert(EveryLayoutHasAConverter(), "each layout of the format table needs its converter here");

constexpr RowDispatch kNoRows{nullptr, BlackRow};

}  // namespace

std::span<const RowDispatch> RowDispatchTable() { return kTable; }

const RowDispatch& SelectRow(std::uint8_t imageType, std::uint16_t pixelDepth) {
  const tga::Format* format = tga::FindFormat(imageType, pixelDepth);
  // The subtraction needs a pointer into tga::kFormats itself; the offset fits kTable because both
  // share one order.
  return format != nullptr ? kTable[static_cast<std::size_t>(format - tga::kFormats)] : kNoRows;
}

}  // namespace kerva
