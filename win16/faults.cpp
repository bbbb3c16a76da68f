#include "win16/faults.h"

#include "state.h"

namespace win16 {
namespace {

faults::Plan plan;
faults::Counters counters;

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

bool TakeOpenFailure() {
  if (!plan.failOpenAt) return false;
  if (*plan.failOpenAt == 0) {
    plan.failOpenAt.reset();
    return true;
  }
  --*plan.failOpenAt;
  return false;
}

}  // namespace detail
}  // namespace win16
