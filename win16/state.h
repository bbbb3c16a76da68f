// State shared by the stand-in's own sources: the fault plan, the counters and the memory drives.
#pragma once

#include <optional>
#include <string_view>

#include "win16/faults.h"
#include "win16/win16.h"

namespace win16::detail {

faults::Counters& MutableCounters();
const faults::Plan& CurrentPlan();
// True when the planned open failure falls on this OpenFile call; counts the call down otherwise.
bool TakeOpenFailure();
// The same for the planned running out of memory of an OpenFile call.
bool TakeOpenMemoryFailure();
// A call that may not let an exception out ran out of memory (win16::TakeMemoryFailure says it).
void NoteMemoryFailure();

// A file of a memory drive as a path finds it: the descriptor that holds its bytes (kept by the
// drive: an open takes a duplicate of it), or the DOS error of the path.
struct MemoryLookup {
  int descriptor = -1;
  WORD error = 0;
};
// nullopt when dosPath is on no memory drive.
std::optional<MemoryLookup> FindMemoryFile(std::string_view dosPath);
void DropMemoryDrive(char drive);
void DropMemoryDrives();

}  // namespace win16::detail
