// What the host finds wrong with a picture that the plug-in draws without a failure: pixel data
// that ends before the picture does (the plug-in reads what there is and leaves the rest black), or
// a pixel depth of which the plug-in draws nothing (the whole picture black). The host reads the
// file itself to find it: the plug-in's interface has no answer for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zorvante/targa_file.h"

namespace zorvante {

enum class DamageKind : std::uint8_t {
  kDataEnds,      // the file ends inside the pixel data (or before it)
  kNothingDrawn,  // no converter reads this type and depth
};

struct Damage {
  DamageKind kind = DamageKind::kDataEnds;
  std::uint32_t row = 0;     // kDataEnds: the row, from 1 in the file's order, in which the data ends
  std::uint32_t rows = 0;    // the picture's rows
  std::uint64_t pixels = 0;  // kDataEnds: the pixels the data holds, of width x height
  bool topFirst = false;     // the file stores its top row first
  std::uint8_t imageType = 0;
  std::uint8_t pixelDepth = 0;
};

// "data ends", "nothing drawn", as scripts read it.
[[nodiscard]] const char* DamageKey(DamageKind kind);
// For a person: "its pixel data ends in row 212 of 480 from the bottom: the rest of the picture is
// black".
[[nodiscard]] std::string DamageText(const Damage& damage);

// The damage of a picture whose header and size info gives, its bytes read through read; nullopt
// when the plug-in draws all of it. A run-length picture's packets are walked without decoding
// them, no further than its last pixel.
[[nodiscard]] std::optional<Damage> FindDamage(const TargaFileInfo& info, const ReadAt& read);
// The same for a file; nullopt too when it cannot be read as a Targa file.
[[nodiscard]] std::optional<Damage> ReadDamage(const std::filesystem::path& path);

}  // namespace zorvante
