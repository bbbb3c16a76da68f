// The contract between the module-table tests and their test module files: the in-process module
// the tests register, the exports of the module files and their resources.
#pragma once

#include <array>
#include <cstdint>

#include "win16/win16.h"

namespace testmod {

inline constexpr const char* kHostModule = "TestHost";

inline constexpr std::uint16_t kHostTwice = 1;
inline constexpr std::uint16_t kHostStartup = 2;
inline constexpr std::uint16_t kHostNoteWep = 3;
using HostTwiceProc = std::int16_t(std::int16_t value);
using HostStartupProc = std::uint16_t(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize);
using HostNoteWepProc = std::int16_t(std::int16_t exitKind);

inline constexpr std::uint16_t kWep = 1;
inline constexpr std::uint16_t kQuadruple = 2;  // the host's HostTwice, twice
inline constexpr std::uint16_t kReadFirst = 3;  // first byte of an open DOS handle, or -1
using WepProc = std::int16_t(std::int16_t exitKind);
using QuadrupleProc = std::int16_t(std::int16_t value);
using ReadFirstProc = std::int16_t(win16::HFILE file);

inline constexpr std::uint16_t kHeapSize = 1024;
inline constexpr std::uint16_t kResourceId = 1000;
inline constexpr std::uint16_t kOtherResourceId = 7;
inline constexpr std::uint16_t kResourceFlags = 0x1030;
inline constexpr std::array<std::uint8_t, 4> kTypeBytes = {0x00, 0x00, 0x57, 0x41};
inline constexpr std::array<std::uint8_t, 6> kXrefBytes = {0x01, 0x00, 0x20, 0x41, 0x47, 0x54};
inline constexpr std::array<std::uint8_t, 2> kOtherTypeBytes = {0xAB, 0xCD};

}  // namespace testmod
