#include "render/fetch.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "host/imports.h"
#include "host/services.h"
#include "render/kernels.h"
#include "render/rows.h"
#include "targa/file_access.h"
#include "targa/info.h"
#include "targa/sequence_files.h"
#include "targa/targa_records.h"

namespace kerva {
namespace {

using host::HostHandle;
using win16::HFILE;

constexpr std::int32_t kStripRows = host::kStripRows;
// Converted rows: plane rows 16 to 31, which are strip rows 15 down to 0.
constexpr std::int32_t kBottomPixelRow = kBandRows;
constexpr std::int32_t kTopPixelRow = kStripRows - 1;

bool Valid(HostHandle handle) { return handle != nullptr && *handle != nullptr; }
host::HostFileRecord* RecordOf(HostHandle handle) { return host::Deref<host::HostFileRecord>(handle); }
TargaImage* ImageOf(HostHandle handle) { return host::Deref<TargaImage>(handle); }
host::ImageBuffer* BufferOf(HostHandle handle) { return host::Deref<host::ImageBuffer>(handle); }

// Reads up to want bytes to buffer. Of the bytes that did not arrive, the first reach (those that
// a row can look at) are zeroed, so that nothing of an earlier band or file stays in them. Gives
// the bytes read.
std::int32_t ReadRows(HFILE file, std::uint8_t* buffer, std::int32_t want, std::int32_t reach) {
  if (want <= 0) return 0;
  std::int32_t got = want;
  (void)ReadHuge(file, got, buffer);
  got = std::clamp(got, 0, want);
  ClearHuge(buffer + got, std::min(want - got, reach), 0);
  return got;
}

// Reads and checks the header of the file a sequence frame is drawn from and rebuilds the image
// record from it.
VideoResult RebuildImage(HostHandle image, HFILE file) {
  (void)SeekFile(file, SeekMode::kFromStart, 0);
  TargaHeader header{};
  switch (ReadTargaHeader(file, header)) {
    case HeaderCheck::kAccepted:
      break;
    case HeaderCheck::kShort:
      return VideoResult::kHeaderShort;
    case HeaderCheck::kBadType:
      return VideoResult::kUnknownType;
    case HeaderCheck::kTooLarge:
      return VideoResult::kNotDrawn;
  }
  FillTargaImage(image, file, header);
  return VideoResult::kDrawn;
}

// Picks the file that the picture at time is read from. A still, and frame 0 of a sequence, come
// from the host's file; any other frame of a sequence from its own file, which is opened here
// (frameFile is set once it is open, so that the caller closes it on every path). The frames of a
// sequence need not share a header, so the image record is rebuilt from the header of the file
// drawn, frame 0 included.
VideoResult SelectFrame(std::int32_t time, HostHandle record, HostHandle image, HFILE& frameFile, HFILE& file) {
  const std::optional<std::uint16_t> flags = FindFileTypeFlags(RecordOf(record)->fileType);
  if (!flags) return VideoResult::kNotDrawn;
  if (!IsSequenceType(*flags)) return VideoResult::kDrawn;
  const std::int32_t frameIndex = FrameIndex(time);
  if (frameIndex == 0) return RebuildImage(image, file);

  host::FileSpec fileSpec;
  std::memcpy(&fileSpec, &RecordOf(record)->fileSpec, sizeof fileSpec);
  if (!SelectSequenceFrame(fileSpec, frameIndex)) return VideoResult::kNotDrawn;
  HFILE frame = win16::HFILE_ERROR;
  if (OpenFileSpec(SpecHeaderOf(fileSpec), fileSpec.path, 0, frame) != 0 || frame < 0) return VideoResult::kNotDrawn;
  frameFile = frame;
  file = frame;
  return RebuildImage(image, frame);
}

// What the band loop needs of the image record, taken once before it.
struct Picture {
  host::RECT bounds{};
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t fileRowBytes = 0;
  std::uint32_t dataOffset = 0;
  std::uint16_t descriptor = 0;
  std::uint16_t mapFirst = 0;
  const RowDispatch* row = nullptr;
};

Picture PictureOf(const TargaImage& image) {
  Picture picture;
  picture.bounds = image.bounds;
  picture.width = std::int32_t{image.bounds.right} - image.bounds.left;
  picture.height = std::int32_t{image.bounds.bottom} - image.bounds.top;
  picture.fileRowBytes = picture.width * tga::BytesOfDepth(image.pixelDepth);
  picture.dataOffset = image.dataOffset;
  picture.descriptor = image.descriptor;
  picture.mapFirst = image.mapFirst;
  picture.row = &SelectRow(image.imageType, image.pixelDepth);
  return picture;
}

// Only the converted rows' alpha is ever copied, and of each only the picture's width: that much
// is cleared, so that formats without alpha copy zeros.
void ClearCopiedAlpha(host::ImageBuffer& strip, std::int32_t width) {
  const std::int32_t alphaRowBytes = strip.alphaRowBytes;
  const std::int32_t bytes = std::min(width, alphaRowBytes);
  if (bytes == alphaRowBytes) {
    ClearHuge(strip.alphaRow(kBottomPixelRow), kBandRows * alphaRowBytes, 0);
    return;
  }
  for (std::int32_t row = kBottomPixelRow; row <= kTopPixelRow; ++row)
    std::memset(strip.alphaRow(static_cast<std::uint32_t>(row)), 0, static_cast<std::size_t>(bytes));
}

// How a picture's rows sit in the strip. File data that is not read into the fetch's own buffer
// (OwnReadArea) is read from the pixel plane's first byte into the read area, which ends before the
// converted rows begin: as many rows a read as it holds (a narrow strip holds fewer than a band).
struct StripLayout {
  std::int32_t readBytes = 0;       // the read area: plane rows 0-15
  std::int32_t rowsPerRead = 0;     // uncompressed rows one read holds
  std::int32_t packetRowBytes = 0;  // the most one run-length row can take
  bool topFirst = false;
  std::int32_t firstRow = 0;  // the plane row of a band's first row, then one a row on
  std::int32_t rowStep = 0;
  // The rows are a plain copy of the file's and land one after another in memory: each band is
  // read straight into its place.
  bool placed = false;
};

// A left-to-right 24-bit row is already in strip order. Stored bottom-up, the rows of a band go to
// plane rows 16, 17, ...; in a strip whose rows are exactly as long as the file's they follow each
// other in memory as they do in the file.
bool PlacedInStrip(const Picture& picture, const host::ImageBuffer& strip) {
  const tga::Format* format = picture.row->format;
  return format != nullptr && format->layout == tga::PixelLayout::kBgr24 && !format->runLength &&
         !tga::TopFirst(picture.descriptor) && !tga::RightToLeft(picture.descriptor) &&
         std::int32_t{strip.pixelRowBytes} == picture.fileRowBytes;
}

// Nothing when the strip cannot hold the picture's rows: the host hands over a strip that holds
// every picture it fetches, and one that does not is not drawn into.
std::optional<StripLayout> LayOutStrip(const Picture& picture, const host::ImageBuffer& strip) {
  StripLayout layout;
  layout.readBytes = kBandRows * std::int32_t{strip.pixelRowBytes};
  layout.rowsPerRead = layout.readBytes / std::max(picture.fileRowBytes, 1);
  // Each pixel a packet of its own, with one header byte.
  layout.packetRowBytes = std::min(picture.fileRowBytes + picture.width, layout.readBytes);
  layout.topFirst = tga::TopFirst(picture.descriptor);
  layout.firstRow = layout.topFirst ? kTopPixelRow : kBottomPixelRow;
  layout.rowStep = layout.topFirst ? -1 : 1;
  if (strip.pixelRowBytes < kStripPixelBytes * picture.width || strip.alphaRowBytes < picture.width) return {};
  const bool stored = picture.row->format != nullptr && !picture.row->format->runLength;
  if (stored && layout.rowsPerRead < 1) return {};
  layout.placed = PlacedInStrip(picture, strip);
  return layout;
}

// Rows that need no conversion, in a strip laid out for them (StripLayout::placed): the band's file
// data is read straight into its converted rows. A pixel of which only some bytes arrived is black,
// as the converter leaves it; the bytes that did not arrive are zeroed by the read.
class PlacedBands {
 public:
  PlacedBands(HFILE file, const Picture& picture) : file_(file), rowBytes_(picture.fileRowBytes) {}
  void Draw(host::ImageBuffer& strip, std::int32_t bandRows) {
    std::uint8_t* rows = strip.pixelRow(kBottomPixelRow);
    const std::int32_t want = bandRows * rowBytes_;
    const std::int32_t got = ReadRows(file_, rows, want, want);
    const std::int32_t whole = got / kStripPixelBytes * kStripPixelBytes;
    ClearHuge(rows + whole, got - whole, 0);
  }

 private:
  HFILE file_;
  std::int32_t rowBytes_;
};

// The rows of a type and depth that no converter shows: nothing is read.
struct NoRowData {
  void Give(std::uint8_t* readArea, RowArgs& args) {
    args.source = readArea;
    args.sourceBytes = 0;
  }
  void Took(std::int32_t) {}
};

// File data of uncompressed rows is read into a buffer of the fetch's own, off the strip, when a
// row fits it: one system read of whole rows at a time. The strip's read area is then never
// written, the converted rows are the only strip rows a band writes, and rows read ahead for later
// bands stay where they are when the strip moves.
struct OwnReadArea {
  alignas(64) std::uint8_t bytes[kPieceBytes];
};

// Uncompressed rows: as many whole rows as the area they are read into holds are read at a time,
// and the rows of every band they reach are converted from there (nothing else writes to that
// area, and the rows are offsets into it, so they stay right when the strip moves). The area is
// the fetch's own when given, else the strip's read area. A picture of a few bands is one or two
// reads.
class StoredRowData {
 public:
  StoredRowData(HFILE file, const Picture& picture, const StripLayout& layout, OwnReadArea* own)
      : file_(file),
        own_(own),
        rowBytes_(picture.fileRowBytes),
        rowsPerRead_(own != nullptr ? kPieceBytes / picture.fileRowBytes : layout.rowsPerRead),
        rowsUnread_(picture.height) {}
  void Give(std::uint8_t* readArea, RowArgs& args) {
    std::uint8_t* area = own_ != nullptr ? own_->bytes : readArea;
    if (rowsLeft_ == 0) {
      rowsLeft_ = std::min(rowsPerRead_, rowsUnread_);
      rowsUnread_ -= rowsLeft_;
      const std::int32_t want = rowsLeft_ * rowBytes_;
      held_ = ReadRows(file_, area, want, want);
      offset_ = 0;
    }
    args.source = area + offset_;
    args.sourceBytes = held_ - offset_;
    offset_ += rowBytes_;
    --rowsLeft_;
  }
  void Took(std::int32_t) {}

 private:
  HFILE file_;
  OwnReadArea* own_;
  std::int32_t rowBytes_;
  std::int32_t rowsPerRead_;
  std::int32_t rowsUnread_;
  std::int32_t rowsLeft_ = 0;
  std::int32_t held_ = 0;
  std::int32_t offset_ = 0;
};

// Run-length rows are read a read area at a time: the rows are decoded from it while it still
// holds the most that a row can take (or all that is left of the file); when it does not, what it
// holds from the next row's start on moves to its start and the file is read on behind that. The
// bytes are offsets into the area, so they stay right when the strip moves.
class PacketRowData {
 public:
  PacketRowData(HFILE file, const Picture& picture, const StripLayout& layout)
      : file_(file),
        position_(static_cast<std::int32_t>(picture.dataOffset)),
        readBytes_(layout.readBytes),
        rowBytes_(layout.packetRowBytes) {}
  void Give(std::uint8_t* readArea, RowArgs& args) {
    std::int32_t offset = position_ - start_;
    if (held_ >= 0 && offset >= 0 && offset <= held_ && held_ - offset < rowBytes_ && !atEnd_) {
      // The bytes not yet taken move to the area's start, and the file, which stands just past
      // them, is read on from there: no seek, and nothing read twice.
      const std::int32_t kept = held_ - offset;
      std::memmove(readArea, readArea + offset, static_cast<std::size_t>(kept));
      const std::int32_t want = readBytes_ - kept;
      const std::int32_t got = ReadRows(file_, readArea + kept, want, rowBytes_);
      held_ = kept + got;
      atEnd_ = got < want;
      start_ = position_;
      offset = 0;
    } else if (held_ < 0 || offset < 0 || offset > held_) {
      (void)SeekFile(file_, SeekMode::kFromStart, position_);
      // A row takes at most rowBytes_ from where it starts, which is never past the bytes held.
      held_ = ReadRows(file_, readArea, readBytes_, rowBytes_);
      atEnd_ = held_ < readBytes_;
      start_ = position_;
      offset = 0;
    }
    args.source = readArea + offset;
    args.sourceBytes = std::min(held_ - offset, rowBytes_);
  }
  void Took(std::int32_t taken) { position_ += taken; }

 private:
  HFILE file_;
  std::int32_t position_;
  std::int32_t readBytes_;
  std::int32_t rowBytes_;
  std::int32_t start_ = 0;
  std::int32_t held_ = -1;  // nothing read yet
  bool atEnd_ = false;
};

// Copies the converted rows of the band of bandRows rows after rowsDone onto their part of the
// destination rectangle. False when the host gives no destination buffer.
bool CopyBand(HostHandle strip, const Picture& picture, const StripLayout& layout, std::int32_t rowsDone,
              std::int32_t bandRows, std::uint16_t destBufferId, const host::RECT& destRect) {
  host::RECT source;
  host::RECT destination;
  if (layout.topFirst) {
    win16::SetRect(&source, 0, 0, picture.bounds.right, static_cast<std::int16_t>(bandRows));
  } else {
    win16::SetRect(&source, 0, static_cast<std::int16_t>(kBandRows - bandRows), picture.bounds.right,
                   static_cast<std::int16_t>(kBandRows));
  }
  win16::SetRect(&destination, 0, 0, picture.bounds.right, static_cast<std::int16_t>(bandRows));
  win16::OffsetRect(&destination, 0,
                    static_cast<std::int16_t>(layout.topFirst ? rowsDone : picture.height - rowsDone - bandRows));
  MapRect(destination, picture.bounds, destRect);

  const HostHandle target = host::HostGetImageBuffer(destBufferId);
  if (!Valid(target)) return false;
  (void)host::HostCopyRect(BufferOf(strip), BufferOf(target), &source, &destination);
  return true;
}

// Each row of a band converted, one after another, from the file data that RowData gives it.
template <class RowData>
class ConvertedBands {
 public:
  ConvertedBands(HostHandle image, const Picture& picture, const StripLayout& layout, RowData data, RowArgs args)
      : image_(image), picture_(picture), layout_(layout), data_(data), args_(args) {}
  void Draw(host::ImageBuffer& strip, std::int32_t bandRows) {
    args_.palette = ImageOf(image_)->palette;
    for (std::int32_t n = 0; n < bandRows; ++n) {
      const auto planeRow = static_cast<std::uint32_t>(layout_.firstRow + layout_.rowStep * n);
      args_.pixelRow = strip.pixelRow(planeRow);
      args_.alphaRow = strip.alphaRow(planeRow);
      data_.Give(strip.pixelRow(0), args_);
      data_.Took(picture_.row->proc(args_));
    }
  }

 private:
  HostHandle image_;
  const Picture& picture_;
  const StripLayout& layout_;
  RowData data_;
  RowArgs args_;
};

template <class RowData>
ConvertedBands<RowData> Converted(HostHandle image, const Picture& picture, const StripLayout& layout, RowData data,
                                  const RowArgs& args) {
  return ConvertedBands<RowData>(image, picture, layout, data, args);
}

// The band loop. Addresses inside host blocks are worked out again after every host call.
template <class Bands>
VideoResult DrawBands(HostHandle strip, const Picture& picture, const StripLayout& layout, Bands bands,
                      std::uint16_t destBufferId, const host::RECT& destRect) {
  for (std::int32_t rowsDone = 0; rowsDone < picture.height;) {
    const std::int32_t bandRows = std::min(kBandRows, picture.height - rowsDone);
    bands.Draw(*BufferOf(strip), bandRows);
    if (!CopyBand(strip, picture, layout, rowsDone, bandRows, destBufferId, destRect)) return VideoResult::kNotDrawn;
    rowsDone += bandRows;
  }
  return VideoResult::kDrawn;
}

// Draws the picture band by band from file into the destination buffer.
VideoResult DrawPicture(HostHandle image, HFILE file, std::uint16_t destBufferId, const host::RECT& destRect) {
  const host::HostGlobals* globals = host::HostGetGlobals();
  if (globals == nullptr) return VideoResult::kNotDrawn;
  const HostHandle strip = host::HostGetImageBuffer(globals->stripBufferId);
  if (!Valid(strip)) return VideoResult::kNotDrawn;

  const Picture picture = PictureOf(*ImageOf(image));
  if (picture.width <= 0 || picture.height <= 0) return VideoResult::kDrawn;
  ClearCopiedAlpha(*BufferOf(strip), picture.width);
  const std::optional<StripLayout> layout = LayOutStrip(picture, *BufferOf(strip));
  if (!layout) return VideoResult::kNotDrawn;

  PaletteTables paletteTables;
  RleCarry carry;
  RowArgs args;
  args.width = picture.width;
  args.fileRowBytes = picture.fileRowBytes;
  args.mapFirst = picture.mapFirst;
  args.descriptor = picture.descriptor;
  args.carry = &carry;
  if (picture.row->format != nullptr && picture.row->format->layout == tga::PixelLayout::kIndex8) {
    RowKernelsInUse().makePaletteTables(ImageOf(image)->palette, paletteTables);
    args.paletteTables = &paletteTables;
  }

  (void)SeekFile(file, SeekMode::kFromStart, static_cast<std::int32_t>(picture.dataOffset));
  if (layout->placed) return DrawBands(strip, picture, *layout, PlacedBands(file, picture), destBufferId, destRect);
  if (picture.row->format == nullptr)
    return DrawBands(strip, picture, *layout, Converted(image, picture, *layout, NoRowData{}, args), destBufferId,
                     destRect);
  if (picture.row->format->runLength)
    return DrawBands(strip, picture, *layout,
                     Converted(image, picture, *layout, PacketRowData(file, picture, *layout), args), destBufferId,
                     destRect);
  if (picture.fileRowBytes > kPieceBytes)
    return DrawBands(strip, picture, *layout,
                     Converted(image, picture, *layout, StoredRowData(file, picture, *layout, nullptr), args),
                     destBufferId, destRect);
  OwnReadArea own;
  return DrawBands(strip, picture, *layout,
                   Converted(image, picture, *layout, StoredRowData(file, picture, *layout, &own), args), destBufferId,
                   destRect);
}

std::int16_t MapCoordinate(std::int16_t value, std::int16_t fromFirst, std::int16_t fromLast, std::int16_t toFirst,
                           std::int16_t toLast) {
  // Differences wrap to 16 bits as the coordinates do; their product always fits 32 bits.
  const std::int32_t fromExtent = static_cast<std::int16_t>(fromLast - fromFirst);
  if (fromExtent == 0) return toFirst;
  const std::int32_t offset = static_cast<std::int16_t>(value - fromFirst);
  const std::int32_t toExtent = static_cast<std::int16_t>(toLast - toFirst);
  const std::int32_t quotient = offset * toExtent / fromExtent;
  return static_cast<std::int16_t>(static_cast<std::int16_t>(quotient) + toFirst);
}

}  // namespace

VideoResult DrawFrame(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId, const host::RECT& target) {
  const HostHandle record = host::HostGetFileRecord(fileRef);
  if (!Valid(record)) return VideoResult::kNotDrawn;
  const HostHandle image = RecordOf(record)->imageRecord.get();
  if (!Valid(image)) return VideoResult::kNotDrawn;

  const HFILE hostFile = host::HostOpenFile(fileRef);
  if (hostFile < 0) return VideoResult::kNotDrawn;
  HFILE frameFile = win16::HFILE_ERROR;
  HFILE file = hostFile;
  VideoResult result = SelectFrame(time, record, image, frameFile, file);
  if (result == VideoResult::kDrawn) result = DrawPicture(image, file, destBufferId, target);

  host::HostCloseFile(fileRef);
  if (frameFile != win16::HFILE_ERROR) (void)CloseFileCounted(frameFile);
  return result;
}

void MapPoint(win16::les16& x, win16::les16& y, const host::RECT& from, const host::RECT& to) {
  x = MapCoordinate(x, from.left, from.right, to.left, to.right);
  y = MapCoordinate(y, from.top, from.bottom, to.top, to.bottom);
}

void MapRect(host::RECT& rect, const host::RECT& from, const host::RECT& to) {
  MapPoint(rect.left, rect.top, from, to);
  MapPoint(rect.right, rect.bottom, from, to);
}

void ClearHuge(void* destination, std::int32_t byteCount, std::uint8_t value) {
  if (destination == nullptr) return;
  auto* out = static_cast<std::uint8_t*>(destination);
  for (std::int32_t left = byteCount; left > 0;) {
    const std::int32_t piece = std::min(left, kFillPieceBytes);
    std::memset(out, value, static_cast<std::size_t>(piece));
    out += piece;
    left -= piece;
  }
}

}  // namespace kerva
