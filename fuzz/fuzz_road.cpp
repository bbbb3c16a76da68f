// Fuzz target: the input is one Targa file, driven through XGETINFO and XGETVIDEO in the host.
#include <cstdio>
#include <cstdlib>

#include "road.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto violation = kerva_fuzz::CheckRoad({data, size})) {
    std::fprintf(stderr, "fuzz_road: %s\n", violation->c_str());
    std::abort();
  }
  return 0;
}
