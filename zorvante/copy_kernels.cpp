// The portable set, whose kernels do nothing, and the sets in the order they take over from it.
#include <array>

#include "copy_kernel_sets.h"

namespace zorvante {
namespace {

using kerva::cpu::InstructionSet;

std::size_t NoPixels(copy_kernel::HalvePixels, const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) {
  return 0;
}
std::size_t NoAlpha(copy_kernel::HalveAlpha, const std::uint8_t*, std::uint8_t*, std::size_t, std::size_t) { return 0; }
std::size_t NoRgb(copy_kernel::SamplesRgb, const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }
std::size_t NoRgba(copy_kernel::SamplesRgba, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {
  return 0;
}

// A set: the set before it, then its own init.
CopyKernels Set(InstructionSet set, const CopyKernels& before, void (*init)(CopyKernels&)) {
  CopyKernels kernels = before;
  kernels.set = set;
  init(kernels);
  return kernels;
}

constexpr std::size_t kSets = KERVA_X86_64_SETS ? 2 : 1;

// The tables of the sets this build carries, made once, oldest first; kept out of the calls that
// only read the choice.
[[gnu::noinline]] kerva::cpu::Choice<CopyKernels, kSets> Choose() {
  static const CopyKernels portable = Set(InstructionSet::kPortable, CopyKernels{}, InitCopyKernelsPortable);
#if KERVA_X86_64_SETS
  static const CopyKernels ssse3 = Set(InstructionSet::kSsse3, portable, InitCopyKernelsSsse3);
  return kerva::cpu::Choice<CopyKernels, kSets>({&portable, &ssse3});
#else
  return kerva::cpu::Choice<CopyKernels, kSets>({&portable});
#endif
}

kerva::cpu::Choice<CopyKernels, kSets>& TheChoice() {
  static kerva::cpu::Choice<CopyKernels, kSets> choice = Choose();
  return choice;
}

}  // namespace

void InitCopyKernelsPortable(CopyKernels& kernels) {
  kernels.halvePixels = {NoPixels};
  kernels.halveAlpha = {NoAlpha};
  kernels.samplesRgb = {NoRgb};
  kernels.samplesRgba = {NoRgba};
}

std::span<const CopyKernels* const> AvailableCopyKernels() { return TheChoice().Available(); }

const CopyKernels& CopyKernelsInUse() { return TheChoice().InUse(); }

void UseCopyKernels(const CopyKernels& kernels) { TheChoice().Use(kernels); }

}  // namespace zorvante
