// State shared by the stand-in's own sources: the fault plan and the counters.
#pragma once

#include "win16/faults.h"

namespace win16::detail {

faults::Counters& MutableCounters();
const faults::Plan& CurrentPlan();
// True when the planned open failure falls on this OpenFile call; counts the call down otherwise.
bool TakeOpenFailure();

}  // namespace win16::detail
