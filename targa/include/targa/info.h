// The info query entry.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/services.h"

namespace kerva {

// Ordinal 7. Checks the file's header, builds the image record, counts the frames of a sequence.
std::uint16_t XGETINFO(std::uint16_t fileRef, host::ImportInfo* info);

// The flags of a type code in the host's file type table, 0 when it holds none.
std::uint16_t LookupFileTypeFlags(std::uint32_t typeCode);

}  // namespace kerva
