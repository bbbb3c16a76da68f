// The info query entry.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace kerva {

// Ordinal 7. Checks the file's header, builds the image record, counts the frames of a sequence;
// the answer is an InfoResult.
std::uint16_t XGETINFO(std::uint16_t fileRef, host::ImportInfo* info);

}  // namespace kerva
