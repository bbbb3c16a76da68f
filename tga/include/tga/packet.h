// Run-length packets. A packet header's bit 7 set is a run packet (one pixel repeated), clear a raw
// packet (that many pixels follow); either way the low 7 bits are the pixel count less one, so a
// packet holds 1 to 128 pixels.
#pragma once

#include <cstdint>

namespace tga {

inline constexpr std::uint8_t kPacketRunBit = 0x80;
inline constexpr std::uint8_t kPacketCountMask = 0x7F;
inline constexpr std::int32_t kPacketHeaderBytes = 1;
inline constexpr std::int32_t kPacketMaxPixels = kPacketCountMask + 1;

[[nodiscard]] constexpr bool IsRunPacket(std::uint8_t header) { return (header & kPacketRunBit) != 0; }
[[nodiscard]] constexpr std::int32_t PacketPixels(std::uint8_t header) { return (header & kPacketCountMask) + 1; }
// The header of a packet of n pixels, 1 to 128.
[[nodiscard]] constexpr std::uint8_t PacketHeader(bool run, std::int32_t n) {
  return static_cast<std::uint8_t>((run ? kPacketRunBit : 0) | ((n - 1) & kPacketCountMask));
}

}  // namespace tga
