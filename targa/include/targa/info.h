// The info query's work, and the file type test that it shares with the frame fetch.
#pragma once

#include <cstdint>
#include <optional>

#include "host/records.h"
#include "host/services.h"

namespace kerva {

// What XGETINFO answers, by the interface's values.
enum class InfoResult : std::uint8_t {
  kImported = 0,     // also a file imported before: info is then only reset
  kNotReadable = 1,  // a header cut short, or a picture wider or taller than 2048
  kUnknownType = 2,  // an image type the plug-in does not read
  // No answer record, no file record, a file that cannot be opened, no memory for the image
  // record, or the host giving no globals.
  kNotImported = 3,
};

// Checks the file's header, builds the image record, counts the frames of a sequence. info is reset
// first (empty bounds, no video).
[[nodiscard]] InfoResult ImportFile(std::uint16_t fileRef, host::ImportInfo& info);

// The flags of a type code in the host's file type table (the first matching entry), 0 when it
// holds none; nothing when the host gives no globals.
[[nodiscard]] std::optional<std::uint16_t> FindFileTypeFlags(std::uint32_t typeCode);
// The same, with 0 when the host gives no globals.
[[nodiscard]] std::uint16_t LookupFileTypeFlags(std::uint32_t typeCode);
[[nodiscard]] inline bool IsSequenceType(std::uint16_t flags) { return (flags & host::kSequenceFlag) != 0; }

}  // namespace kerva
