#include "zorvante/damage.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "host/records.h"
#include "tga/format.h"
#include "tga/packet.h"
#include "zorvante/regular_file.h"

namespace zorvante {
namespace {

// Where the pixel data starts, as the plug-in finds it: after the header, the image ID and the
// colour map, which a true-colour or grey file may carry too.
std::uint64_t DataOffset(const tga::Header& header) {
  std::uint64_t offset = sizeof(tga::Header) + header.idLength;
  if (tga::IsColourMappedType(header.imageType) || header.colourMapType == tga::kColourMapIncluded)
    offset += std::uint64_t{header.mapLength} * static_cast<std::uint64_t>(tga::BytesOfDepth(header.mapEntrySize));
  return offset;
}

// The pixels whose bytes the run-length data from offset to end holds, up to pixels: a packet cut
// short gives the whole pixels of it that are there. The file is read a window at a time, each
// window starting at a packet header; the packets whose headers lie in it are walked there, and a
// packet whose data runs past the window sends the next window to the header after it.
std::uint64_t PacketPixelsHeld(const ReadAt& read, std::uint64_t offset, std::uint64_t end, std::uint64_t pixelBytes,
                               std::uint64_t pixels) {
  constexpr std::size_t kWindowBytes = 64 * 1024;
  std::array<std::uint8_t, kWindowBytes> window;  // filled by each read before it is looked at
  std::uint64_t held = 0;
  while (held < pixels && offset < end) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), end - offset));
    const std::size_t got = read(offset, std::span(window).first(wanted));
    if (got == 0) break;
    std::uint64_t at = 0;  // the next header, from offset
    while (at < got && held < pixels) {
      const std::uint8_t header = window[static_cast<std::size_t>(at)];
      const auto count = static_cast<std::uint64_t>(tga::PacketPixels(header));
      const bool run = tga::IsRunPacket(header);
      const std::uint64_t bytes = run ? pixelBytes : count * pixelBytes;
      const std::uint64_t data = offset + at + 1;
      if (bytes > end - data) {
        if (!run) held += (end - data) / pixelBytes;
        return std::min(held, pixels);
      }
      at += 1 + bytes;
      held += count;
    }
    offset += at;
  }
  return std::min(held, pixels);
}

}  // namespace

const char* DamageKey(DamageKind kind) { return kind == DamageKind::kDataEnds ? "data ends" : "nothing drawn"; }

std::string DamageText(const Damage& damage) {
  if (damage.kind == DamageKind::kNothingDrawn)
    return fmt::format("the plug-in draws nothing of {}-bit pixels of image type {}: the picture is black",
                       damage.pixelDepth, damage.imageType);
  if (damage.pixels == 0) return "its pixel data ends before its first pixel: the whole picture is black";
  return fmt::format("its pixel data ends in row {} of {} from the {}: the rest of the picture is black", damage.row,
                     damage.rows, damage.topFirst ? "top" : "bottom");
}

std::optional<Damage> FindDamage(const TargaFileInfo& info, const ReadAt& read) {
  const tga::Header& header = info.header;
  const std::uint64_t width = header.width;
  const std::uint64_t height = header.height;
  // A picture of no size draws nothing anyway, and one the plug-in refuses is not drawn at all.
  if (width == 0 || height == 0 || !tga::IsImageType(header.imageType) || width > host::kMaxPicture ||
      height > host::kMaxPicture)
    return std::nullopt;
  Damage damage;
  damage.rows = static_cast<std::uint32_t>(height);
  damage.imageType = header.imageType;
  damage.pixelDepth = header.pixelDepth;
  damage.topFirst = tga::TopFirst(header.descriptor);
  if (tga::FindFormat(header.imageType, header.pixelDepth) == nullptr) {
    damage.kind = DamageKind::kNothingDrawn;
    return damage;
  }

  const std::uint64_t pixelBytes = static_cast<std::uint64_t>(tga::BytesOfDepth(header.pixelDepth));
  const std::uint64_t start = DataOffset(header);
  // The plug-in reads pixels on to the end of the file, into a footer too: only what lies past the
  // end is drawn black.
  const std::uint64_t end = std::max(start, info.fileBytes);
  const std::uint64_t pixels = width * height;
  const std::uint64_t held = tga::IsRunLengthType(header.imageType)
                                 ? PacketPixelsHeld(read, start, end, pixelBytes, pixels)
                                 : std::min(pixels, (end - start) / pixelBytes);
  if (held >= pixels) return std::nullopt;
  damage.row = static_cast<std::uint32_t>(held / width + 1);
  damage.pixels = held;
  return damage;
}

std::optional<Damage> ReadDamage(const std::filesystem::path& path) {
  const auto file = RegularFile::Open(path);
  if (!file) return std::nullopt;
  const ReadAt read = [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
    return file->ReadAt(offset, into);
  };
  const TargaFileResult parsed = ParseTargaFile(file->size(), read);
  if (!parsed.info) return std::nullopt;
  return FindDamage(*parsed.info, read);
}

}  // namespace zorvante
