// The row kernels: vector forms of the widest left-to-right rows. A kernel does a leading part of a
// row and gives the number of pixels done; the row code converts the rest, so the portable set's
// kernels do nothing and the row code converts whole rows. The set in use is chosen once, when the
// module loads, from what the processor offers; no kernel asks the processor inside a row.
#pragma once

#include <cstdint>
#include <span>

#include "targa/targa_records.h"

namespace kerva {

// A colour map of 256 entries in the form one set's colour-mapped kernel reads it, built by that
// set once a picture.
struct alignas(64) PaletteTables {
  std::uint8_t bytes[3 * kPaletteEntries];
};

struct RowKernels {
  const char* name;
  // Grey levels g to g, g, g.
  std::int32_t (*expandGrey8)(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n);
  // Blue, green, red, alpha to the pixel and alpha rows. A set that stores over the colour bytes of
  // the two pixels after those done leaves at least those two to the caller.
  std::int32_t (*split32)(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t n);
  // 15- and 16-bit x RRRRR GGGGG BBBBB pixels to blue, green, red, each field times 8.
  std::int32_t (*widen16)(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n);
  void (*makePaletteTables)(const PaletteEntry* palette, PaletteTables& tables);
  // 8-bit indexes of a left-to-right row: index i is the colour of palette entry (i - first) mod
  // 256. Reads n bytes of source and no more.
  std::int32_t (*convertMapped8)(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n,
                                 const PaletteTables& tables, std::uint8_t first);
  // Run-length packets of 8-bit indexes from the start of a left-to-right row: whole packets only,
  // each lying within the n pixels of the row, while 129 bytes of data are held, so that no packet
  // is cut; the first packet that runs past the row's end is left to the caller. Index i is the
  // colour of palette entry (i - first) mod 256. The bytes of data the pixels took go to taken.
  std::int32_t (*decodeRleMapped8)(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                   std::int32_t n, const PaletteTables& tables, std::uint8_t first,
                                   std::int32_t& taken);
  // Run-length packets of 24-bit blue, green, red pixels from the start of a left-to-right row, the
  // same way: whole packets only, each lying within the n pixels and the sourceBytes of data; the
  // first that does not is left to the caller.
  std::int32_t (*decodeRle24)(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                              std::int32_t n, std::int32_t& taken);
  // The same for 32-bit blue, green, red, alpha pixels, parted into the pixel and alpha rows.
  std::int32_t (*decodeRle32)(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                              std::uint8_t* alphaRow, std::int32_t n, std::int32_t& taken);
  // The same for 8-bit grey levels, g to g, g, g.
  std::int32_t (*decodeRleGrey8)(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                                 std::int32_t n, std::int32_t& taken);
  // The same for 15- and 16-bit x RRRRR GGGGG BBBBB pixels, each field times 8.
  std::int32_t (*decodeRle16)(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                              std::int32_t n, std::int32_t& taken);
};

// The sets this processor can run, the portable set first and the fastest last.
[[nodiscard]] std::span<const RowKernels* const> AvailableRowKernels();
// The set the rows use: from the first call on, the last of AvailableRowKernels().
[[nodiscard]] const RowKernels& RowKernelsInUse();
// Makes the rows use another available set (the tests run each in turn).
void UseRowKernels(const RowKernels& kernels);

}  // namespace kerva
