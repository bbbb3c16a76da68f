/*
 * Decodes an input into row arguments, picks the row procedure for its image type and depth, and
 * checks what that procedure writes and returns. CheckRows runs the rows left to right and then
 * right to left; within a run each row is decoded twice over different destination contents, so a
 * byte left unwritten shows up as a difference. The run-length carry and the source offset pass
 * from row to row inside one run and start afresh in the next. EncodeRowsInput builds the prefix
 * that CheckRows reads, so the two must change together.
 */
#include "rows.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "render/rows.h"
#include "targa/targa_records.h"

namespace kerva_fuzz {
namespace {

// The selector byte is an index into this order, so reordering the entries changes what an
// existing input means.
constexpr std::array<std::uint8_t, 6> kImageTypes = {kerva::kTypeMapped,        kerva::kTypeTrueColour,
                                                     kerva::kTypeGrey,          kerva::kTypeRleMapped,
                                                     kerva::kTypeRleTrueColour, kerva::kTypeRleGrey};
// Widths run from 0 to 2048 inclusive: 2048 stays as it is, 2049 becomes 0.
constexpr std::uint32_t kWidthModulo = host::kMaxPicture + 1;
constexpr int kMaxRows = 4;
constexpr std::size_t kGuardBytes = 64;
// Fill adds the same steps to either value, so at each position the two passes start from
// different bytes and a fixed stray value cannot match both.
constexpr std::uint8_t kGuardA = 0xE5;
constexpr std::uint8_t kGuardB = 0x1B;

// A destination row with guard bytes on both sides.
class GuardedRow {
 public:
  GuardedRow(std::size_t bytes, std::uint8_t fill) : bytes_(bytes), block_(bytes + 2 * kGuardBytes) { Fill(fill); }
  void Fill(std::uint8_t fill) {
    // Steps by 31 modulo 256, so neighbouring bytes differ: from 0xE5 the block starts 0xE5, 0x04,
    // 0x23.
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<std::uint8_t>(fill + i * 31);
    guard_ = block_;
  }
  // With a row of 0 bytes this points at the trailing guard, where a changed byte fails
  // GuardsIntact.
  std::uint8_t* data() { return block_.data() + kGuardBytes; }
  std::span<const std::uint8_t> row() const { return {block_.data() + kGuardBytes, bytes_}; }
  bool GuardsIntact() const {
    return std::equal(block_.begin(), block_.begin() + kGuardBytes, guard_.begin()) &&
           std::equal(block_.end() - kGuardBytes, block_.end(), guard_.end() - kGuardBytes);
  }
  bool Untouched() const { return block_ == guard_; }

 private:
  std::size_t bytes_;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> guard_;
};

struct RowResult {
  std::int32_t taken = 0;
  std::vector<std::uint8_t> pixels;
  // Stays empty for a format without alpha, so it must not be indexed then.
  std::vector<std::uint8_t> alpha;
};

std::array<kerva::PaletteEntry, kerva::kPaletteEntries> TestPalette() {
  std::array<kerva::PaletteEntry, kerva::kPaletteEntries> palette{};
  // Entry 1 is 1, 254, 0x54, 0; neighbouring entries differ in their first three bytes, so a
  // lookup that is off by one gives another colour.
  for (int i = 0; i < kerva::kPaletteEntries; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i ^ 0x55),
                  0};
  return palette;
}

}  // namespace

std::vector<std::uint8_t> EncodeRowsInput(const RowsInput& input, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> bytes(kRowsPrefixBytes + data.size());
  std::copy(data.begin(), data.end(), bytes.begin() + kRowsPrefixBytes);
  // An image type that is not in the table falls back to selector 0, the mapped type.
  const auto type = std::find(kImageTypes.begin(), kImageTypes.end(), input.imageType);
  bytes[0] = static_cast<std::uint8_t>(type == kImageTypes.end() ? 0 : type - kImageTypes.begin());
  bytes[1] = input.pixelDepth;
  bytes[2] = input.descriptor;
  // Stored unreduced, low byte first: a width of 2049 reads back as 0 in CheckRows.
  bytes[3] = static_cast<std::uint8_t>(input.width & 0xFF);
  bytes[4] = static_cast<std::uint8_t>(input.width >> 8);
  bytes[5] = static_cast<std::uint8_t>(input.mapFirst & 0xFF);
  bytes[6] = static_cast<std::uint8_t>(input.mapFirst >> 8);
  // Clamped, then stored less one: 0 rows is stored as 0 and reads back as 1 row, 9 is stored as 3
  // and reads back as 4.
  bytes[7] = static_cast<std::uint8_t>(std::clamp<int>(input.rows, 1, kMaxRows) - 1);
  return bytes;
}

std::optional<std::string> CheckRows(std::span<const std::uint8_t> input) {
  if (input.size() < kRowsPrefixBytes) return std::nullopt;
  const std::uint8_t imageType = kImageTypes[input[0] % kImageTypes.size()];
  const std::uint8_t depth = input[1];
  const std::uint8_t descriptor = input[2];
  const std::int32_t width = static_cast<std::int32_t>((input[3] | input[4] << 8) % kWidthModulo);
  const auto mapFirst = static_cast<std::uint16_t>(input[5] | input[6] << 8);
  const int rows = input[7] % kMaxRows + 1;
  const std::span<const std::uint8_t> data = input.subspan(kRowsPrefixBytes);

  // The format may be null, but proc is called without a test, so SelectRow must give a callable
  // procedure for any depth byte.
  const kerva::RowDispatch& entry = kerva::SelectRow(imageType, depth);
  const bool runLength = tga::IsRunLengthType(imageType);
  const bool alpha = entry.format != nullptr && entry.format->alphaBits != 0;
  const std::int32_t fileRowBytes = width * tga::BytesOfDepth(depth);
  const auto palette = TestPalette();
  const std::size_t pixelBytes = static_cast<std::size_t>(kerva::kStripPixelBytes) * width;

  // Runs every row of the input in one direction, each row twice over different earlier contents.
  std::optional<std::string> failure;
  const auto run = [&](std::uint8_t order) {
    std::vector<RowResult> results;
    kerva::RleCarry carry;
    std::size_t offset = 0;
    for (int r = 0; r < rows && !failure; ++r) {
      RowResult result;
      // Both passes must start from the same carry, or the second would decode different pixels;
      // what the second pass leaves goes on to the next row.
      const kerva::RleCarry carryBefore = carry;
      for (const std::uint8_t fill : {kGuardA, kGuardB}) {
        carry = carryBefore;
        GuardedRow pixelRow(pixelBytes, fill);
        GuardedRow alphaRow(static_cast<std::size_t>(width), static_cast<std::uint8_t>(fill ^ 0xFF));
        kerva::RowArgs args;
        args.source = data.data() + offset;
        args.sourceBytes = static_cast<std::int32_t>(data.size() - offset);
        args.pixelRow = pixelRow.data();
        args.alphaRow = alphaRow.data();
        args.width = width;
        args.fileRowBytes = fileRowBytes;
        args.palette = palette.data();
        args.mapFirst = mapFirst;
        args.descriptor = order;
        args.carry = &carry;
        const std::int32_t taken = entry.proc(args);
        const std::string where = "row " + std::to_string(r) + (tga::RightToLeft(order) ? " right to left" : "");

        if (!pixelRow.GuardsIntact())
          failure = where + ": wrote outside the pixel row";
        else if (!alphaRow.GuardsIntact())
          failure = where + ": wrote outside the alpha row";
        else if (!alpha && !alphaRow.Untouched())
          failure = where + ": wrote alpha for a format without it";
        else if (carry.pending < 0)
          failure = where + ": negative carry";
        else if (runLength && (taken < 0 || static_cast<std::size_t>(taken) > data.size() - offset))
          failure =
              where + ": took " + std::to_string(taken) + " of " + std::to_string(data.size() - offset) + " bytes";
        else if (!runLength && taken != fileRowBytes && !(entry.format == nullptr && taken == 0))
          failure = where + ": took " + std::to_string(taken) + ", not the row's " + std::to_string(fileRowBytes);
        // The unfinished row is not pushed. CheckRows tests failure before it reads the results,
        // so the mirror comparison can rely on equal row counts.
        if (failure) return results;

        std::vector<std::uint8_t> pixels(pixelRow.row().begin(), pixelRow.row().end());
        std::vector<std::uint8_t> alphas;
        if (alpha) alphas.assign(alphaRow.row().begin(), alphaRow.row().end());
        if (fill == kGuardA) {
          result.taken = taken;
          result.pixels = std::move(pixels);
          result.alpha = std::move(alphas);
        } else if (pixels != result.pixels || alphas != result.alpha || taken != result.taken) {
          failure = where + ": the row depends on what the destination held before";
          return results;
        }
      }
      // An uncompressed row reports its full length even when less data is left: with 12 reported
      // and 10 remaining, the offset moves by 10 and the next row gets a sourceBytes of 0.
      offset += static_cast<std::size_t>(
          std::clamp<std::int32_t>(result.taken, 0, static_cast<std::int32_t>(data.size() - offset)));
      results.push_back(std::move(result));
    }
    return results;
  };

  // The two runs differ in the direction bit alone; the other descriptor bits reach both alike.
  const std::uint8_t leftToRight = descriptor & static_cast<std::uint8_t>(~tga::kDescriptorRightToLeft);
  const std::vector<RowResult> forward = run(leftToRight);
  if (failure) return failure;
  const std::vector<RowResult> backward = run(leftToRight | tga::kDescriptorRightToLeft);
  if (failure) return failure;
  for (std::size_t r = 0; r < forward.size(); ++r) {
    const RowResult& a = forward[r];
    const RowResult& b = backward[r];
    if (a.taken != b.taken) return "row " + std::to_string(r) + ": the two orders took different byte counts";
    for (std::int32_t i = 0; i < width; ++i) {
      // With a width of 5, pixel 0 pairs with pixel 4 and pixel 2 with itself.
      const std::int32_t j = width - 1 - i;
      constexpr std::size_t kPixel = kerva::kStripPixelBytes;
      if (std::memcmp(&a.pixels[kPixel * static_cast<std::size_t>(i)], &b.pixels[kPixel * static_cast<std::size_t>(j)],
                      kPixel) != 0 ||
          (alpha && a.alpha[i] != b.alpha[j]))
        return "row " + std::to_string(r) + ": right to left is not the mirror image at pixel " + std::to_string(i);
    }
  }
  return std::nullopt;
}

}  // namespace kerva_fuzz
