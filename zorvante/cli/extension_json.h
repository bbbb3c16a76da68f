// The TGA 2.0 extension area as JSON: one form for info --json and the viewer's page.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>

#include "zorvante/targa_file.h"

namespace zorvante::cli {

// The date and time of an extension area's stamp (month, day, year, hour, minute, second) as
// "YYYY-MM-DD hh:mm:ss".
[[nodiscard]] std::string StampText(const std::array<std::uint16_t, 6>& stamp);

// The extension area of a file: its offset and size, every field it holds (the stamp as its text,
// aspect ratio and gamma as pairs) and the attributes type with its name; null when the file has
// none.
[[nodiscard]] nlohmann::ordered_json ExtensionJson(const TargaFileInfo& file);

}  // namespace zorvante::cli
