#include "render/fetch.h"

#include "host/services.h"

namespace kerva {

std::uint16_t XGETVIDEO(std::int32_t, std::uint16_t, std::uint16_t, host::RECT*, std::uint16_t, std::uint16_t,
                        std::uint16_t) {
  return host::kResultBadFile;
}

}  // namespace kerva
