// Memory below 4 GB for the master pointer table, so that every handle fits a 32-bit field.
#pragma once

#include <cstddef>

namespace zorvante {

// Zero-filled, read-write pages that end below 4 GB; null when none can be had.
void* MapLowTable(std::size_t bytes);
void UnmapLowTable(void* table, std::size_t bytes);

// The whole pages inside bytes at block go back to the system and read as zeros until written
// again (the bytes of the partial pages at either end are left as they are).
void GiveBackPages(void* block, std::size_t bytes);

}  // namespace zorvante
