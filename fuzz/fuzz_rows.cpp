// Fuzz target: the input picks an image type, pixel depth, descriptor and width, and holds the
// file data of up to four rows for the row dispatch.
#include <cstdio>
#include <cstdlib>

#include "rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto violation = kerva_fuzz::CheckRows({data, size})) {
    std::fprintf(stderr, "fuzz_rows: %s\n", violation->c_str());
    std::abort();
  }
  return 0;
}
