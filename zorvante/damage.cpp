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

// Reads the file forward through a window of its bytes, for a walk that looks at one packet header
// after another.
class Window {
 public:
  Window(const ReadAt& read, std::uint64_t end) : read_(read), end_(end) {}

  // The byte at offset, which is below the end; nullopt when it cannot be read.
  std::optional<std::uint8_t> At(std::uint64_t offset) {
    if (offset < start_ || offset >= start_ + held_) {
      start_ = offset;
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size(), end_ - offset));
      held_ = read_(offset, std::span(bytes_).first(wanted));
      if (held_ == 0) return std::nullopt;
    }
    return bytes_[static_cast<std::size_t>(offset - start_)];
  }

 private:
  static constexpr std::size_t kWindowBytes = 64 * 1024;
  const ReadAt& read_;
  std::uint64_t end_;
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  std::array<std::uint8_t, kWindowBytes> bytes_{};
};

// The pixels whose bytes the run-length data from offset to end holds, up to pixels: a packet cut
// short gives the whole pixels of it that are there.
std::uint64_t PacketPixelsHeld(const ReadAt& read, std::uint64_t offset, std::uint64_t end, std::uint64_t pixelBytes,
                               std::uint64_t pixels) {
  Window window(read, end);
  std::uint64_t held = 0;
  while (held < pixels && offset < end) {
    const auto header = window.At(offset);
    if (!header) break;
    ++offset;
    const auto count = static_cast<std::uint64_t>(tga::PacketPixels(*header));
    const bool run = tga::IsRunPacket(*header);
    const std::uint64_t bytes = run ? pixelBytes : count * pixelBytes;
    if (bytes > end - offset) {
      if (!run) held += (end - offset) / pixelBytes;
      break;
    }
    offset += bytes;
    held += count;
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
