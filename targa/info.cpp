#include "targa/info.h"

namespace kerva {

std::uint16_t XGETINFO(std::uint16_t, host::ImportInfo*) { return host::kResultBadFile; }
std::uint16_t LookupFileTypeFlags(std::uint32_t) { return 0; }

}  // namespace kerva
