// The instruction sets of the vector kernels, and the choice among them that each module (the
// plug-in for its row kernels, the host for its copy kernels) makes once, on the first use of one of
// its kernels. A set has one name, NameOf(set), in code, tests and benchmark output. A build with
// KERVA_PORTABLE_ONLY carries the portable set alone.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#if defined(__x86_64__) && !defined(KERVA_PORTABLE_ONLY)
#define KERVA_X86_64_SETS 1
// The C library's header is written for C and g++; clang's C++ has no _Bool, so it is named bool.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#else
#define KERVA_X86_64_SETS 0
#endif

namespace kerva::cpu {

// Oldest first; a set needs what the sets before it need.
enum class InstructionSet { kPortable, kSsse3, kAvx2, kAvx512Vbmi };

inline constexpr std::array kInstructionSets{InstructionSet::kPortable, InstructionSet::kSsse3, InstructionSet::kAvx2,
                                             InstructionSet::kAvx512Vbmi};

[[nodiscard]] constexpr std::string_view NameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::kPortable:
      return "portable";
    case InstructionSet::kSsse3:
      return "ssse3";
    case InstructionSet::kAvx2:
      return "avx2";
    case InstructionSet::kAvx512Vbmi:
      return "avx512vbmi";
  }
  return "?";
}

// Whether this build carries the kernels of a set.
[[nodiscard]] constexpr bool Built(InstructionSet set) {
  return set == InstructionSet::kPortable || KERVA_X86_64_SETS != 0;
}

// Whether this build carries a set and this processor can run it. The C library's loader has
// read the processor's features (and the system's support of the registers) before the program
// starts; asking the compiler's runtime instead runs its own CPUID queries in every module at
// start-up, which under a hypervisor was about a tenth of a short command's time.
[[nodiscard]] inline bool Runs(InstructionSet set) {
#if KERVA_X86_64_SETS
  switch (set) {
    case InstructionSet::kPortable:
      return true;
    case InstructionSet::kSsse3:
      return CPU_FEATURE_ACTIVE(SSSE3);
    case InstructionSet::kAvx2:
      return Runs(InstructionSet::kSsse3) && CPU_FEATURE_ACTIVE(AVX2);
    case InstructionSet::kAvx512Vbmi:
      return Runs(InstructionSet::kAvx2) && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
             CPU_FEATURE_ACTIVE(AVX512VL) && CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(BMI2);
  }
  return false;
#else
  return set == InstructionSet::kPortable;
#endif
}

// A named slot of a kernel table: a kernel of one kind. A kernel takes its kind, an empty value, as
// its first parameter, so that a kernel put in the slot of another kind does not compile, though
// several kinds share the rest of their parameters; the slot calls it without.
template <class Kind, class Signature>
struct Kernel;
template <class Kind, class Result, class... Args>
struct Kernel<Kind, Result(Args...)> {
  Result (*kernel)(Kind, Args...) = nullptr;
  Result operator()(Args... args) const { return kernel(Kind{}, args...); }
};

// One module's kernel tables, one a set (Kernels::set), and the one in use. Made from the tables
// of the sets the module has, oldest first, it keeps those this processor runs and uses the newest.
template <class Kernels, std::size_t kSets>
class Choice {
 public:
  explicit Choice(const std::array<const Kernels*, kSets>& sets) {
    for (const Kernels* kernels : sets)
      if (Runs(kernels->set)) available_[count_++] = kernels;
    inUse_ = available_[count_ - 1];
  }

  // The portable set first and the newest last.
  [[nodiscard]] std::span<const Kernels* const> Available() const { return {available_.data(), count_}; }
  [[nodiscard]] const Kernels& InUse() const { return *inUse_; }
  // Another of the available sets (the tests run each in turn).
  void Use(const Kernels& kernels) { inUse_ = &kernels; }

 private:
  std::array<const Kernels*, kSets> available_{};
  std::size_t count_ = 0;
  const Kernels* inUse_ = nullptr;
};

}  // namespace kerva::cpu
