// Runs a test body once with each kernel set this processor can run in use, the way a vector
// kernel and its portable form are both checked against one model on the same input. The sets
// that ran, and those that could not (not carried by this build, or not run by this processor),
// are recorded on the test (kernel_sets_run, kernel_sets_not_run) and said once a test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <span>
#include <string>

#include "cpu/instruction_sets.h"

namespace kerva::cpu {
// A set by its name in the tests' output.
inline void PrintTo(InstructionSet set, std::ostream* out) { *out << NameOf(set); }
}  // namespace kerva::cpu

namespace kerva_test {

// The names of the sets a module offered, and of those it could not: "avx2 (not in this build)",
// "avx512vbmi (not on this processor)". A set the module has no kernels of is in neither.
struct KernelSetsRun {
  std::string ran;
  std::string notRun;
};

template <class Kernels>
KernelSetsRun SetsRun(std::span<const Kernels* const> sets) {
  KernelSetsRun run;
  for (const kerva::cpu::InstructionSet set : kerva::cpu::kInstructionSets) {
    bool offered = false;
    for (const Kernels* kernels : sets) offered = offered || kernels->set == set;
    if (!offered && kerva::cpu::Runs(set)) continue;
    std::string& to = offered ? run.ran : run.notRun;
    if (!to.empty()) to += ' ';
    to += kerva::cpu::NameOf(set);
    if (offered) continue;
    to += kerva::cpu::Built(set) ? " (not on this processor)" : " (not in this build)";
  }
  if (run.notRun.empty()) run.notRun = "none";
  return run;
}

// Once a test program and kind of kernel.
template <class Kernels>
void SaySetsRun(const KernelSetsRun& run) {
  static bool said = false;
  if (!said) std::printf("[ kernels  ] ran: %s; not run: %s\n", run.ran.c_str(), run.notRun.c_str());
  said = true;
}

template <class Kernels, class Body>
void ForEachKernelSet(std::span<const Kernels* const> sets, const Kernels& inUse, void (*use)(const Kernels&),
                      Body&& body) {
  for (const Kernels* set : sets) {
    SCOPED_TRACE(std::string("kernels ") + std::string(kerva::cpu::NameOf(set->set)));
    use(*set);
    body();
  }
  use(inUse);
  const KernelSetsRun run = SetsRun(sets);
  ::testing::Test::RecordProperty("kernel_sets_run", run.ran);
  ::testing::Test::RecordProperty("kernel_sets_not_run", run.notRun);
  SaySetsRun<Kernels>(run);
}

}  // namespace kerva_test
