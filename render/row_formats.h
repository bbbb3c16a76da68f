// File pixel formats and the row writer shared by the converters and the decoders. Each format
// turns one file pixel into a strip pixel; the writer walks a destination row in either direction.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "render/rows.h"
#include "targa/targa_records.h"

namespace kerva::rows {

struct StripPixel {
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
  std::uint8_t alpha;
};

inline constexpr StripPixel kBlack{0, 0, 0, 0};
inline constexpr std::uint8_t kByteMask = 0xFF;

// A 5-bit field v becomes v x 8. The word x RRRRR GGGGG BBBBB is split over its two bytes: the low
// byte holds blue and the low 3 bits of green, the high byte the top 2 bits of green and red. Each
// table gives its byte's share of blue | green << 8 | red << 16; the shares do not overlap.
inline constexpr std::uint32_t kFiveBitScale = 8;
inline constexpr std::array<std::uint32_t, 256> kLowByte16 = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b) table[b] = (b & 0x1F) * kFiveBitScale | ((b >> 5) * kFiveBitScale) << 8;
  return table;
}();
inline constexpr std::array<std::uint32_t, 256> kHighByte16 = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b) table[b] = ((b & 0x03) << 3) * kFiveBitScale << 8 | ((b >> 2) & 0x1F) * kFiveBitScale << 16;
  return table;
}();

inline StripPixel FromPalette(const PaletteEntry& entry) { return {entry.blue, entry.green, entry.red, 0}; }

struct Mapped8 {
  static constexpr std::int32_t kBytes = 1;
  static constexpr bool kAlpha = false;
  const PaletteEntry* palette;
  std::uint8_t first;  // mapFirst modulo 256

  StripPixel Load(const std::uint8_t* file) const {
    return FromPalette(palette[static_cast<std::uint8_t>(file[0] - first)]);
  }
};

struct Mapped16 {
  static constexpr std::int32_t kBytes = 2;
  static constexpr bool kAlpha = false;
  const PaletteEntry* palette;
  std::int32_t first;

  StripPixel Load(const std::uint8_t* file) const {
    const std::int32_t index = (file[0] | file[1] << 8) - first;
    if (index < 0 || index >= kPaletteEntries) return kBlack;
    return FromPalette(palette[index]);
  }
};

struct True16 {
  static constexpr std::int32_t kBytes = 2;
  static constexpr bool kAlpha = false;

  StripPixel Load(const std::uint8_t* file) const {
    const std::uint32_t bgr = kLowByte16[file[0]] | kHighByte16[file[1]];
    return {static_cast<std::uint8_t>(bgr & kByteMask), static_cast<std::uint8_t>(bgr >> 8 & kByteMask),
            static_cast<std::uint8_t>(bgr >> 16 & kByteMask), 0};
  }
};

struct True24 {
  static constexpr std::int32_t kBytes = 3;
  static constexpr bool kAlpha = false;

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[1], file[2], 0}; }
};

struct True32 {
  static constexpr std::int32_t kBytes = 4;
  static constexpr bool kAlpha = true;

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[1], file[2], file[3]}; }
};

struct Grey8 {
  static constexpr std::int32_t kBytes = 1;
  static constexpr bool kAlpha = false;

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[0], file[0], 0}; }
};

struct Grey16 {
  static constexpr std::int32_t kBytes = 2;
  static constexpr bool kAlpha = true;

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[0], file[0], file[1]}; }
};

// Writes strip pixels at a position that moves by one pixel a step, up for a left-to-right row and
// down for a right-to-left one. The position may step one past either end, but only positions of
// the row are ever written.
template <class Format, bool kReverse>
class RowWriter {
 public:
  RowWriter(std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t start)
      : pixelRow_(pixelRow), alphaRow_(alphaRow), position_(start) {}

  // n converted file pixels from file, in file order.
  void Raw(const Format& format, const std::uint8_t* file, std::int32_t n) {
    if (n <= 0) return;
    if constexpr (!kReverse && std::is_same_v<Format, True24>) {
      std::memcpy(pixelRow_ + kStripPixelBytes * position_, file, static_cast<std::size_t>(kStripPixelBytes * n));
      position_ += n;
    } else if constexpr (!kReverse && std::is_same_v<Format, True32>) {
      Copy32Split(file, pixelRow_ + kStripPixelBytes * position_, alphaRow_ + position_, True32::kBytes * n);
      position_ += n;
    } else {
      for (std::int32_t i = 0; i < n; ++i, file += Format::kBytes) Put(format.Load(file));
    }
  }

  // One pixel n times.
  void Run(StripPixel pixel, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) Put(pixel);
  }

  // The next n positions black.
  void Black(std::int32_t n) {
    if (n <= 0) return;
    const std::int32_t first = kReverse ? position_ - n + 1 : position_;
    FillBlack(pixelRow_, Format::kAlpha ? alphaRow_ : nullptr, first, n);
    position_ += kReverse ? -n : n;
  }

 private:
  void Put(StripPixel pixel) {
    std::uint8_t* out = pixelRow_ + kStripPixelBytes * position_;
    out[0] = pixel.blue;
    out[1] = pixel.green;
    out[2] = pixel.red;
    if constexpr (Format::kAlpha) alphaRow_[position_] = pixel.alpha;
    position_ += kReverse ? -1 : 1;
  }

  std::uint8_t* pixelRow_;
  std::uint8_t* alphaRow_;
  std::int32_t position_;
};

inline bool RightToLeft(std::uint16_t descriptor) { return (descriptor & kDescriptorRightToLeft) != 0; }

// A whole row of n file pixels.
template <class Format>
void ConvertRow(const Format& format, const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                std::int32_t n, std::uint16_t descriptor) {
  if (n <= 0) return;
  if (RightToLeft(descriptor)) {
    RowWriter<Format, true>(pixelRow, alphaRow, n - 1).Raw(format, source, n);
  } else {
    RowWriter<Format, false>(pixelRow, alphaRow, 0).Raw(format, source, n);
  }
}

}  // namespace kerva::rows
