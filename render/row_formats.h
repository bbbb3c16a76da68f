// File pixel formats, the row writer, and the two row templates named in the dispatch table:
// StoredRows (uncompressed rows) and PacketRows (run-length rows). Each format turns one file pixel
// into a strip pixel and is built from the row's arguments by Of(); the writer walks a destination
// row in either direction.
//
// A format may also offer faster forms, which the templates use where they fit:
//   CopyRow(file, pixelRow, alphaRow, n)        n pixels of a left-to-right row as one block move;
//   kStripBytes                                 its file bytes are strip pixels already;
//   StoredPrefix(format, file, pixelRow, n)     a row kernel for the start of a left-to-right
//                                               stored row, giving the pixels it did;
//   PacketPrefix(format, file, bytes, pixelRow, alphaRow, n, taken)   the same for packet rows.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "render/kernels.h"
#include "render/rows.h"
#include "targa/targa_records.h"
#include "tga/format.h"
#include "tga/packet.h"

namespace kerva::rows {

struct StripPixel {
  std::uint8_t blue;
  std::uint8_t green;
  std::uint8_t red;
  std::uint8_t alpha;
};

inline constexpr StripPixel kBlack{0, 0, 0, 0};
inline constexpr std::uint8_t kByteMask = 0xFF;

// A 5-bit field widens as tga::WidenFiveBits does. The word x RRRRR GGGGG BBBBB is split over its two bytes: the low
// byte holds blue and the low 3 bits of green, the high byte the top 2 bits of green and red. Each
// table gives its byte's share of blue | green << 8 | red << 16; the shares do not overlap.
inline constexpr std::array<std::uint32_t, 256> kLowByte16 = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b)
    table[b] = tga::WidenFiveBits(b) | std::uint32_t{tga::WidenFiveBits(b >> 5)} << 8;
  return table;
}();
inline constexpr std::array<std::uint32_t, 256> kHighByte16 = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t b = 0; b < 256; ++b)
    table[b] = std::uint32_t{tga::WidenFiveBits((b & 0x03) << 3)} << 8 | std::uint32_t{tga::WidenFiveBits(b >> 2)}
                                                                             << 16;
  return table;
}();

inline StripPixel FromPalette(const PaletteEntry& entry) { return {entry.blue, entry.green, entry.red, 0}; }

// A strip pixel as blue | green << 8 | red << 16: the value stored as 4 bytes, of which the fourth
// is overwritten by the next pixel. The top byte may hold anything.
using Packed = std::uint32_t;
static_assert(std::endian::native == std::endian::little, "packed pixels are stored as their low bytes first");
inline Packed Pack(StripPixel pixel) { return pixel.blue | pixel.green << 8 | pixel.red << 16; }
inline constexpr Packed kGreyScale = 0x010101;

struct Mapped8 {
  static constexpr tga::PixelLayout kLayout = tga::PixelLayout::kIndex8;
  static constexpr std::int32_t kBytes = tga::LayoutBytes(kLayout);
  static constexpr bool kAlpha = tga::LayoutAlphaBits(kLayout) != 0;
  const PaletteEntry* palette;
  std::uint8_t first;           // mapFirst modulo 256
  const PaletteTables* tables;  // for the kernels; null: built for the row

  static Mapped8 Of(const RowArgs& row) {
    return {row.palette, static_cast<std::uint8_t>(row.mapFirst & kByteMask), row.paletteTables};
  }
  static std::int32_t StoredPrefix(const Mapped8& format, const std::uint8_t* file, std::uint8_t* pixelRow,
                                   std::int32_t n) {
    const RowKernels& kernels = RowKernelsInUse();
    PaletteTables ownTables;
    return kernels.convertMapped8(file, pixelRow, n, format.TablesFor(kernels, ownTables), format.first);
  }
  static std::int32_t PacketPrefix(const Mapped8& format, const std::uint8_t* file, std::int32_t fileBytes,
                                   std::uint8_t* pixelRow, std::uint8_t*, std::int32_t n, std::int32_t& taken) {
    const RowKernels& kernels = RowKernelsInUse();
    PaletteTables ownTables;
    return kernels.decodeRleMapped8(file, fileBytes, pixelRow, n, format.TablesFor(kernels, ownTables), format.first,
                                    taken);
  }
  // The picture's tables, or the row's own, made in own.
  const PaletteTables& TablesFor(const RowKernels& kernels, PaletteTables& own) const {
    if (tables != nullptr) return *tables;
    kernels.makePaletteTables(palette, own);
    return own;
  }

  StripPixel Load(const std::uint8_t* file) const {
    return FromPalette(palette[static_cast<std::uint8_t>(file[0] - first)]);
  }
  Packed LoadPacked(const std::uint8_t* file) const {
    Packed entry;
    std::memcpy(&entry, &palette[static_cast<std::uint8_t>(file[0] - first)], sizeof entry);
    return entry;
  }
};

struct Mapped16 {
  static constexpr tga::PixelLayout kLayout = tga::PixelLayout::kIndex16;
  static constexpr std::int32_t kBytes = tga::LayoutBytes(kLayout);
  static constexpr bool kAlpha = tga::LayoutAlphaBits(kLayout) != 0;
  const PaletteEntry* palette;
  std::int32_t first;

  static Mapped16 Of(const RowArgs& row) { return {row.palette, row.mapFirst}; }
  StripPixel Load(const std::uint8_t* file) const {
    const std::int32_t index = (file[0] | file[1] << 8) - first;
    if (index < 0 || index >= kPaletteEntries) return kBlack;
    return FromPalette(palette[index]);
  }
  Packed LoadPacked(const std::uint8_t* file) const { return Pack(Load(file)); }
};

struct True16 {
  static constexpr tga::PixelLayout kLayout = tga::PixelLayout::kWord555;
  static constexpr std::int32_t kBytes = tga::LayoutBytes(kLayout);
  static constexpr bool kAlpha = tga::LayoutAlphaBits(kLayout) != 0;
  static True16 Of(const RowArgs&) { return {}; }

  StripPixel Load(const std::uint8_t* file) const {
    const std::uint32_t bgr = kLowByte16[file[0]] | kHighByte16[file[1]];
    return {static_cast<std::uint8_t>(bgr & kByteMask), static_cast<std::uint8_t>(bgr >> 8 & kByteMask),
            static_cast<std::uint8_t>(bgr >> 16 & kByteMask), 0};
  }
  Packed LoadPacked(const std::uint8_t* file) const { return kLowByte16[file[0]] | kHighByte16[file[1]]; }
  static std::int32_t StoredPrefix(const True16&, const std::uint8_t* file, std::uint8_t* pixelRow, std::int32_t n) {
    return RowKernelsInUse().widen16(file, pixelRow, n);
  }
  static std::int32_t PacketPrefix(const True16&, const std::uint8_t* file, std::int32_t fileBytes,
                                   std::uint8_t* pixelRow, std::uint8_t*, std::int32_t n, std::int32_t& taken) {
    return RowKernelsInUse().decodeRle16(file, fileBytes, pixelRow, n, taken);
  }
};

struct True24 {
  static constexpr tga::PixelLayout kLayout = tga::PixelLayout::kBgr24;
  static constexpr std::int32_t kBytes = tga::LayoutBytes(kLayout);
  static constexpr bool kAlpha = tga::LayoutAlphaBits(kLayout) != 0;
  static True24 Of(const RowArgs&) { return {}; }

  static constexpr bool kStripBytes = true;

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[1], file[2], 0}; }
  Packed LoadPacked(const std::uint8_t* file) const { return file[0] | file[1] << 8 | file[2] << 16; }
  static void CopyRow(const std::uint8_t* file, std::uint8_t* pixelRow, std::uint8_t*, std::int32_t n) {
    std::memcpy(pixelRow, file, static_cast<std::size_t>(kStripPixelBytes * n));
  }
  static std::int32_t PacketPrefix(const True24&, const std::uint8_t* file, std::int32_t fileBytes,
                                   std::uint8_t* pixelRow, std::uint8_t*, std::int32_t n, std::int32_t& taken) {
    return RowKernelsInUse().decodeRle24(file, fileBytes, pixelRow, n, taken);
  }
};

struct True32 {
  static constexpr tga::PixelLayout kLayout = tga::PixelLayout::kBgra32;
  static constexpr std::int32_t kBytes = tga::LayoutBytes(kLayout);
  static constexpr bool kAlpha = tga::LayoutAlphaBits(kLayout) != 0;
  static True32 Of(const RowArgs&) { return {}; }

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[1], file[2], file[3]}; }
  Packed LoadPacked(const std::uint8_t* file) const {
    Packed pixel;
    std::memcpy(&pixel, file, sizeof pixel);
    return pixel;
  }
  static void CopyRow(const std::uint8_t* file, std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t n) {
    Copy32Split(file, pixelRow, alphaRow, kBytes * n);
  }
  static std::int32_t PacketPrefix(const True32&, const std::uint8_t* file, std::int32_t fileBytes,
                                   std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t n,
                                   std::int32_t& taken) {
    return RowKernelsInUse().decodeRle32(file, fileBytes, pixelRow, alphaRow, n, taken);
  }
};

struct Grey8 {
  static constexpr tga::PixelLayout kLayout = tga::PixelLayout::kGrey8;
  static constexpr std::int32_t kBytes = tga::LayoutBytes(kLayout);
  static constexpr bool kAlpha = tga::LayoutAlphaBits(kLayout) != 0;
  static Grey8 Of(const RowArgs&) { return {}; }

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[0], file[0], 0}; }
  Packed LoadPacked(const std::uint8_t* file) const { return file[0] * kGreyScale; }
  static std::int32_t StoredPrefix(const Grey8&, const std::uint8_t* file, std::uint8_t* pixelRow, std::int32_t n) {
    return RowKernelsInUse().expandGrey8(file, pixelRow, n);
  }
  static std::int32_t PacketPrefix(const Grey8&, const std::uint8_t* file, std::int32_t fileBytes,
                                   std::uint8_t* pixelRow, std::uint8_t*, std::int32_t n, std::int32_t& taken) {
    return RowKernelsInUse().decodeRleGrey8(file, fileBytes, pixelRow, n, taken);
  }
};

struct Grey16 {
  static constexpr tga::PixelLayout kLayout = tga::PixelLayout::kGreyAlpha16;
  static constexpr std::int32_t kBytes = tga::LayoutBytes(kLayout);
  static constexpr bool kAlpha = tga::LayoutAlphaBits(kLayout) != 0;
  static Grey16 Of(const RowArgs&) { return {}; }

  StripPixel Load(const std::uint8_t* file) const { return {file[0], file[0], file[0], file[1]}; }
  Packed LoadPacked(const std::uint8_t* file) const { return file[0] * kGreyScale; }
};

// Writes strip pixels at a position that moves by one pixel a step, up for a left-to-right row and
// down for a right-to-left one. The position may step one past either end, but only positions of
// the row are ever written.
//
// Pixels are stored 4 bytes at a time wherever the fourth byte falls on a pixel of the same call
// that is written after it: the next position for a left-to-right row (the store starts at the
// pixel), the previous one for a right-to-left row (the store ends at the pixel). The last pixel
// of a call is stored as its 3 bytes.
template <class Format, bool kReverse>
class RowWriter {
 public:
  // limit, for a left-to-right row: every position below it is written by this writer, after the
  // positions before it; 0 when that is not known.
  RowWriter(std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t start, std::int32_t limit = 0)
      : pixelRow_(pixelRow), alphaRow_(alphaRow), position_(start), limit_(limit) {}

  // n converted file pixels from file, in file order.
  void Raw(const Format& format, const std::uint8_t* file, std::int32_t n) {
    if (n <= 0) return;
    if constexpr (!kReverse && requires { Format::CopyRow(file, pixelRow_, alphaRow_, n); }) {
      Format::CopyRow(file, pixelRow_ + kStripPixelBytes * position_, Format::kAlpha ? alphaRow_ + position_ : nullptr,
                      n);
      position_ += n;
    } else {
      for (std::int32_t i = 1; i < n; ++i, file += Format::kBytes) PutWide(format.LoadPacked(file), file);
      PutLast(format.LoadPacked(file), file);
    }
  }

  // Raw(), for a left-to-right row whose file holds fileBytes from file on: with room behind the
  // pixels in both, they go in whole groups, the last running on over file bytes that are not
  // theirs and positions that are written later.
  void RawAhead(const Format& format, const std::uint8_t* file, std::int32_t n, std::int32_t fileBytes) {
    if constexpr (!kReverse && !Format::kAlpha) {
      if constexpr (requires { requires Format::kStripBytes; }) {
        const std::int32_t rounded = (n + kBlockPixels - 1) / kBlockPixels * kBlockPixels;
        if (position_ + rounded <= limit_ && rounded * Format::kBytes <= fileBytes) {
          std::uint8_t* out = pixelRow_ + kStripPixelBytes * position_;
          for (std::int32_t i = 0; i < rounded; i += kBlockPixels)
            std::memcpy(out + kStripPixelBytes * i, file + Format::kBytes * i, kStripPixelBytes * kBlockPixels);
          position_ += n;
          return;
        }
      } else {
        // Groups of 16, so that most raw packets take one pass and no loop the processor must guess.
        constexpr std::int32_t kGroup = 16;
        const std::int32_t rounded = (n + kGroup - 1) / kGroup * kGroup;
        if (position_ + rounded < limit_ && rounded * Format::kBytes <= fileBytes) {
          std::uint8_t* out = pixelRow_ + kStripPixelBytes * position_;
          const Format local = format;
          for (std::int32_t g = 0; g < rounded;
               g += kGroup, file += Format::kBytes * kGroup, out += kStripPixelBytes * kGroup) {
            for (std::int32_t i = 0; i < kGroup; ++i) {
              const Packed pixel = local.LoadPacked(file + Format::kBytes * i);
              std::memcpy(out + kStripPixelBytes * i, &pixel, kWideBytes);
            }
          }
          position_ += n;
          return;
        }
      }
    }
    Raw(format, file, n);
  }

  // The file pixel at file, n times.
  void RunOf(const Format& format, const std::uint8_t* file, std::int32_t n) {
    if constexpr (!kReverse && !Format::kAlpha) {
      if (n > 0 && position_ + n + kRunBlockPixels - 1 <= limit_) {
        FillRunAhead(format.LoadPacked(file), 0, n);
        return;
      }
    }
    Run(format.Load(file), n);
  }

  // One pixel n times: the positions form one block, filled from its lowest position up.
  void Run(StripPixel pixel, std::int32_t n) {
    if (n <= 0) return;
    if (!kReverse && position_ + n + kRunBlockPixels - 1 <= limit_) {
      FillRunAhead(Pack(pixel), pixel.alpha, n);
      return;
    }
    const std::int32_t first = kReverse ? position_ - n + 1 : position_;
    FillRun(pixelRow_ + kStripPixelBytes * first, Pack(pixel), n);
    if constexpr (Format::kAlpha) std::memset(alphaRow_ + first, pixel.alpha, static_cast<std::size_t>(n));
    position_ += kReverse ? -n : n;
  }

  // The next n positions, written by someone else.
  void Skip(std::int32_t n) { position_ += kReverse ? -n : n; }

  // The next n positions black.
  void Black(std::int32_t n) {
    if (n <= 0) return;
    const std::int32_t first = kReverse ? position_ - n + 1 : position_;
    FillBlack(pixelRow_, Format::kAlpha ? alphaRow_ : nullptr, first, n);
    position_ += kReverse ? -n : n;
  }

 private:
  static constexpr std::size_t kWideBytes = sizeof(Packed);
  static constexpr std::uint32_t kByteBits = 8;

  void PutWide(Packed pixel, const std::uint8_t* file) {
    std::uint8_t* out = pixelRow_ + kStripPixelBytes * position_;
    if constexpr (kReverse) {
      const Packed shifted = pixel << kByteBits;
      std::memcpy(out - 1, &shifted, kWideBytes);
    } else {
      std::memcpy(out, &pixel, kWideBytes);
    }
    Step(file);
  }

  void PutLast(Packed pixel, const std::uint8_t* file) {
    std::uint8_t* out = pixelRow_ + kStripPixelBytes * position_;
    out[0] = static_cast<std::uint8_t>(pixel);
    out[1] = static_cast<std::uint8_t>(pixel >> kByteBits);
    out[2] = static_cast<std::uint8_t>(pixel >> 2 * kByteBits);
    Step(file);
  }

  void Step(const std::uint8_t* file) {
    if constexpr (Format::kAlpha) alphaRow_[position_] = file[Format::kBytes - 1];
    (void)file;
    position_ += kReverse ? -1 : 1;
  }

  // A left-to-right run with room behind it: whole blocks of 32 pixels, the last one running on
  // over positions that are written later, so that a run of up to 32 takes no loop.
  static constexpr std::int32_t kBlockPixels = 16;
  static constexpr std::int32_t kRunBlockPixels = 2 * kBlockPixels;
  void FillRunAhead(Packed pixel, std::uint8_t alphaValue, std::int32_t n) {
    const std::uint64_t v = pixel & 0xFFFFFFu;
    const std::uint64_t a = v | v << 24 | v << 48;
    const std::uint64_t b = v >> 16 | v << 8 | v << 32 | v << 56;
    const std::uint64_t c = v >> 8 | v << 16 | v << 40;
    // 32 pixels.
    const std::uint64_t words[12] = {a, b, c, a, b, c, a, b, c, a, b, c};
    static_assert(sizeof words == kStripPixelBytes * kRunBlockPixels);
    std::uint8_t* out = pixelRow_ + kStripPixelBytes * position_;
    std::uint8_t* alpha = Format::kAlpha ? alphaRow_ + position_ : nullptr;
    position_ += n;
    do {
      std::memcpy(out, words, sizeof words);
      out += sizeof words;
      if constexpr (Format::kAlpha) {
        std::memset(alpha, alphaValue, kRunBlockPixels);
        alpha += kRunBlockPixels;
      }
      n -= kRunBlockPixels;
    } while (n > 0);
  }

  // n copies of one pixel from out on. The 16-byte pattern of five pixels and the next one's blue
  // is built in registers.
  static void FillRun(std::uint8_t* out, Packed pixel, std::int32_t n) {
    constexpr std::int32_t kPatternPixels = 5;
    if (n > kPatternPixels) {
      const std::uint64_t v = pixel & 0xFFFFFFu;
      const std::uint64_t low = v | v << 24 | v << 48;
      const std::uint64_t high = v >> 16 | v << 8 | v << 32 | v << 56;
      while (n > kPatternPixels) {
        std::memcpy(out, &low, sizeof low);
        std::memcpy(out + sizeof low, &high, sizeof high);
        out += kStripPixelBytes * kPatternPixels;
        n -= kPatternPixels;
      }
    }
    for (; n > 1; --n, out += kStripPixelBytes) std::memcpy(out, &pixel, kWideBytes);
    std::memcpy(out, &pixel, kStripPixelBytes);
  }

  std::uint8_t* pixelRow_;
  std::uint8_t* alphaRow_;
  std::int32_t position_;
  std::int32_t limit_;
};

// A whole row of n file pixels.
template <class Format>
void ConvertRow(const Format& format, const std::uint8_t* source, std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                std::int32_t n, std::uint16_t descriptor) {
  if (n <= 0) return;
  if (tga::RightToLeft(descriptor)) {
    RowWriter<Format, true>(pixelRow, alphaRow, n - 1).Raw(format, source, n);
    return;
  }
  std::int32_t done = 0;
  if constexpr (requires { Format::StoredPrefix(format, source, pixelRow, n); })
    done = Format::StoredPrefix(format, source, pixelRow, n);
  RowWriter<Format, false>(pixelRow, alphaRow, done).Raw(format, source + Format::kBytes * done, n - done);
}

// An uncompressed row. When its data came short, the pixels that arrived are converted where they
// belong and the positions of the rest are black. The result is fileRowBytes.
template <class Format>
std::int32_t StoredRows(const RowArgs& row) {
  const std::int32_t held = std::clamp(row.sourceBytes, 0, row.fileRowBytes);
  const std::int32_t pixels = std::min(held / Format::kBytes, row.width);
  const std::int32_t missing = row.width - pixels;
  const bool reverse = tga::RightToLeft(row.descriptor);
  const std::int32_t start = reverse ? missing : 0;
  std::uint8_t* alphaRow = Format::kAlpha ? row.alphaRow : nullptr;
  ConvertRow(Format::Of(row), row.source, row.pixelRow + kStripPixelBytes * start,
             Format::kAlpha ? alphaRow + start : nullptr, pixels, row.descriptor);
  FillBlack(row.pixelRow, alphaRow, reverse ? 0 : pixels, missing);
  return row.fileRowBytes;
}

// One run-length row while it is decoded: the data held from the row's first packet on, the
// pixels of the row still to write, and the bytes taken so far.
template <class Format, bool kReverse>
class PacketWalk {
 public:
  static constexpr std::int32_t kBytes = Format::kBytes;

  PacketWalk(const Format& format, const std::uint8_t* source, std::int32_t sourceBytes, std::uint8_t* pixelRow,
             std::uint8_t* alphaRow, std::int32_t count)
      : format_(format),
        source_(source),
        held_(std::max(sourceBytes, 0)),
        pixelRow_(pixelRow),
        alphaRow_(alphaRow),
        count_(count),
        out_(pixelRow, alphaRow, kReverse ? count - 1 : 0, kReverse ? 0 : count),
        left_(count) {}

  // The pixels that the packet before the row left over. False when the data ends inside them
  // before the row does.
  bool TakeCarried(RleCarry& carry) {
    if (carry.pending <= 0) return true;
    std::int32_t n = std::min(carry.pending, left_);
    if (carry.run) {
      out_.RunOf(format_, carry.pixel, n);
    } else {
      n = std::min(n, held_ / kBytes);
      out_.Raw(format_, source_, n);
      taken_ = n * kBytes;
    }
    carry.pending -= n;
    left_ -= n;
    return carry.pending == 0 || left_ == 0;
  }

  // The packets that a kernel of the set in use decodes at once, where the format has one.
  void TakeKernelPackets() {
    if constexpr (!kReverse && requires(std::int32_t used) {
                    Format::PacketPrefix(format_, source_, held_, pixelRow_, alphaRow_, left_, used);
                  }) {
      std::int32_t used = 0;
      const std::int32_t at = count_ - left_;
      const std::int32_t done =
          Format::PacketPrefix(format_, source_ + taken_, held_ - taken_, pixelRow_ + kStripPixelBytes * at,
                               Format::kAlpha ? alphaRow_ + at : nullptr, left_, used);
      out_.Skip(done);
      left_ -= done;
      taken_ += used;
    }
  }

  bool More() const { return left_ > 0 && taken_ < held_; }

  // One packet. Pixels of it past the row's end are left in carry. False when the data ends
  // inside it.
  bool TakePacket(RleCarry& carry) {
    const std::uint8_t header = source_[taken_];
    const std::int32_t k = tga::PacketPixels(header);
    const std::uint8_t* pixels = source_ + taken_ + tga::kPacketHeaderBytes;
    const std::int32_t pixelBytesHeld = held_ - taken_ - tga::kPacketHeaderBytes;
    if (tga::IsRunPacket(header)) {
      if (pixelBytesHeld < kBytes) return false;
      const std::int32_t n = std::min(k, left_);
      out_.RunOf(format_, pixels, n);
      taken_ += tga::kPacketHeaderBytes + kBytes;
      left_ -= n;
      if (k > n) {
        carry.pending = k - n;
        carry.run = true;
        std::memcpy(carry.pixel, pixels, kBytes);
      }
      return true;
    }
    const std::int32_t n = std::min({k, left_, pixelBytesHeld / kBytes});
    if (n == 0) return false;
    out_.RawAhead(format_, pixels, n, pixelBytesHeld);
    taken_ += tga::kPacketHeaderBytes + n * kBytes;
    left_ -= n;
    if (k > n) {
      carry.pending = k - n;
      carry.run = false;
      if (left_ > 0) return false;
    }
    return true;
  }

  // The pixels that no data reached are black; gives the bytes taken.
  std::int32_t End() {
    out_.Black(left_);
    return taken_;
  }

 private:
  const Format& format_;
  const std::uint8_t* source_;
  std::int32_t held_;
  std::uint8_t* pixelRow_;
  std::uint8_t* alphaRow_;
  std::int32_t count_;
  RowWriter<Format, kReverse> out_;
  std::int32_t left_;
  std::int32_t taken_ = 0;
};

template <class Format, bool kReverse>
std::int32_t DecodeRow(const Format& format, const std::uint8_t* source, std::int32_t sourceBytes,
                       std::uint8_t* pixelRow, std::uint8_t* alphaRow, std::int32_t count, RleCarry& carry) {
  PacketWalk<Format, kReverse> walk(format, source, sourceBytes, pixelRow, alphaRow, count);
  if (walk.TakeCarried(carry)) {
    walk.TakeKernelPackets();
    while (walk.More() && walk.TakePacket(carry)) {
    }
  }
  return walk.End();
}

// A run-length row: the result is the bytes it took. Without a carry of the caller's, surplus
// pixels of the row's last packet are dropped.
template <class Format>
std::int32_t PacketRows(const RowArgs& row) {
  if (row.width <= 0) return 0;
  RleCarry ownCarry;
  RleCarry& carry = row.carry != nullptr ? *row.carry : ownCarry;
  const Format format = Format::Of(row);
  std::uint8_t* alphaRow = Format::kAlpha ? row.alphaRow : nullptr;
  if (tga::RightToLeft(row.descriptor))
    return DecodeRow<Format, true>(format, row.source, row.sourceBytes, row.pixelRow, alphaRow, row.width, carry);
  return DecodeRow<Format, false>(format, row.source, row.sourceBytes, row.pixelRow, alphaRow, row.width, carry);
}

}  // namespace kerva::rows
