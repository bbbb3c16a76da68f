// HostCopyRect's kernels: vector forms of the half-width row; and the sample-row kernels that turn a
// buffer's rows into the red-first samples of the files written (PictureSampleRow). A kernel does a
// leading part of a row and gives the number of destination pixels done; its caller does the rest,
// so the portable set's kernels do nothing and the callers move whole rows. Each instruction set keeps its kernels in a
// file of its own (copy_kernels_<set>.cpp) whose init fills the slots it does better than the sets before it. The set
// in use is chosen once, by the chooser of cpu/instruction_sets.h that the plug-in's row kernels use too, at the first
// copy, from what the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cpu/instruction_sets.h"

namespace zorvante {

// The kinds of copy kernel, each the type of its slot.
namespace copy_kernel {
struct HalvePixels {};
struct HalveAlpha {};
struct SamplesRgb {};
struct SamplesRgba {};
}  // namespace copy_kernel

struct CopyKernels {
  kerva::cpu::InstructionSet set = kerva::cpu::InstructionSet::kPortable;
  // Every other source pixel (host::kPixelBytes bytes) from from on, to count destination pixels; sourcePixels of
  // them can be read.
  kerva::cpu::Kernel<copy_kernel::HalvePixels, std::size_t(const std::uint8_t* from, std::uint8_t* to,
                                                           std::size_t count, std::size_t sourcePixels)>
      halvePixels;
  // Every other alpha byte from from on, to count bytes; span bytes of them can be read.
  kerva::cpu::Kernel<copy_kernel::HalveAlpha,
                     std::size_t(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t span)>
      halveAlpha;
  // Pixels (host::kPixelBytes bytes, blue first) from from on as red, green, blue, count of them;
  // reads and writes no byte past the count.
  kerva::cpu::Kernel<copy_kernel::SamplesRgb,
                     std::size_t(const std::uint8_t* from, std::uint8_t* to, std::size_t count)>
      samplesRgb;
  // The same with the alpha byte of each, from alpha on, after its blue: 4 bytes a pixel.
  kerva::cpu::Kernel<copy_kernel::SamplesRgba, std::size_t(const std::uint8_t* from, const std::uint8_t* alpha,
                                                           std::uint8_t* to, std::size_t count)>
      samplesRgba;
};

// The sets this processor can run, the portable set first and the fastest last.
[[nodiscard]] std::span<const CopyKernels* const> AvailableCopyKernels();
// The set CopyRect uses: from the first call on, the last of AvailableCopyKernels().
[[nodiscard]] const CopyKernels& CopyKernelsInUse();
// Makes CopyRect use another available set (the tests run each in turn).
void UseCopyKernels(const CopyKernels& kernels);

}  // namespace zorvante
