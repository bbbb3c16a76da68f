// The declaration resources through which the module announces the file types it imports.
#pragma once

#include <cstdint>
#include <span>

#include "win16/module.h"

namespace kerva {

inline constexpr std::uint16_t kResourceId = 1000;
inline constexpr std::uint16_t kResourceFlags =
    win16::kResourceMoveable | win16::kResourcePure | win16::kResourceDiscardable;

// "TYPE", "XREF" and "XRFF", each id kResourceId.
std::span<const win16::ResourceEntry> ResourceTable();

}  // namespace kerva
