// The walk over run-length packets shared by the avx2 and avx512vbmi sets. Each set gives it a
// decoder compiled for its own processor; the walk is made part of that set's kernel.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "render/rows.h"
#include "tga/packet.h"

// Code shared by the sets, made part of each set's kernel and so compiled for its processor.
#define KERVA_INLINE __attribute__((always_inline)) inline
#define KERVA_INLINE_LAMBDA __attribute__((always_inline))

namespace kerva::packet_walk {

inline constexpr std::int32_t kPixelBytes = kStripPixelBytes;
inline constexpr std::int32_t kPacketMax = tga::kPacketMaxPixels;

// max(value, 0) by a conditional move: left to itself the compiler makes it a branch.
inline std::int64_t NotBelowZero(std::int64_t value) {
  const std::int64_t zero = 0;
  asm("testq %0, %0\n\tcmovsq %1, %0" : "+r"(value) : "r"(zero) : "cc");
  return value;
}

// How far a true-colour packet decoder's whole-register steps reach: kSteps steps of kStep pixels
// are taken whatever the packet's length, each loading kRegister bytes of file pixels and storing
// kRegister bytes of colour from its first pixel on.
template <std::int32_t kRegister, std::int32_t kFileBytes, std::int32_t kWholeSteps>
struct RegisterSteps {
  static constexpr std::int32_t kWindow = 0;
  static constexpr std::int32_t kBytes = kFileBytes;
  static constexpr std::int32_t kStep = kRegister / kFileBytes;
  static constexpr std::int32_t kStepBytes = kPixelBytes * kStep;
  static constexpr std::int32_t kSteps = kWholeSteps;
  static constexpr std::int32_t kReach = (kStepBytes * (kSteps - 1) + kRegister) / kPixelBytes + 1;
  static constexpr std::int32_t kRunOn = kStep + (kRegister - kStepBytes) / kPixelBytes + 1;
  static constexpr std::int32_t kReadOn = kRegister;
};

// Whole run-length packets of kBytes-byte pixels from the start of a row, each lying within the n
// pixels and the sourceBytes of data; the first that does not is left to the caller. Away from the
// row's end and the data's end a packet goes to decode.Whole, whose stores may reach kReach
// positions from the packet's start and kRunOn past its end, over positions later packets write,
// and whose loads may read kReadOn bytes past the packet; elsewhere to decode.Cut, which stores and
// reads the packet's bytes only. The packet's kind stays a value, never a branch: run and raw
// packets in turn would make the processor guess wrong at every other packet. With a kWindow, the
// packets' sizes are worked out a window of data at a time, ahead of the walk, by decode.Sizes.
template <std::int32_t kBytes, class Decode>
KERVA_INLINE std::int32_t WalkPackets(const std::uint8_t* source, std::int32_t sourceBytes, std::int32_t n,
                                      std::int32_t& taken, Decode& decode) {
  constexpr std::int32_t kMostBytes = tga::kPacketHeaderBytes + kBytes * kPacketMax + Decode::kReadOn;
  const std::uint8_t* at = source;
  const std::uint8_t* const end = source + sourceBytes;
  std::int32_t done = 0;
  // One packet of the given size at at: false when it is left to the caller.
  const auto packet = [&](std::ptrdiff_t bytes) KERVA_INLINE_LAMBDA {
    const std::uint32_t header = *at;
    const auto k = static_cast<std::int32_t>(header & tga::kPacketCountMask) + 1;
    if (k > n - done || bytes > end - at) return false;
    const std::uint32_t run = header >> 7;
    if (n - done - k >= Decode::kRunOn && n - done >= Decode::kReach && end - at >= kMostBytes) {
      decode.Whole(at + tga::kPacketHeaderBytes, done, k, run);
    } else {
      decode.Cut(at + tga::kPacketHeaderBytes, done, k, run);
    }
    done += k;
    at += bytes;
    decode.Done(done);
    return true;
  };
  if constexpr (Decode::kWindow > 0) {
    alignas(64) std::uint16_t sizes[Decode::kWindow];
    bool more = true;
    while (more && end - at > tga::kPacketHeaderBytes) {
      Decode::Sizes(at, end - at, sizes);
      const std::uint8_t* const window = at;
      const std::ptrdiff_t last = std::min<std::ptrdiff_t>(Decode::kWindow, end - at - tga::kPacketHeaderBytes);
      // The walk's chain from header to header is the offset in the window: one load and one add.
      for (std::ptrdiff_t offset = 0; offset < last;) {
        const std::ptrdiff_t bytes = sizes[offset];
        at = window + offset;
        if (!packet(bytes)) {
          more = false;
          break;
        }
        offset += bytes;
      }
    }
  } else {
    while (end - at > tga::kPacketHeaderBytes) {
      std::int64_t header = static_cast<std::int8_t>(*at);
      asm("" : "+r"(header));
      if (!packet(tga::kPacketHeaderBytes + kBytes + kBytes * NotBelowZero(header))) break;
    }
  }
  decode.Finish(done);
  taken = static_cast<std::int32_t>(at - source);
  return done;
}

}  // namespace kerva::packet_walk
