// The info query entry, and the file type test that it shares with the frame fetch.
#pragma once

#include <cstdint>
#include <optional>

#include "host/records.h"
#include "host/services.h"

namespace kerva {

// Ordinal 7. Checks the file's header, builds the image record, counts the frames of a sequence.
std::uint16_t XGETINFO(std::uint16_t fileRef, host::ImportInfo* info);

// The flags of a type code in the host's file type table (the first matching entry), 0 when it
// holds none; nothing when the host gives no globals, which fails the calling entry with 3.
[[nodiscard]] std::optional<std::uint16_t> FindFileTypeFlags(std::uint32_t typeCode);
// The same, with 0 when the host gives no globals.
[[nodiscard]] std::uint16_t LookupFileTypeFlags(std::uint32_t typeCode);
[[nodiscard]] inline bool IsSequenceType(std::uint16_t flags) { return (flags & host::kSequenceFlag) != 0; }

}  // namespace kerva
