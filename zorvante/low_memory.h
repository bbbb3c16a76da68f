// Memory below 4 GB for the master pointer table, so that every handle fits a 32-bit field.
#pragma once

#include <cstddef>

namespace zorvante {

// Zero-filled, read-write pages that end below 4 GB; null when none can be had.
void* MapLowTable(std::size_t bytes);
void UnmapLowTable(void* table, std::size_t bytes);

}  // namespace zorvante
