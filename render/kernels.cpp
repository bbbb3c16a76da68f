// The portable set, whose kernels do nothing, and the sets in the order they take over from it.
#include <array>

#include "kernel_sets.h"

namespace kerva {
namespace {

// The kind is only a tag in the first parameter, so one template serves the two kinds whose other
// parameters agree. Zero pixels done hands the whole row back to the caller.
template <class Kind>
std::int32_t NoPixels(Kind, const std::uint8_t*, std::uint8_t*, std::int32_t) {
  return 0;
}
std::int32_t NoSplit(row_kernel::Split32, const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t) { return 0; }
// Leaves the tables unwritten, which holds only because NoIndexes and NoPackets ignore them. A set
// that brings its own mapped kernels must fill this slot too, in the layout they read.
void NoTables(row_kernel::MakePaletteTables, const PaletteEntry*, PaletteTables&) {}
std::int32_t NoIndexes(row_kernel::ConvertMapped8, const std::uint8_t*, std::uint8_t*, std::int32_t,
                       const PaletteTables&, std::uint8_t) {
  return 0;
}
std::int32_t NoPackets(row_kernel::DecodeRleMapped8, const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t,
                       const PaletteTables&, std::uint8_t, std::int32_t& taken) {
  // Set along with the zero result, so that the caller goes on from the first byte of data.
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
RowKernels Set(cpu::InstructionSet set, const RowKernels& before, void (*init)(RowKernels&)) {
  // A copy, so the earlier set's table stays as it was. The init runs last and overwrites only its
  // own slots: avx2 replaces decodeRle24 and decodeRle32 and keeps the other eight.
  RowKernels kernels = before;
  kernels.set = set;
  init(kernels);
  return kernels;
}

// Must equal the number of tables that Choose lists in the same build.
constexpr std::size_t kSets = KERVA_X86_64_SETS ? 4 : 1;

// The tables of the sets this build carries, made once, oldest first; kept out of the calls that
// only read the choice.
[[gnu::noinline]] cpu::Choice<RowKernels, kSets> Choose() {
  using cpu::InstructionSet;
  // Static because the choice is handed pointers to these tables, which must outlive this call.
  // Each is built from the finished one before it, so the order of declaration matters.
  static const RowKernels portable = Set(InstructionSet::kPortable, RowKernels{}, InitRowKernelsPortable);
#if KERVA_X86_64_SETS
  static const RowKernels ssse3 = Set(InstructionSet::kSsse3, portable, InitRowKernelsSsse3);
  static const RowKernels avx2 = Set(InstructionSet::kAvx2, ssse3, InitRowKernelsAvx2);
  static const RowKernels avx512vbmi = Set(InstructionSet::kAvx512Vbmi, avx2, InitRowKernelsAvx512Vbmi);
  return cpu::Choice<RowKernels, kSets>({&portable, &ssse3, &avx2, &avx512vbmi});
#else
  return cpu::Choice<RowKernels, kSets>({&portable});
#endif
}

cpu::Choice<RowKernels, kSets>& TheChoice() {
  // Initialised once, on the first call; the three public functions share this object, so a set
  // passed to UseRowKernels is the one the rows then get.
  static cpu::Choice<RowKernels, kSets> choice = Choose();
  return choice;
}

}  // namespace

// Fills every slot, since it starts from an empty table and later sets replace only some. A slot
// added to RowKernels needs a line here.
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

std::span<const RowKernels* const> AvailableRowKernels() { return TheChoice().Available(); }

const RowKernels& RowKernelsInUse() { return TheChoice().InUse(); }

void UseRowKernels(const RowKernels& kernels) { TheChoice().Use(kernels); }

}  // namespace kerva
