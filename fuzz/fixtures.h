// The fixture set: small Targa files of every image type, pixel depth, colour-map entry size,
// pixel and row order and run-length packet option, with and without image ID and footer, at sizes
// below, at and across the 16-row band, and cut short. Seeds for the fuzz targets and the files
// that the fault injection runs over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kerva_fuzz {

struct Fixture {
  std::string name;  // a file name: letters, digits, '-' and '.'
  std::vector<std::uint8_t> bytes;
};

[[nodiscard]] std::vector<Fixture> FixtureSet();

}  // namespace kerva_fuzz
