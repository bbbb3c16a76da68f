// Rows: file pixels in, strip pixels out, through one dispatch table keyed by image type and pixel
// depth. A strip pixel is 3 bytes, blue, green, red; pixels with alpha also write one byte a pixel
// to the alpha row. Bit 4 of descriptor set means the file row runs right to left: file pixel i of
// a row of n lands at position n - 1 - i.
//
// Every row writes exactly the pixels of its destination row and nothing outside it, and reads no
// byte past the data it is given.
#pragma once

#include <cstdint>
#include <span>

#include "host/records.h"
#include "targa/targa_records.h"
#include "tga/format.h"

namespace kerva {

struct PaletteTables;

inline constexpr std::int32_t kStripPixelBytes = host::kPixelBytes;

// The left-to-right 32-bit row: count / 4 pixels, nothing when count is below 4.
void Copy32Split(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count);

// A packet that runs past the end of one row goes on in the next row of the same picture: a run
// repeats its pixel there, a raw packet's remaining pixels are the first bytes of the next row's
// data. One carry lives for one picture and starts empty.
struct RleCarry {
  std::int32_t pending = 0;    // pixels of the last packet still to come
  bool run = false;            // they repeat pixel
  std::uint8_t pixel[4] = {};  // the run's file pixel
};

// Pixels first .. first + count - 1 of a row become black; alpha too when alphaRow is given.
void FillBlack(std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t first, std::int32_t count);

// One row of the fetch, whatever its format.
struct RowArgs {
  const std::uint8_t* source = nullptr;
  std::int32_t sourceBytes = 0;  // bytes of the row's data that the file gave
  std::uint8_t* pixelRow = nullptr;
  std::uint8_t* alphaRow = nullptr;
  std::int32_t width = 0;
  std::int32_t fileRowBytes = 0;  // width x bytes per file pixel
  const PaletteEntry* palette = nullptr;
  // The palette made ready by the kernels in use, once a picture; null makes it for the row.
  const PaletteTables* paletteTables = nullptr;
  std::uint16_t mapFirst = 0;
  std::uint16_t descriptor = 0;
  RleCarry* carry = nullptr;  // run-length rows; without one, packets do not carry into the next row
};

// Draws one row of width pixels. For an uncompressed row, pixels beyond sourceBytes are black; the
// result is fileRowBytes. For a run-length row the result is the number of file bytes the row
// took, packet headers included, so that the next row starts that far on; pixels for which the
// data ends (a file cut short) are black, with alpha 0.
using RowProc = std::int32_t (*)(const RowArgs& row);

// The row dispatch: a row of the format table and the converter or decoder that draws its rows.
// A type and depth without a row draws black, and its entry has no format.
struct RowDispatch {
  const tga::Format* format;
  RowProc proc;
};

// One entry for each row of the format table, in its order.
[[nodiscard]] std::span<const RowDispatch> RowDispatchTable();
// The entry for a type and depth; the black entry for one the format table does not hold.
[[nodiscard]] const RowDispatch& SelectRow(std::uint8_t imageType, std::uint16_t pixelDepth);

}  // namespace kerva
