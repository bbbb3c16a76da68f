/*
 * Expands run-length Targa rows into strip pixels, one row a call. Each public function wraps its
 * pixel format and goes through Decode, which picks the direction, to DecodeRow, which walks the
 * packets. A packet may cross the end of a row, so the RleCarry holds what is left of it: rows
 * have to be decoded in file order with the same carry, each starting at the byte that the
 * previous call's return value leads to.
 */
#include <algorithm>
#include <cstring>

#include "row_formats.h"
#include "render/rows.h"
#include "render/kernels.h"
#include "tga/packet.h"

namespace kerva {
namespace {

// Gives the source bytes used, headers included. With 3-byte pixels and rows of 4, a raw packet of
// 10 takes 1 + 12 bytes and leaves 6 pending; the next row starts on pixel data without a header,
// takes 12 bytes and leaves 2.
template <class Format, bool kReverse>
std::int32_t DecodeRow(const Format& format, const std::uint8_t* source, std::int32_t sourceBytes,
                       std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count, RleCarry& carry) {
  constexpr std::int32_t bpp = Format::kBytes;
  rows::RowWriter<Format, kReverse> out(pixelRow, alphaRow, kReverse ? count - 1 : 0, kReverse ? 0 : count);
  const std::int32_t held = std::max(sourceBytes, 0);
  std::int32_t left = count;
  std::int32_t taken = 0;

  if (carry.pending > 0) {
    std::int32_t n = std::min(carry.pending, left);
    if (carry.run) {
      // A carried run costs no source bytes: its pixel was saved in carry, so taken stays 0.
      out.RunOf(format, carry.pixel, n);
    } else {
      n = std::min(n, held / bpp);
      out.Raw(format, source, n);
      taken = n * bpp;
    }
    carry.pending -= n;
    left -= n;
    if (carry.pending > 0 && left > 0) {  // the data ended inside the carried raw pixels
      out.Black(left);
      return taken;
    }
  }

  if constexpr (std::is_same_v<Format, rows::Mapped8> && !kReverse) {
    const RowKernels& kernels = RowKernelsInUse();
    PaletteTables ownTables;
    const PaletteTables* tables = format.tables;
    if (tables == nullptr) {
      kernels.makePaletteTables(format.palette, ownTables);
      tables = &ownTables;
    }
    std::int32_t used = 0;
    // The kernel gets no carry, so a packet that crosses the row's end has to be left to the loop
    // below, and used has to end on a packet boundary because the loop reads a header there.
    const std::int32_t done = kernels.decodeRleMapped8(source + taken, held - taken,
                                                       pixelRow + kStripPixelBytes * (count - left), left, *tables,
                                                       format.first, used);
    out.Skip(done);
    left -= done;
    taken += used;
  }

  while (left > 0 && taken < held) {
    const std::uint8_t header = source[taken];
    const std::int32_t k = tga::PacketPixels(header);
    const std::uint8_t* pixels = source + taken + tga::kPacketHeaderBytes;
    const std::int32_t pixelBytesHeld = held - taken - tga::kPacketHeaderBytes;
    if (tga::IsRunPacket(header)) {
      // A run whose pixel is cut short is not counted in taken, and the rest of the row turns
      // black.
      if (pixelBytesHeld < bpp) break;
      const std::int32_t n = std::min(k, left);
      out.RunOf(format, pixels, n);
      taken += tga::kPacketHeaderBytes + bpp;
      left -= n;
      if (k > n) {
        carry.pending = k - n;
        carry.run = true;
        // Saved because the next call's source starts past these bytes.
        std::memcpy(carry.pixel, pixels, bpp);
      }
    } else {
      // Whole pixels only; 0 means that not even one arrived, since k and left are at least 1
      // here.
      const std::int32_t n = std::min({k, left, pixelBytesHeld / bpp});
      if (n == 0) break;
      out.RawAhead(format, pixels, n, pixelBytesHeld);
      taken += tga::kPacketHeaderBytes + n * bpp;
      left -= n;
      // Either the row is full or the data ran out; pending keeps the remainder in both cases.
      if (k > n) {
        carry.pending = k - n;
        carry.run = false;
        if (left > 0) break;  // the data ended inside this packet
      }
    }
  }
  out.Black(left);
  return taken;
}

template <class Format>
std::int32_t Decode(const Format& format, const std::uint8_t* source, std::int32_t sourceBytes,
                    std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count, std::uint16_t descriptor,
                    RleCarry& carry) {
  if (count <= 0) return 0;
  // The direction becomes a template argument, so it is tested once a row and not per pixel.
  if (rows::RightToLeft(descriptor))
    return DecodeRow<Format, true>(format, source, sourceBytes, pixelRow, alphaRow, count, carry);
  return DecodeRow<Format, false>(format, source, sourceBytes, pixelRow, alphaRow, count, carry);
}

}  // namespace

std::int32_t DecodeRleMapped8(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                              std::int32_t count, const PaletteEntry* palette, std::uint16_t mapFirst,
                              std::uint16_t descriptor, RleCarry& carry, const PaletteTables* tables) {
  // Only the low byte of mapFirst counts for 8-bit indices: 0x0110 becomes 0x10.
  const rows::Mapped8 format{palette, static_cast<std::uint8_t>(mapFirst & rows::kByteMask), tables};
  return Decode(format, source, sourceBytes, pixelRow, nullptr, count, descriptor, carry);
}

std::int32_t DecodeRleMapped16(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                               std::int32_t count, const PaletteEntry* palette, std::uint16_t mapFirst,
                               std::uint16_t descriptor, RleCarry& carry) {
  const rows::Mapped16 format{palette, mapFirst};
  return Decode(format, source, sourceBytes, pixelRow, nullptr, count, descriptor, carry);
}

// No alpha row is passed on, so this format leaves the alpha plane as it was.
std::int32_t DecodeRle16(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                         std::int32_t count, std::uint16_t descriptor, RleCarry& carry) {
  return Decode(rows::True16{}, source, sourceBytes, pixelRow, nullptr, count, descriptor, carry);
}

std::int32_t DecodeRle24(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                         std::int32_t count, std::uint16_t descriptor, RleCarry& carry) {
  return Decode(rows::True24{}, source, sourceBytes, pixelRow, nullptr, count, descriptor, carry);
}

std::int32_t DecodeRle32(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                         std::uint8_t* alphaRow, std::int32_t count, std::uint16_t descriptor, RleCarry& carry) {
  return Decode(rows::True32{}, source, sourceBytes, pixelRow, alphaRow, count, descriptor, carry);
}

std::int32_t DecodeRleGray8(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                            std::int32_t count, std::uint16_t descriptor, RleCarry& carry) {
  return Decode(rows::Grey8{}, source, sourceBytes, pixelRow, nullptr, count, descriptor, carry);
}

std::int32_t DecodeRleGray16(const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
                             std::uint8_t* alphaRow, std::int32_t count, std::uint16_t descriptor, RleCarry& carry) {
  return Decode(rows::Grey16{}, source, sourceBytes, pixelRow, alphaRow, count, descriptor, carry);
}

}  // namespace kerva
