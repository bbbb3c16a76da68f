// HostCopyRect's kernels: vector forms of the half-width row. A kernel does a leading part of a row
// and gives the number of destination pixels done; CopyRect moves the rest, so the portable set's
// kernels do nothing and CopyRect moves whole rows. Each instruction set keeps its kernels in a file
// of its own (copy_kernels_<set>.cpp) whose init fills the slots it does better than the sets before
// it. The set in use is chosen once, by the chooser of cpu/instruction_sets.h that the plug-in's row
// kernels use too, at the first copy, from what the processor offers.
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
};

// The sets this processor can run, the portable set first and the fastest last.
[[nodiscard]] std::span<const CopyKernels* const> AvailableCopyKernels();
// The set CopyRect uses: from the first call on, the last of AvailableCopyKernels().
[[nodiscard]] const CopyKernels& CopyKernelsInUse();
// Makes CopyRect use another available set (the tests run each in turn).
void UseCopyKernels(const CopyKernels& kernels);

}  // namespace zorvante
