// PNG files of 8-bit samples, made in memory: the rows filtered, the filtered picture compressed in
// one piece by libdeflate into one zlib stream, and framed in chunks (signature, IHDR, the caller's
// extra chunks, IDAT, IEND), each chunk with its CRC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zorvante::cli {

// IHDR's colour types for 8-bit samples.
enum class PngColour : std::uint8_t { kGrey = 0, kRgb = 2, kGreyAlpha = 4, kRgba = 6 };
[[nodiscard]] int SamplesAPixel(PngColour colour);

// A chunk written between IHDR and the picture data (tEXt, tIME and the like): its four-letter type
// and its data, without the length and CRC, which the writer adds.
struct PngChunk {
  std::array<char, 4> type{};
  std::vector<std::uint8_t> data;
};

// A tEXt chunk: keyword, a zero byte, text. The keyword is 1 to 79 printable Latin-1 characters
// (spaces inside only, never two in a row); the text holds no zero byte. Nothing when either is not so.
[[nodiscard]] std::optional<PngChunk> PngTextChunk(std::string_view keyword, std::string_view text);

// --compression 0 to 9: 0 stores (no filter, stored blocks); 1 to 9 give each row the filter of
// None, Sub, Up and Average that leaves it the most bytes that are zero or the same as the filtered
// byte a pixel to their left (Up when they tie). The level is libdeflate's level of the same number
// (its 10 to 12 search for the best parse: on 1920x1080 frames 3 to 16 times the time of 9 for
// files at most 1.7% smaller).
[[nodiscard]] int DeflateLevel(int compression);

struct PngPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PngColour colour = PngColour::kRgb;
  // Row y's samples (width x SamplesAPixel bytes): a pointer into stored samples, or scratch, which
  // holds a row and which the function may fill. The writer keeps the previous row's pointer while
  // it asks for the next row, and gives a different scratch each time.
  std::function<const std::uint8_t*(std::uint32_t y, std::uint8_t* scratch)> row;
  std::span<const PngChunk> chunks;
  // Where the filtered picture is made instead of a block of the writer's own, when given: height
  // slots of 1 + width x SamplesAPixel bytes, slot k at k times that, which hold the picture's own
  // samples bottom-up, row y's in slot height - 1 - y, read from there by row. The writer takes
  // every row before it writes over the slot that holds it, and each row once only, from the outside
  // in: rows height - 1, 0, height - 2, then 1, height - 3, then 2, height - 4 and so on. Once
  // the writer is called the picture there is gone, even when it fails. Too small an area is not
  // used.
  std::span<std::uint8_t> area;
};

enum class PngOutcome : std::uint8_t { kWritten, kStopped, kOutOfMemory, kWriteFailed, kTooLarge };

// Makes the file and hands its bytes to write, in order, a few pieces in all; write gives false to
// stop. stop is asked between rows; true gives up (kStopped) with nothing written.
[[nodiscard]] PngOutcome WritePngFile(const PngPicture& picture, int compression,
                                      const std::function<bool(std::span<const std::uint8_t>)>& write,
                                      const std::function<bool()>& stop = {});

}  // namespace zorvante::cli
