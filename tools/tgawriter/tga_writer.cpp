/*
 * Builds a whole Targa file in one growing byte vector, strictly from front to back: header, image
 * ID, colour map, pixels, then the optional extension area and footer. EncodeTga drives this, with
 * Bytes appending the fields, StoredRows putting the pixels into file order and EncodePackets
 * compressing them for run-length types. Since nothing already written is patched, each part's
 * offset is read from the vector's size just before that part is added, and the footer can point
 * back to the extension area. WriteFile is the step that touches the disk.
 */
#include "tgawriter/tga_writer.h"

#include <algorithm>
#include <fstream>

namespace tgawriter {
namespace {

constexpr std::uint8_t kDefaultMapEntrySize = 24;
constexpr std::size_t kNameField = sizeof(tga::ExtensionArea::author);
constexpr std::size_t kCommentsField = sizeof(tga::ExtensionArea::comments);

// Appends to a vector it does not own, which must outlive it. EncodeTga also inserts into that
// vector directly, and size() still gives the right offset.
class Bytes {
 public:
  explicit Bytes(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint32_t value) { out_.push_back(static_cast<std::uint8_t>(value)); }
  void le16(std::uint32_t value) {
    u8(value);
    u8(value >> 8);
  }
  void le32(std::uint32_t value) {
    le16(value);
    le16(value >> 16);
  }
  void value(std::uint32_t v, std::size_t bytes) {
    // Bytes past the fourth are written as 0, because shifting a 32-bit value by 32 or more is
    // undefined.
    for (std::size_t i = 0; i < bytes; ++i) u8(i < 4 ? v >> (8 * i) : 0);
  }
  void text(const std::string& s, std::size_t field) {
    // Keeps one byte back, so even a cut string ends in a zero; the rest of the field is filled
    // with zeros.
    const std::size_t kept = std::min(s.size(), field - 1);
    out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(kept));
    out_.insert(out_.end(), field - kept, 0);
  }
  std::size_t size() const { return out_.size(); }

 private:
  std::vector<std::uint8_t>& out_;
};

// The pixel values in storage order: rows bottom first unless topFirst, pixels left to right unless
// rightToLeft.
std::vector<std::vector<std::uint32_t>> StoredRows(const Picture& picture, const Options& options) {
  std::vector<std::vector<std::uint32_t>> rows(picture.height, std::vector<std::uint32_t>(picture.width, 0));
  for (int y = 0; y < picture.height; ++y) {
    auto& row = rows[options.topFirst ? y : picture.height - 1 - y];
    for (int x = 0; x < picture.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
      // A pixel missing from a short list is stored as 0, and surplus ones are never read.
      row[options.rightToLeft ? picture.width - 1 - x : x] = i < picture.pixels.size() ? picture.pixels[i] : 0;
    }
  }
  return rows;
}

// The length of the run starting at i, at least 1 and at most kMaxPacketPixels; a longer run
// continues in the next packet.
std::size_t RunAt(std::span<const std::uint32_t> pixels, std::size_t i) {
  std::size_t n = 1;
  while (i + n < pixels.size() && n < kMaxPacketPixels && pixels[i + n] == pixels[i]) ++n;
  return n;
}

void EncodePackets(Bytes& out, std::span<const std::uint32_t> pixels, std::size_t pixelBytes, Packets packets) {
  std::size_t i = 0;
  while (i < pixels.size()) {
    const std::size_t run = RunAt(pixels, i);
    if (packets == Packets::kRunOnly || (packets == Packets::kMixed && run >= 2)) {
      out.u8(tga::PacketHeader(true, static_cast<std::int32_t>(run)));
      out.value(pixels[i], pixelBytes);
      i += run;
      continue;
    }
    std::size_t n = 1;
    // In mixed mode a raw packet stops where a run of two or more begins: 7 8 9 9 gives raw 7 8,
    // then a run of 9. Every packet takes at least one pixel, so the outer loop ends.
    while (i + n < pixels.size() && n < kMaxPacketPixels && (packets == Packets::kRawOnly || RunAt(pixels, i + n) < 2))
      ++n;
    out.u8(tga::PacketHeader(false, static_cast<std::int32_t>(n)));
    for (std::size_t k = 0; k < n; ++k) out.value(pixels[i + k], pixelBytes);
    i += n;
  }
}

// The fields carry no tags, so their order and widths alone place them; together they must fill
// the kExtensionBytes stated first.
void WriteExtension(Bytes& out, const Extension& e) {
  out.le16(kExtensionBytes);
  out.text(e.author, kNameField);
  out.text(e.comments, kCommentsField);
  for (std::uint16_t v : e.stamp) out.le16(v);
  out.text(e.jobName, kNameField);
  for (std::uint16_t v : e.jobTime) out.le16(v);
  out.text(e.software, kNameField);
  out.le16(e.softwareVersion);
  out.u8(static_cast<std::uint8_t>(e.versionLetter));
  out.le32(e.keyColour);
  out.le16(e.aspectNumerator);
  out.le16(e.aspectDenominator);
  out.le16(e.gammaNumerator);
  out.le16(e.gammaDenominator);
  out.le32(0);  // colour correction table
  out.le32(0);  // postage stamp
  out.le32(0);  // scan line table
  out.u8(e.attributesType);
}

}  // namespace

Picture Picture::Filled(std::uint16_t width, std::uint16_t height, std::uint32_t value) {
  // Widened before multiplying, as 65535 * 65535 does not fit in an int.
  return Picture{width, height, std::vector<std::uint32_t>(std::size_t{width} * height, value)};
}

std::size_t PixelBytes(std::uint8_t pixelDepth) { return static_cast<std::size_t>(tga::BytesOfDepth(pixelDepth)); }

std::vector<std::uint8_t> EncodeTga(const Picture& picture, const Options& options, Layout* layout) {
  std::vector<std::uint8_t> file;
  Bytes out(file);
  // The length field is a single byte, so a longer ID is cut to 255 and the same count is used
  // when its bytes are inserted.
  const std::size_t idLength = std::min<std::size_t>(options.imageId.size(), 255);
  const std::uint8_t descriptor = tga::MakeDescriptor(options.alphaBits, options.rightToLeft, options.topFirst);
  out.u8(static_cast<std::uint32_t>(idLength));
  out.u8(options.colourMapType.value_or(options.colourMap.empty() ? 0 : tga::kColourMapIncluded));
  out.u8(options.imageType);
  out.le16(options.mapFirst);
  out.le16(static_cast<std::uint32_t>(options.colourMap.size()));
  const std::uint8_t mapEntrySize = options.mapEntrySize.value_or(options.colourMap.empty() ? 0 : kDefaultMapEntrySize);
  out.u8(mapEntrySize);
  out.le16(options.xOrigin);
  out.le16(options.yOrigin);
  out.le16(picture.width);
  out.le16(picture.height);
  out.u8(options.pixelDepth);
  out.u8(descriptor);
  file.insert(file.end(), options.imageId.begin(), options.imageId.begin() + static_cast<std::ptrdiff_t>(idLength));

  Layout where;
  where.mapOffset = out.size();
  for (std::uint32_t entry : options.colourMap) out.value(entry, PixelBytes(mapEntrySize));
  where.dataOffset = out.size();

  const std::size_t pixelBytes = PixelBytes(options.pixelDepth);
  const auto rows = StoredRows(picture, options);
  if (!tga::IsRunLengthType(options.imageType)) {
    for (const auto& row : rows)
      for (std::uint32_t v : row) out.value(v, pixelBytes);
  } else if (options.packetsAcrossRows) {
    // Joins all rows first so that a packet may run over a row's end; the other branch encodes row
    // by row and so ends its packets there.
    std::vector<std::uint32_t> all;
    for (const auto& row : rows) all.insert(all.end(), row.begin(), row.end());
    EncodePackets(out, all, pixelBytes, options.packets);
  } else {
    for (const auto& row : rows) EncodePackets(out, row, pixelBytes, options.packets);
  }
  where.dataEnd = out.size();

  if (options.extension) {
    where.extensionOffset = out.size();
    WriteExtension(out, *options.extension);
  }
  if (options.footer || options.extension) {
    where.footerOffset = out.size();
    // Stays 0 when only a footer was asked for, which marks the file as having no extension area.
    out.le32(static_cast<std::uint32_t>(where.extensionOffset));
    out.le32(0);  // developer directory
    file.insert(file.end(), std::begin(tga::kSignature), std::end(tga::kSignature));
  }
  if (layout != nullptr) *layout = where;
  return file;
}

std::vector<std::uint8_t> CutShort(std::span<const std::uint8_t> file, std::size_t length) {
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(length, file.size()))};
}

void PutLe16(std::vector<std::uint8_t>& file, std::size_t offset, std::uint16_t value) {
  // Writing past the end grows the file, filling any gap with zeros.
  if (file.size() < offset + 2) file.resize(offset + 2, 0);
  file[offset] = static_cast<std::uint8_t>(value);
  file[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

bool WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also gives false, since the stream is then already in a failed state and write
  // does nothing.
  return static_cast<bool>(stream);
}

}  // namespace tgawriter
