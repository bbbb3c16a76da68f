// HostCopyRect's kernels: vector forms of the half-width row. A kernel does a leading part of a row
// and gives the number of destination pixels done; CopyRect moves the rest, so the portable set's
// kernels do nothing and CopyRect moves whole rows. The set in use is chosen once, at the first
// copy, from what the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvante {

struct CopyKernels {
  const char* name;
  // Every other source pixel (3 bytes) from from on, to count destination pixels; sourcePixels of
  // them can be read.
  std::size_t (*halvePixels)(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t sourcePixels);
  // Every other alpha byte from from on, to count bytes; span bytes of them can be read.
  std::size_t (*halveAlpha)(const std::uint8_t* from, std::uint8_t* to, std::size_t count, std::size_t span);
};

// The sets this processor can run, the portable set first and the fastest last.
[[nodiscard]] std::span<const CopyKernels* const> AvailableCopyKernels();
// The set CopyRect uses: from the first call on, the last of AvailableCopyKernels().
[[nodiscard]] const CopyKernels& CopyKernelsInUse();
// Makes CopyRect use another available set (the tests run each in turn).
void UseCopyKernels(const CopyKernels& kernels);

}  // namespace zorvante
