/*
 * Passes the info query on to ImportFile, answering kNotImported itself when info is null.
 */
#include "plugin/get_info.h"

#include "targa/info.h"

namespace kerva {

std::uint16_t XGETINFO(std::uint16_t fileRef, host::ImportInfo* info) {
  if (info == nullptr) return static_cast<std::uint16_t>(InfoResult::kNotImported);
  return static_cast<std::uint16_t>(ImportFile(fileRef, *info));
}

}  // namespace kerva
