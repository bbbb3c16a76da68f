// Row converters (uncompressed Targa rows) and run-length row decoders: file pixels in, strip
// pixels out. A strip pixel is 3 bytes, blue, green, red; pixels with alpha also write one byte a
// pixel to the alpha row. Bit 4 of descriptor set means the file row runs right to left: file pixel
// i of a row of n lands at position n - 1 - i.
//
// Every operation writes exactly the n pixels of its destination row and nothing outside it.
// Converters trust their count (the fetch holds the whole row); decoders are given the bytes that
// are held and never read past them.
#pragma once

#include <cstdint>
#include <span>

#include "targa/targa_records.h"
#include "tga/header.h"

namespace kerva {

struct PaletteTables;

inline constexpr std::int32_t kStripPixelBytes = 3;

// Bytes one file pixel of a pixel depth takes: (depth + 7) / 8.
[[nodiscard]] constexpr std::int32_t FilePixelBytes(std::uint16_t pixelDepth) { return tga::BytesOfDepth(pixelDepth); }

// Converters. count is the file row length in bytes (for the 8-bit formats the same as pixels);
// a count of 0 (or below) reads and writes nothing.

// Index (b - mapFirst) modulo 256 selects a palette entry; only mapFirst's low byte counts.
// tables: the palette made ready by the kernels in use (once a picture); null makes it for the row.
void ConvertMapped8(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count,
                    const PaletteEntry* palette, std::uint16_t mapFirst, std::uint16_t descriptor,
                    const PaletteTables* tables = nullptr);
// 16-bit little-endian indexes: index - mapFirst from 0 to 255 selects a palette entry, any other
// value draws black.
void ConvertMapped16(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count,
                     const PaletteEntry* palette, std::uint16_t mapFirst, std::uint16_t descriptor);
// 15- and 16-bit true colour: x RRRRR GGGGG BBBBB little-endian, each field times 8; bit 15 ignored.
void Convert16(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count, std::uint16_t descriptor);
// Blue, green, red: a left-to-right row is one block copy.
void Convert24(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count, std::uint16_t descriptor);
// Blue, green, red, alpha: the fourth byte goes to the alpha row.
void Convert32(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count,
               std::uint16_t descriptor);
// The left-to-right 32-bit row: count / 4 pixels, nothing when count is below 4.
void Copy32Split(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count);
// Grey level g becomes g, g, g.
void ConvertGray8(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t count, std::uint16_t descriptor);
// 16-bit grey: the low byte is the grey level, the high byte goes to the alpha row.
void ConvertGray16(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count,
                   std::uint16_t descriptor);

// A packet that runs past the end of one row goes on in the next row of the same picture: a run
// repeats its pixel there, a raw packet's remaining pixels are the first bytes of the next row's
// data. One carry lives for one picture and starts empty.
struct RleCarry {
  std::int32_t pending = 0;       // pixels of the last packet still to come
  bool run = false;               // they repeat pixel
  std::uint8_t pixel[4] = {};     // the run's file pixel
};

// Decoders. count is the row's width in pixels; source holds sourceBytes bytes. The result is the
// number of file bytes the row took, packet headers included, so that the next row starts that far
// on. Pixels for which the data ends (a file cut short) are black, with alpha 0.
//
// tables: the palette made ready by the kernels in use (once a picture); null makes it for the row.
[[nodiscard]] std::int32_t DecodeRleMapped8(const std::uint8_t* source, std::int32_t sourceBytes,
                                            std::uint8_t* pixelRow, std::int32_t count,
                                            const PaletteEntry* palette, std::uint16_t mapFirst,
                                            std::uint16_t descriptor, RleCarry& carry,
                                            const PaletteTables* tables = nullptr);
[[nodiscard]] std::int32_t DecodeRleMapped16(const std::uint8_t* source, std::int32_t sourceBytes,
                                             std::uint8_t* pixelRow, std::int32_t count,
                                             const PaletteEntry* palette, std::uint16_t mapFirst,
                                             std::uint16_t descriptor, RleCarry& carry);
[[nodiscard]] std::int32_t DecodeRle16(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                       std::int32_t count, std::uint16_t descriptor, RleCarry& carry);
[[nodiscard]] std::int32_t DecodeRle24(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                       std::int32_t count, std::uint16_t descriptor, RleCarry& carry);
[[nodiscard]] std::int32_t DecodeRle32(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                       std::uint8_t* alphaRow, std::int32_t count, std::uint16_t descriptor,
                                       RleCarry& carry);
[[nodiscard]] std::int32_t DecodeRleGray8(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                          std::int32_t count, std::uint16_t descriptor, RleCarry& carry);
[[nodiscard]] std::int32_t DecodeRleGray16(const std::uint8_t* source, std::int32_t sourceBytes,
                                           std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count,
                                           std::uint16_t descriptor, RleCarry& carry);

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
  const PaletteTables* paletteTables = nullptr;  // see DecodeRleMapped8
  std::uint16_t mapFirst = 0;
  std::uint16_t descriptor = 0;
  RleCarry* carry = nullptr;  // run-length rows; without one, packets do not carry into the next row
};

// Draws one row. For an uncompressed row, pixels beyond sourceBytes are black; the result is
// fileRowBytes. For a run-length row the result is the decoder's.
using RowProc = std::int32_t (*)(const RowArgs& row);

enum class RowKind : std::uint8_t {
  kBlack,  // a type and depth that no converter shows
  kMapped8,
  kMapped16,
  kTrue16,
  kTrue24,
  kTrue32,
  kGrey8,
  kGrey16,
};

// The row dispatch, keyed by image type and pixel depth (minDepth to maxDepth inclusive). Every
// depth of every accepted image type has exactly one entry; those that draw black are listed too.
struct RowDispatch {
  std::uint8_t imageType;
  std::uint8_t minDepth;
  std::uint8_t maxDepth;
  RowKind kind;
  RowProc proc;
};

[[nodiscard]] std::span<const RowDispatch> RowDispatchTable();
// The entry for a type and depth; the black entry for a type the table does not hold.
[[nodiscard]] const RowDispatch& SelectRow(std::uint8_t imageType, std::uint16_t pixelDepth);
using tga::IsRunLengthType;
// True when rows of this kind write the alpha row.
[[nodiscard]] bool WritesAlpha(RowKind kind);

}  // namespace kerva
