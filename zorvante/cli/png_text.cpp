/*
 * Gathers the descriptive fields of a Targa file into a list of PNG chunks, in the order they are
 * to be written. FileTextChunks walks the file's information and hands each field to AddText or
 * AddTime, which append to the shared list or leave it alone. A field that is empty or unusable
 * therefore drops out without stopping the rest.
 */
#include "png_text.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvante::cli {
namespace {

void AddText(std::vector<PngChunk>& chunks, std::string_view keyword, std::string_view text) {
  if (text.empty()) return;
  if (auto chunk = PngTextChunk(keyword, text)) chunks.push_back(std::move(*chunk));
}

// The version is held in hundredths: "Paint" with 105 and letter b gives "Paint 1.05b". A space or
// zero letter means none, and with no version either the name stands alone.
std::string Software(const TargaExtension& e) {
  std::string text = e.software;
  const bool letter = e.versionLetter != ' ' && e.versionLetter != '\0';
  if (e.softwareVersion != 0 || letter) {
    text += fmt::format("{}{}.{:02}", text.empty() ? "" : " ", e.softwareVersion / 100, e.softwareVersion % 100);
    if (letter) text += e.versionLetter;
  }
  return text;
}

// The date stamp (month, day, year, hour, minute, second) as a tIME chunk: year in two bytes, most
// significant first, then a byte each.
void AddTime(std::vector<PngChunk>& chunks, const std::array<std::uint16_t, 6>& s) {
  const std::uint16_t month = s[0], day = s[1], year = s[2], hour = s[3], minute = s[4], second = s[5];
  constexpr std::uint16_t kLastDay = 31, kLastHour = 23, kLastMinute = 59, kLastSecond = 60, kMonths = 12;
  // An unset stamp of zeros ends here. The limits also make the casts to one byte below lossless;
  // second 60 allows for a leap second.
  if (year == 0 || month < 1 || month > kMonths || day < 1 || day > kLastDay || hour > kLastHour ||
      minute > kLastMinute || second > kLastSecond)
    return;
  PngChunk chunk{{'t', 'I', 'M', 'E'}, {}};
  // 1994 is 0x07CA, stored as 0x07, 0xCA.
  chunk.data = {static_cast<std::uint8_t>(year >> 8), static_cast<std::uint8_t>(year & 0xFF),
                static_cast<std::uint8_t>(month),     static_cast<std::uint8_t>(day),
                static_cast<std::uint8_t>(hour),      static_cast<std::uint8_t>(minute),
                static_cast<std::uint8_t>(second)};
  chunks.push_back(std::move(chunk));
  AddText(chunks, "Creation Time",
          fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second));
}

}  // namespace

std::vector<PngChunk> FileTextChunks(const TargaFileResult& file) {
  std::vector<PngChunk> chunks;
  if (!file.info) return chunks;
  const TargaFileInfo& info = *file.info;
  // The image ID does not depend on the extension area, so it is added before the return for files
  // without one.
  if (info.idText) AddText(chunks, "Comment", *info.idText);
  if (!info.extension) return chunks;
  const TargaExtension& e = *info.extension;
  AddText(chunks, "Author", e.author);
  // Each line becomes its own chunk, so the Comment keyword may repeat.
  for (const std::string& line : e.comments) AddText(chunks, "Comment", line);
  AddText(chunks, "Software", Software(e));
  AddTime(chunks, e.stamp);
  return chunks;
}

}  // namespace zorvante::cli
