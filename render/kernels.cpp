// The portable set, whose kernels do nothing, and the sets in the order they take over from it.
#include <array>

#include "kernel_sets.h"

namespace kerva {
namespace {

template <class Kind>
std::int32_t NoPixels(Kind, const std::uint8_t*, std::uint8_t*, std::int32_t) {
  return 0;
}
std::int32_t NoSplit(row_kernel::Split32, const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }
void NoTables(row_kernel::MakePaletteTables, const PaletteEntry*, PaletteTables&) {}
std::int32_t NoIndexes(row_kernel::ConvertMapped8, const std::uint8_t*, std::uint8_t*, std::int32_t,
                       const PaletteTables&, std::uint8_t) {
  return 0;
}
std::int32_t NoPackets(row_kernel::DecodeRleMapped8, const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t,
                       const PaletteTables&, std::uint8_t, std::int32_t& taken) {
  taken = 0;
  return 0;
}
template <class Kind>
std::int32_t NoTruePackets(Kind, const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t, std::int32_t& taken) {
  taken = 0;
  return 0;
}
std::int32_t NoSplitPackets(row_kernel::DecodeRle32, const std::uint8_t*, std::int32_t, std::uint8_t*, std::uint8_t*,
                            std::int32_t, std::int32_t& taken) {
  taken = 0;
  return 0;
}

// A set: the set before it, then its own init.
RowKernels Set(const char* name, const RowKernels& before, void (*init)(RowKernels&)) {
  RowKernels kernels = before;
  kernels.name = name;
  init(kernels);
  return kernels;
}

struct Choice {
  std::array<const RowKernels*, 4> sets{};
  std::size_t count = 0;
  const RowKernels* inUse = nullptr;
};

Choice Choose() {
  static const RowKernels portable = Set("portable", RowKernels{}, InitRowKernelsPortable);
  Choice choice;
  choice.sets[choice.count++] = &portable;
#if KERVA_X86_64
  static const RowKernels ssse3 = Set("ssse3", portable, InitRowKernelsSsse3);
  static const RowKernels avx2 = Set("avx2", ssse3, InitRowKernelsAvx2);
  static const RowKernels avx512vbmi = Set("avx512vbmi", avx2, InitRowKernelsAvx512Vbmi);
  __builtin_cpu_init();
  const bool hasSsse3 = __builtin_cpu_supports("ssse3") != 0;
  if (hasSsse3) choice.sets[choice.count++] = &ssse3;
  if (hasSsse3 && __builtin_cpu_supports("avx2") != 0) choice.sets[choice.count++] = &avx2;
  if (hasSsse3 && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
      __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512vbmi") != 0 &&
      __builtin_cpu_supports("bmi2") != 0)
    choice.sets[choice.count++] = &avx512vbmi;
#endif
  choice.inUse = choice.sets[choice.count - 1];
  return choice;
}

Choice& TheChoice() {
  static Choice choice = Choose();
  return choice;
}

}  // namespace

void InitRowKernelsPortable(RowKernels& kernels) {
  kernels.expandGrey8 = {NoPixels<row_kernel::ExpandGrey8>};
  kernels.split32 = {NoSplit};
  kernels.widen16 = {NoPixels<row_kernel::Widen16>};
  kernels.makePaletteTables = {NoTables};
  kernels.convertMapped8 = {NoIndexes};
  kernels.decodeRleMapped8 = {NoPackets};
  kernels.decodeRle24 = {NoTruePackets<row_kernel::DecodeRle24>};
  kernels.decodeRle32 = {NoSplitPackets};
  kernels.decodeRleGrey8 = {NoTruePackets<row_kernel::DecodeRleGrey8>};
  kernels.decodeRle16 = {NoTruePackets<row_kernel::DecodeRle16>};
}

std::span<const RowKernels* const> AvailableRowKernels() { return {TheChoice().sets.data(), TheChoice().count}; }

const RowKernels& RowKernelsInUse() { return *TheChoice().inUse; }

void UseRowKernels(const RowKernels& kernels) { TheChoice().inUse = &kernels; }

}  // namespace kerva
