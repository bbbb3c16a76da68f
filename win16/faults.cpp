/*
 * Keeps the fault plan, the counters and the memory failure flag that the system calls consult and
 * update while a host or test sets and reads them.
 */
#include "win16/faults.h"

#include <utility>

#include "state.h"

namespace win16 {
namespace {

faults::Plan plan;
faults::Counters counters;
bool memoryFailed = false;

// Counts down once per call: 2 lets two calls pass and fails the third, then the reset disarms it.
bool TakePlanned(std::optional<std::uint32_t>& at) {
  if (!at) return false;
  if (*at == 0) {
    at.reset();
    return true;
  }
  --*at;
  return false;
}

}  // namespace

namespace faults {

void Set(const Plan& newPlan) { plan = newPlan; }
void Clear() { plan = {}; }
const Counters& Get() { return counters; }

void ResetCounters() {
  const std::int32_t stillOpen = counters.openFiles;
  counters = {};
  counters.openFiles = stillOpen;
}

}  // namespace faults

namespace detail {

faults::Counters& MutableCounters() { return counters; }
const faults::Plan& CurrentPlan() { return plan; }

bool TakeOpenFailure() { return TakePlanned(plan.failOpenAt); }
bool TakeOpenMemoryFailure() { return TakePlanned(plan.openOutOfMemoryAt); }
void NoteMemoryFailure() { memoryFailed = true; }

}  // namespace detail

// Reading the flag also clears it, so each report covers only the time since the last.
bool TakeMemoryFailure() { return std::exchange(memoryFailed, false); }
}  // namespace win16
