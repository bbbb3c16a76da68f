// Helpers shared by the frame rendering tests: one row through the dispatch table, destination rows
// with guard bytes, pictures compared pixel by pixel, and test pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "guarded_bytes.h"
#include "kernel_sets.h"
#include "pixel_model.h"
#include "render/kernels.h"
#include "render/rows.h"
#include "targa/targa_records.h"
#include "tgawriter/tga_writer.h"

namespace kerva_test {

// One row through the dispatch entry of a type and depth: width pixels from sourceBytes of data
// (uncompressed rows take width x bytes a pixel). The result is the entry's.
inline std::int32_t DrawRow(std::uint8_t imageType, std::uint16_t depth, const std::uint8_t* source,
                            std::int32_t sourceBytes, std::uint8_t* pixelRow, std::uint8_t* alphaRow,
                            std::int32_t width, const kerva::PaletteEntry* palette, std::uint16_t mapFirst,
                            std::uint16_t descriptor, kerva::RleCarry* carry = nullptr) {
  kerva::RowArgs args;
  args.source = source;
  args.sourceBytes = sourceBytes;
  args.pixelRow = pixelRow;
  args.alphaRow = alphaRow;
  args.width = width;
  args.fileRowBytes = width * tga::BytesOfDepth(depth);
  args.palette = palette;
  args.mapFirst = mapFirst;
  args.descriptor = descriptor;
  args.carry = carry;
  return kerva::SelectRow(imageType, depth).proc(args);
}

// The body once with each row kernel set this processor can run.
template <class Body>
void ForEachRowKernels(Body&& body) {
  ForEachKernelSet(kerva::AvailableRowKernels(), kerva::RowKernelsInUse(), kerva::UseRowKernels, body);
}

// A destination pixel row and alpha row of width pixels with guard bytes on both sides. The rows
// start out holding kUnwritten so that a test sees every byte that was written.
class GuardedRow {
 public:
  static constexpr std::size_t kGuardBytes = 32;
  static constexpr std::uint8_t kGuard = 0xA5;
  static constexpr std::uint8_t kUnwritten = 0xCD;

  explicit GuardedRow(std::int32_t width)
      : width_(static_cast<std::size_t>(std::max(width, 0))),
        pixels_(3 * width_, kGuardBytes, kGuard, kUnwritten),
        alpha_(width_, kGuardBytes, kGuard, kUnwritten) {}

  std::uint8_t* pixels() { return pixels_.data(); }
  std::uint8_t* alpha() { return alpha_.data(); }

  std::vector<std::uint8_t> PixelBytes() const { return pixels_.Bytes(); }
  std::vector<std::uint8_t> AlphaBytes() const { return alpha_.Bytes(); }
  std::vector<Bgra> Pixels() const {
    const std::uint8_t* p = pixels_.data();
    const std::uint8_t* a = alpha_.data();
    std::vector<Bgra> out(width_);
    for (std::size_t i = 0; i < width_; ++i) out[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2], a[i]};
    return out;
  }

  ::testing::AssertionResult GuardsIntact() const {
    if (const auto pixels = pixels_.GuardsIntact(); !pixels)
      return ::testing::AssertionFailure() << "pixel row: " << pixels.message();
    if (const auto alpha = alpha_.GuardsIntact(); !alpha)
      return ::testing::AssertionFailure() << "alpha row: " << alpha.message();
    return ::testing::AssertionSuccess();
  }

 private:
  std::size_t width_;
  GuardedBytes pixels_;
  GuardedBytes alpha_;
};

// Two pictures of width pixels a row, compared whole; a difference names the first pixel that
// differs and how many do.
inline ::testing::AssertionResult SamePixels(const std::vector<Bgra>& actual, const std::vector<Bgra>& expected,
                                             int width) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure() << actual.size() << " pixels, expected " << expected.size();
  std::size_t differ = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    if (differ++ == 0) first = i;
  }
  if (differ == 0) return ::testing::AssertionSuccess();
  const auto w = static_cast<std::size_t>(std::max(width, 1));
  return ::testing::AssertionFailure() << differ << " of " << actual.size() << " pixels differ; first at (" << first % w
                                       << ", " << first / w << "): " << actual[first] << ", expected "
                                       << expected[first];
}

}  // namespace kerva_test
