// The colour-map index of one pixel of a colour-mapped file (types 1 and 9), for the viewer's pixel
// readout: the plug-in draws colours, and the index is read from the file's own bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "tga/header.h"

namespace zorvante::view {

// The index stored for the pixel in file column and file row (in the file's own order: row 0 is
// the first row stored); nothing when the file is not colour-mapped, its indices are not 8 or 16
// bits, or its data ends before the pixel.
[[nodiscard]] std::optional<std::uint16_t> ColourIndexIn(std::span<const std::uint8_t> file, int column, int row);
// The bytes of a regular file (opened without blocking) of at most maxBytes; nothing otherwise.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::filesystem::path& path,
                                                                     std::uint64_t maxBytes);

}  // namespace zorvante::view
