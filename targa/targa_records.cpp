/*
 * Checks a Targa header and turns an accepted one into the image record held by the host.
 * ReadTargaHeader needs the file positioned at the header; FillTargaImage then sets the bounds and
 * the pixel data's offset and calls LoadColourMap, which for mapped types replaces that offset and
 * fills the palette. One converter, chosen by the entry size, turns each stored entry into blue,
 * green and red. Both functions fetch the record's pointer again after steps that call the host.
 */
#include "targa/targa_records.h"

#include <algorithm>
#include <span>

#include "host/imports.h"
#include "targa/file_access.h"

namespace kerva {
namespace {

TargaImage* ImageOf(host::HostHandle image) { return host::Deref<TargaImage>(image); }

// The converters take the old entry by value and return it changed, so that its spare byte passes
// through as it was.
PaletteEntry GreyEntry(std::span<const std::uint8_t> bytes, PaletteEntry entry) {
  entry.blue = entry.green = entry.red = bytes[0];
  return entry;
}

// A 15- or 16-bit entry: x RRRRR GGGGG BBBBB, little-endian; the top bit is ignored.
PaletteEntry Entry16(std::span<const std::uint8_t> bytes, PaletteEntry entry) {
  // The shifts bring each colour to the low five bits: bytes 1F 7C make the word 7C1F, with blue
  // 31, green 0 and red 31.
  const auto word = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  entry.blue = tga::WidenFiveBits(word);
  entry.green = tga::WidenFiveBits(word >> 5);
  entry.red = tga::WidenFiveBits(word >> 10);
  return entry;
}

// 24- and 32-bit entries: blue, green, red, and for 32 bits an alpha byte that is dropped.
PaletteEntry EntryBgr(std::span<const std::uint8_t> bytes, PaletteEntry entry) {
  entry.blue = bytes[0];
  entry.green = bytes[1];
  entry.red = bytes[2];
  return entry;
}

using EntryConverter = PaletteEntry (*)(std::span<const std::uint8_t>, PaletteEntry);

EntryConverter ConverterFor(std::uint8_t mapEntrySize) {
  switch (mapEntrySize) {
    case 8:
      return GreyEntry;
    case 15:
    case 16:
      return Entry16;
    case 24:
    case 32:
      return EntryBgr;
    // No converter means a size that cannot be shown; LoadColourMap then leaves the palette alone
    // but has already set dataOffset.
    default:
      return nullptr;
  }
}

}  // namespace

HeaderCheck CheckTargaHeader(const TargaHeader& header) {
  // Type comes before size, so a header wrong in both gives kBadType.
  if (!tga::IsImageType(header.imageType)) return HeaderCheck::kBadType;
  if (header.width > host::kMaxPicture || header.height > host::kMaxPicture) return HeaderCheck::kTooLarge;
  return HeaderCheck::kAccepted;
}

HeaderCheck ReadTargaHeader(win16::HFILE file, TargaHeader& header) {
  std::int32_t count = tga::kHeaderBytes;
  // ReadHuge also fails on a partial read, so a file of fewer than 18 bytes ends here.
  if (ReadHuge(file, count, &header) != 0) return HeaderCheck::kShort;
  return CheckTargaHeader(header);
}

void FillTargaImage(host::HostHandle image, win16::HFILE file, const TargaHeader& header) {
  if (image == nullptr || *image == nullptr) return;
  TargaImage* record = ImageOf(image);
  // CheckTargaHeader limits both sizes to 2048, so they fit a signed 16-bit coordinate.
  win16::SetRect(&record->bounds, 0, 0, static_cast<std::int16_t>(header.width),
                 static_cast<std::int16_t>(header.height));
  record->pixelDepth = header.pixelDepth;
  record->dataOffset = static_cast<std::uint32_t>(tga::kHeaderBytes) + header.idLength;
  // A true-colour or grey file may carry a colour map it does not use; its pixels follow the map.
  if (!IsColourMappedType(header.imageType) && header.colourMapType == kColourMapIncluded)
    record->dataOffset +=
        std::uint32_t{header.mapLength} * static_cast<std::uint32_t>(tga::BytesOfDepth(header.mapEntrySize));
  LoadColourMap(image, file, header);
  // LoadColourMap may have allocated from the host, so the earlier pointer is not used again.
  record = ImageOf(image);
  record->descriptor = header.descriptor;
  record->imageType = header.imageType;
}

void LoadColourMap(host::HostHandle image, win16::HFILE file, const TargaHeader& header) {
  // For the other types mapLength, mapFirst and the palette are not written.
  if (!IsColourMappedType(header.imageType)) return;
  if (image == nullptr || *image == nullptr) return;
  TargaImage* record = ImageOf(image);
  record->mapLength = header.mapLength;
  record->mapFirst = header.mapFirst;
  const std::uint32_t entryBytes = static_cast<std::uint32_t>(tga::BytesOfDepth(header.mapEntrySize));
  const std::uint32_t mapStart = static_cast<std::uint32_t>(tga::kHeaderBytes) + header.idLength;
  // Counts the whole stored map, even the part the palette cannot hold: 300 entries of 3 bytes and
  // no id field give 18 + 900 = 918, though only 768 bytes are read below.
  record->dataOffset = mapStart + std::uint32_t{header.mapLength} * entryBytes;

  const EntryConverter convert = ConverterFor(header.mapEntrySize);
  const auto entries = static_cast<std::uint32_t>(std::min<int>(header.mapLength, kPaletteEntries));
  // Also keeps entry sizes without a converter away from the division by entryBytes below.
  if (convert == nullptr || entries == 0) return;

  // Only the entries that the palette holds are read; the rest of the map is skipped by dataOffset.
  const std::uint32_t readBytes = entries * entryBytes;
  auto* buffer = static_cast<std::uint8_t*>(host::HostAllocPtr(readBytes));
  if (buffer == nullptr) return;
  // Holds the bytes wanted, then the bytes read. A failed seek sets it to 0, which turns every
  // entry in range black.
  std::int32_t got = static_cast<std::int32_t>(readBytes);
  if (SeekFile(file, SeekMode::kFromStart, static_cast<std::int32_t>(mapStart)) != 0)
    got = 0;
  else
    (void)ReadHuge(file, got, buffer);
  // Only whole entries count: 10 bytes of 3-byte entries give 3, and the cut fourth becomes black.
  const auto readEntries = static_cast<std::uint32_t>(std::max(got, 0)) / entryBytes;

  // Fetched again after the allocation and the file calls, before the palette is written.
  record = ImageOf(image);
  const std::span<const std::uint8_t> bytes(buffer, readBytes);
  for (std::uint32_t k = 0; k < entries; ++k) {
    PaletteEntry& entry = record->palette[k];
    if (k < readEntries) {
      entry = convert(bytes.subspan(k * entryBytes, entryBytes), entry);
    } else {
      entry.blue = entry.green = entry.red = 0;
    }
  }
  // There is no return between the buffer's null check and this line, so each buffer obtained is
  // given back.
  host::HostFreePtr(buffer);
}

}  // namespace kerva
