// The module's start-up, its exit procedure and the entries that answer with a constant.
#pragma once

#include <cstdint>

namespace kerva {

// The data segment selector that names the caller's own data segment.
inline constexpr std::uint16_t kOwnDataSegment = 0xFFFF;

// Runs once when the library is loaded, after its local heap is set up: unlocks the library's
// data segment when it has a heap, and answers 1.
std::int16_t LibMain(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize,
                     const char* commandLine);

// The library start-up: sets up the local heap (0 fails the load), then calls LibMain.
std::uint16_t LibraryStartup(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize,
                             const char* commandLine);

// Ordinal 1, the exit procedure; the exit kind is not read.
std::int16_t WEP(std::int16_t exitKind);

// The plug-in has no settings and no audio: these touch nothing and answer with a constant.
inline constexpr std::int16_t kWepDone = 1;
inline constexpr std::int16_t kLibMainDone = 1;
inline constexpr std::uint16_t kNoAudio = 1;

std::uint16_t XGETFILEPREF(std::uint16_t, std::uint16_t, std::uint16_t);                             // 2
std::uint16_t XSETFILEPREF(std::uint16_t, std::uint16_t, std::uint16_t);                             // 3
std::uint16_t XOPEN(std::uint16_t);                                                                  // 4
std::uint16_t XQUIET(std::uint16_t);                                                                 // 5
std::uint16_t XCLOSE(std::uint16_t);                                                                 // 6
std::uint16_t XGETAUDIO(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t);  // 9

}  // namespace kerva
