// The row kernels: vector forms of the widest left-to-right rows. A kernel does a leading part of a
// row and gives the number of pixels done; the row code converts the rest, so the portable set's
// kernels do nothing and the row code converts whole rows. Each instruction set keeps its kernels
// in a file of its own (kernels_<set>.cpp) whose init fills the slots it does better than the sets
// before it. The set in use is chosen once, by the chooser of cpu/instruction_sets.h, on the first
// call of any function below (a row, a fetch's palette tables), from what the processor offers; no
// kernel asks the processor inside a row.
#pragma once

#include <cstdint>
#include <span>

#include "cpu/instruction_sets.h"
#include "targa/targa_records.h"

namespace kerva {

// A colour map of 256 entries in the form one set's colour-mapped kernel reads it, built by that
// set once a picture.
struct alignas(64) PaletteTables {
  std::uint8_t bytes[3 * kPaletteEntries];
};

// The kinds of row kernel, each the type of its slot (cpu::Kernel).
namespace row_kernel {
struct ExpandGrey8 {};
struct Split32 {};
struct Widen16 {};
struct MakePaletteTables {};
struct ConvertMapped8 {};
struct DecodeRleMapped8 {};
struct DecodeRle24 {};
struct DecodeRle32 {};
struct DecodeRleGrey8 {};
struct DecodeRle16 {};
}  // namespace row_kernel

template <class Kind, class Signature>
using RowKernel = cpu::Kernel<Kind, Signature>;

struct RowKernels {
  cpu::InstructionSet set = cpu::InstructionSet::kPortable;
  // Grey levels g to g, g, g.
  RowKernel<row_kernel::ExpandGrey8, std::int32_t(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n)>
      expandGrey8;
  // Blue, green, red, alpha to the pixel and alpha rows. A set that stores over the colour bytes of
  // the two pixels after those done leaves at least those two to the caller.
  RowKernel<row_kernel::Split32,
            std::int32_t(const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t n)>
      split32;
  // 15- and 16-bit x RRRRR GGGGG BBBBB pixels to blue, green, red, each field times 8.
  RowKernel<row_kernel::Widen16, std::int32_t(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n)>
      widen16;
  RowKernel<row_kernel::MakePaletteTables, void(const PaletteEntry* palette, PaletteTables& tables)> makePaletteTables;
  // 8-bit indexes of a left-to-right row: index i is the colour of palette entry (i - first) mod
  // 256. Reads n bytes of source and no more.
  RowKernel<row_kernel::ConvertMapped8, std::int32_t(const std::uint8_t* source, std::uint8_t* pixelRow, std::int32_t n,
                                                     const PaletteTables& tables, std::uint8_t first)>
      convertMapped8;
  // Run-length packets of 8-bit indexes from the start of a left-to-right row: whole packets only,
  // each lying within the n pixels of the row, while 129 bytes of data are held, so that no packet
  // is cut; the first packet that runs past the row's end is left to the caller. Index i is the
  // colour of palette entry (i - first) mod 256. The bytes of data the pixels took go to taken.
  RowKernel<row_kernel::DecodeRleMapped8,
            std::int32_t(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow, std::int32_t n,
                         const PaletteTables& tables, std::uint8_t first, std::int32_t& taken)>
      decodeRleMapped8;
  // Run-length packets of 24-bit blue, green, red pixels from the start of a left-to-right row, the
  // same way: whole packets only, each lying within the n pixels and the sourceBytes of data; the
  // first that does not is left to the caller.
  RowKernel<row_kernel::DecodeRle24, std::int32_t(const std::uint8_t* source, std::int32_t sourceBytes,
                                                  std::uint8_t* pixelRow, std::int32_t n, std::int32_t& taken)>
      decodeRle24;
  // The same for 32-bit blue, green, red, alpha pixels, parted into the pixel and alpha rows.
  RowKernel<row_kernel::DecodeRle32,
            std::int32_t(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                         std::uint8_t* alphaRow, std::int32_t n, std::int32_t& taken)>
      decodeRle32;
  // The same for 8-bit grey levels, g to g, g, g.
  RowKernel<row_kernel::DecodeRleGrey8, std::int32_t(const std::uint8_t* source, std::int32_t sourceBytes,
                                                     std::uint8_t* pixelRow, std::int32_t n, std::int32_t& taken)>
      decodeRleGrey8;
  // The same for 15- and 16-bit x RRRRR GGGGG BBBBB pixels, each field times 8.
  RowKernel<row_kernel::DecodeRle16, std::int32_t(const std::uint8_t* source, std::int32_t sourceBytes,
                                                  std::uint8_t* pixelRow, std::int32_t n, std::int32_t& taken)>
      decodeRle16;
};

// The sets this processor can run, the portable set first and the fastest last.
[[nodiscard]] std::span<const RowKernels* const> AvailableRowKernels();
// The set the rows use: from the first call on, the last of AvailableRowKernels().
[[nodiscard]] const RowKernels& RowKernelsInUse();
// Makes the rows use another available set (the tests run each in turn).
void UseRowKernels(const RowKernels& kernels);

}  // namespace kerva
