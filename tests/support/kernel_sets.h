// Runs a test body once with each kernel set this processor can run in use, the way a vector
// kernel and its portable form are both checked against one model on the same input.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "cpu/instruction_sets.h"

namespace kerva_test {

template <class Kernels, class Body>
void ForEachKernelSet(std::span<const Kernels* const> sets, const Kernels& inUse, void (*use)(const Kernels&),
                      Body&& body) {
  for (const Kernels* set : sets) {
    SCOPED_TRACE(std::string("kernels ") + std::string(kerva::cpu::NameOf(set->set)));
    use(*set);
    body();
  }
  use(inUse);
}

}  // namespace kerva_test
