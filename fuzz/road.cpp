/*
 * Runs one Targa file through XGETINFO and XGETVIDEO inside a simulated host and reports the first
 * broken rule as text. A Session writes the file to disk as numbered frames, registers it as a
 * still and as a sequence, and makes four destination buffers; its Info and Video calls compare
 * records, handles, open files and guarded memory before and after the plug-in runs. Info has to
 * succeed for a file before Video can draw it. CheckRoad runs the main checks first, then repeats
 * the drawing with a fitted and a narrow strip. Sessions share one folder on disk, so they must
 * follow one another and not overlap.
 */
#include "road.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "host/imports.h"
#include "plugin/get_info.h"
#include "plugin/get_video.h"
#include "plugin/resources.h"
#include "render/fetch.h"
#include "targa/info.h"
#include "targa/targa_records.h"
#include "tga/header.h"
#include "tga/sequence.h"
#include "win16/dos_path.h"
#include "win16/faults.h"
#include "win16/module.h"
#include "zorvante/damage.h"
#include "zorvante/targa_file.h"

namespace kerva_fuzz {
namespace {

constexpr std::size_t kWidthOffset = offsetof(kerva::TargaHeader, width);
constexpr std::size_t kHeightOffset = offsetof(kerva::TargaHeader, height);
constexpr std::size_t kTypeOffset = offsetof(kerva::TargaHeader, imageType);
constexpr std::size_t kDescriptorOffset = offsetof(kerva::TargaHeader, descriptor);
constexpr std::uint8_t kInfoGuard = 0xA7;
constexpr std::uint8_t kDestGuard = 0x5A;
constexpr std::uint8_t kStripGuard = 0xC3;
using kerva::kTargaImageBytes;
// A result above this code is a violation. Info and Video also return it themselves when the
// set-up they need is missing.
constexpr std::uint8_t kHighestCode = host::kResultNoResource;

// Low byte first, without a bounds check: callers must have tested the file against the header
// length.
std::uint16_t Le16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// One folder per process below the temporary directory, removed at exit.
class RoadFolder {
 public:
  // mkdtemp fills in the X characters in place, so it needs the string's own writable buffer. On
  // failure path_ stays empty, and the destructor then removes nothing.
  RoadFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kerva-road-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~RoadFolder() {
    // The error_code overload ignores a failed removal instead of throwing out of a destructor.
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The folder is made on the first call and shared by all sessions of the process; the static
// object's destructor removes it at a normal exit.
const std::filesystem::path& FolderRoot() {
  static const RoadFolder folder;
  return folder.path();
}

// Gives the bytes of the first resource of type XREF, or an empty span when the table has none.
std::span<const std::uint8_t> XrefBytes() {
  for (const win16::ResourceEntry& entry : kerva::ResourceTable())
    if (std::string_view(entry.type) == "XREF") return entry.bytes;
  return {};
}

bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Truncation matters when a frame is replaced: without it, a frame cut inside its header would
  // keep the tail of the longer file written before.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Describe(std::string_view call, std::string_view what) {
  std::string text(call);
  text += ": ";
  text += what;
  return text;
}

// Copies the object's raw bytes, padding included, so that a later comparison covers the whole
// record and not just its named fields. The copy keeps the old state while the record itself goes
// on changing.
template <class T>
std::vector<std::uint8_t> BytesOf(const T& value) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(&value);
  return {first, first + sizeof(T)};
}

// A guard value that differs from its neighbours, so a shifted copy shows.
std::uint8_t GuardAt(std::uint8_t seed, std::size_t index) {
  // The factor 7 changes the value from byte to byte, but 7 x 256 is 0 in the low byte, so alone
  // it would repeat every 256 bytes. The second term breaks that: index 0 gives the seed itself,
  // index 256 gives seed ^ 13.
  return static_cast<std::uint8_t>(seed ^ (index * 7 + (index >> 8) * 13));
}

// Address and layout of an image buffer: the record up to kPixelPlane, the pixel rows, then the
// alpha rows from alphaOffset, which bytes() takes to be the last part. The base pointer holds
// only while the block stays where it is, so Video builds new views after the plug-in call.
struct BufferView {
  std::uint8_t* base;
  std::uint32_t pixelRowBytes;
  std::uint32_t alphaRowBytes;
  std::uint32_t alphaOffset;
  std::uint32_t rows;
  std::size_t bytes() const { return std::size_t{alphaOffset} + std::size_t{alphaRowBytes} * rows; }
  std::uint8_t* pixel(std::uint32_t planeRow) const {
    return base + host::ImageBuffer::kPixelPlane + std::size_t{planeRow} * pixelRowBytes;
  }
  std::uint8_t* alpha(std::uint32_t planeRow) const {
    return base + alphaOffset + std::size_t{planeRow} * alphaRowBytes;
  }
};

BufferView ViewOf(host::ImageBuffer* buffer, std::uint32_t rows) {
  return {reinterpret_cast<std::uint8_t*>(buffer), buffer->pixelRowBytes, buffer->alphaRowBytes, buffer->alphaOffset,
          rows};
}

// Starts behind the record, so the layout fields survive, and covers row padding and alpha as well
// as pixels.
void FillGuard(const BufferView& view, std::uint8_t seed) {
  for (std::size_t i = host::ImageBuffer::kPixelPlane; i < view.bytes(); ++i) view.base[i] = GuardAt(seed, i);
}

// The first pixel of the destination outside rect whose bytes changed: "x, y", top row 0.
std::optional<std::string> WrittenOutsideRect(const BufferView& before, const std::vector<std::uint8_t>& beforeBytes,
                                              const BufferView& after, std::uint32_t width, const host::RECT& rect) {
  for (std::uint32_t y = 0; y < before.rows; ++y) {
    // The comparison is made in signed 64 bits, so a negative rectangle edge is not turned into a
    // huge unsigned number.
    const std::int64_t rectRow = static_cast<std::int64_t>(y);
    const bool rowInside = rectRow >= rect.top && rectRow < rect.bottom;
    // Rows are stored bottom up: in a buffer of 40 rows, y = 0 is plane row 39 and y = 39 is plane
    // row 0.
    const std::uint32_t planeRow = before.rows - 1 - y;
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool inside =
          rowInside && static_cast<std::int64_t>(x) >= rect.left && static_cast<std::int64_t>(x) < rect.right;
      if (inside) continue;
      // Works out an offset instead of a pointer, because the block may lie at another address
      // after the call. The same offset then serves the saved bytes and the new block.
      const std::size_t pixel =
          static_cast<std::size_t>(before.pixel(planeRow) - before.base) + host::kPixelBytes * std::size_t{x};
      const std::size_t alpha = static_cast<std::size_t>(before.alpha(planeRow) - before.base) + x;
      if (std::memcmp(after.base + pixel, beforeBytes.data() + pixel, host::kPixelBytes) != 0 ||
          after.base[alpha] != beforeBytes[alpha])
        return std::to_string(x) + ", " + std::to_string(y);
    }
  }
  return std::nullopt;
}

// The strip's converted rows (plane rows 16 to 31) hold 3 x width bytes; the padding after them
// stays. Alpha is either cleared or one of those rows' first width bytes. What was written
// elsewhere, when anything was.
std::optional<std::string> StripWrittenOutside(const BufferView& before, const std::vector<std::uint8_t>& beforeBytes,
                                               const BufferView& after, std::size_t width) {
  for (std::uint32_t row = kerva::kBandRows; row < host::kStripRows; ++row) {
    const std::size_t first = static_cast<std::size_t>(before.pixel(row) - before.base);
    // For a picture 5 pixels wide, bytes 0 to 14 of the row may change and those from 15 on must
    // still hold their guard. When the strip's rows are shorter than the picture's, the loop has
    // nothing to check.
    for (std::size_t i = host::kPixelBytes * width; i < before.pixelRowBytes; ++i)
      if (after.base[first + i] != beforeBytes[first + i])
        return "strip row " + std::to_string(row) + " written past its pixels";
  }
  for (std::uint32_t row = 0; row < host::kStripRows; ++row) {
    const std::size_t first = static_cast<std::size_t>(before.alpha(row) - before.base);
    // The lower rows get no allowance, so each of their alpha bytes must be 0 or its old guard
    // value. The converted rows may hold anything in their first width bytes.
    const std::size_t pixels = row >= static_cast<std::uint32_t>(kerva::kBandRows) ? width : 0;
    for (std::size_t i = pixels; i < before.alphaRowBytes; ++i) {
      const std::uint8_t value = after.base[first + i];
      if (value != 0 && value != beforeBytes[first + i])
        return "strip alpha row " + std::to_string(row) + " written outside its pixels";
    }
  }
  return std::nullopt;
}

// The pixels of rect inside the destination, top row first, 4 bytes each (b, g, r, a).
std::vector<std::uint8_t> PixelsOf(const host::ImageBuffer* destination, const host::RECT& rect) {
  std::vector<std::uint8_t> pixels;
  // The rectangle can reach past the buffer, since the buffer's sides are capped and the
  // rectangle's are not. Clamping keeps PixelAt inside the buffer, and the result then holds fewer
  // pixels than the rectangle covers.
  const std::int64_t top = std::max<std::int64_t>(rect.top, 0);
  const std::int64_t bottom = std::min<std::int64_t>(rect.bottom, zorvante::BufferHeight(destination));
  const std::int64_t left = std::max<std::int64_t>(rect.left, 0);
  const std::int64_t right = std::min<std::int64_t>(rect.right, zorvante::BufferWidth(destination));
  for (std::int64_t y = top; y < bottom; ++y)
    for (std::int64_t x = left; x < right; ++x) {
      const zorvante::Bgra p = zorvante::PixelAt(destination, static_cast<int>(x), static_cast<int>(y));
      pixels.insert(pixels.end(), {p.b, p.g, p.r, p.a});
    }
  return pixels;
}

// The host's look for pixel data that ends early (the damage walk) against the picture the
// plug-in drew of the whole file, top row first: the walk ends, stays within the file, and every
// pixel past the ones it counts is black, as the warning it gives says.
std::optional<std::string> DamageDisagrees(std::span<const std::uint8_t> file, const std::vector<std::uint8_t>& drawn) {
  const zorvante::TargaFileResult parsed = zorvante::ReadTargaBytes(file);
  if (!parsed.info) return std::nullopt;
  const auto damage = zorvante::FindDamage(*parsed.info, zorvante::BytesReader(file));
  // Other kinds of damage, or none, say nothing about where the pixels stop, so there is nothing
  // to compare.
  if (!damage || damage->kind != zorvante::DamageKind::kDataEnds) return std::nullopt;
  const tga::Header& header = parsed.info->header;
  const std::uint64_t width = header.width;
  const std::uint64_t height = header.height;
  // The row is counted from 1 and holds the first missing pixel: with width 10 and 25 pixels held,
  // it is 25 / 10 + 1 = 3. A picture without pixels meets the first condition, so the division by
  // width is not reached with 0.
  if (damage->pixels >= width * height || damage->rows != height || damage->row != damage->pixels / width + 1)
    return "the damage walk gave " + std::to_string(damage->pixels) + " pixels held, row " +
           std::to_string(damage->row) + " of " + std::to_string(damage->rows);
  // A picture cut to a capped buffer cannot be indexed by the file's width and height, so it is
  // left out.
  if (drawn.size() != 4 * width * height) return std::nullopt;
  for (std::uint64_t i = damage->pixels; i < width * height; ++i) {
    const std::uint64_t fileRow = i / width;
    const std::uint64_t fileColumn = i % width;
    // Turns file order into a place in the top-first picture. At 10 x 8, stored bottom row first
    // and left to right, pixel 25 is file row 2, column 5, and so lands at y = 7 - 2 = 5, x = 5,
    // byte offset 4 x 55 = 220.
    const std::uint64_t y = header.TopFirst() ? fileRow : height - 1 - fileRow;
    const std::uint64_t x = header.RightToLeft() ? width - 1 - fileColumn : fileColumn;
    const std::uint8_t* pixel = drawn.data() + 4 * (y * width + x);
    // Colour alone has to be black; the alpha byte is not tested.
    if (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0)
      return "the damage walk says the data ends at pixel " + std::to_string(damage->pixels) + " of " +
             std::to_string(width * height) + ", but pixel " + std::to_string(i) + " is drawn";
  }
  return std::nullopt;
}

}  // namespace

// A file shorter than a header counts as 0 x 0, which the callers treat like any other size.
PictureSize SizeOf(std::span<const std::uint8_t> file) {
  if (file.size() < static_cast<std::size_t>(tga::kHeaderBytes)) return {};
  return {Le16(file, kWidthOffset), Le16(file, kHeightOffset)};
}

// Predicts the answer of XGETINFO from the header alone, in a fixed order: length, image type,
// then size. A file with both an unknown type and a side too large is therefore expected to give
// kResultBadType. A side equal to kMaxPicture passes, and so does a side of 0.
std::uint8_t ExpectedInfoCode(std::span<const std::uint8_t> file) {
  if (file.size() < static_cast<std::size_t>(tga::kHeaderBytes)) return host::kResultBadFile;
  switch (file[kTypeOffset]) {
    case kerva::kTypeMapped:
    case kerva::kTypeTrueColour:
    case kerva::kTypeGrey:
    case kerva::kTypeRleMapped:
    case kerva::kTypeRleTrueColour:
    case kerva::kTypeRleGrey:
      break;
    default:
      return host::kResultBadType;
  }
  const PictureSize size = SizeOf(file);
  if (size.width > host::kMaxPicture || size.height > host::kMaxPicture) return host::kResultBadFile;
  return host::kResultOk;
}

std::string FrameName(int frame) {
  char name[16];
  std::snprintf(name, sizeof name, "SHOT%02d.TGA", frame);
  return name;
}

Session::Session(std::span<const std::uint8_t> file, const RoadOptions& options) : size_(SizeOf(file)) {
  zorvante::HostOptions hostOptions;
  // A strip width of 0 in the options stands for the picture's own width, kept between 1 and
  // kMaxPicture, so a header width of 0 still gives a strip one pixel wide.
  hostOptions.stripWidth = options.stripWidth != 0 ? options.stripWidth
                                                   : std::clamp<std::uint16_t>(
                                                         size_.width, 1, static_cast<std::uint16_t>(host::kMaxPicture));
  // Clearing the folder removes the frames of the session before. The check for a missing frame 2
  // relies on that, and a second live session would lose its files here.
  folder_ = FolderRoot() / "F";
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
  std::filesystem::create_directories(folder_, error);
  setUp_ = std::make_unique<kerva_test::HostSetUp>(hostOptions, XrefBytes(), kRoadDrive, FolderRoot());
  host_ = &setUp_->host();
  if (!setUp_->problem().empty()) Violate(setUp_->problem());
  for (int frame = 0; frame < options.frames; ++frame)
    if (!WriteBytes(FramePath(frame), file)) Violate("writing " + FramePath(frame).string());

  // Names the same file as FramePath(0), as the host's DOS path: the folder name F and FrameName
  // must stay the same in both.
  const std::string dosPath = std::string{kRoadDrive} + ":\\F\\" + FrameName(0);
  // One file on disk is registered twice, under two types, so that a single session can compare
  // the still with the sequence.
  still_ = host_->AddFile(dosPath, host::kTypeStill);
  sequence_ = host_->AddFile(dosPath, host::kTypeSequence);

  const int width = size_.width;
  const int height = size_.height;
  // Same size, reduced, enlarged and a single pixel: 100 x 60 gives 100 x 60, 50 x 20, 201 x 121
  // and 1 x 1. Video picks a buffer by using Dest as an index, so this order must match that type.
  // The max calls keep a one-pixel side from halving to 0.
  const int sides[4][2] = {
      {width, height}, {std::max(1, width / 2), std::max(1, height / 3)}, {2 * width + 1, 2 * height + 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    const int rectWidth = sides[i][0];
    const int rectHeight = sides[i][1];
    // The margin on both sides leaves guarded pixels around the rectangle, where stray writes
    // show. The cap applies to the buffer and not to the rectangle, so for a large picture the
    // drawing has to be clipped.
    const auto side = [](int n) { return static_cast<std::uint16_t>(std::min(n, kMaxBufferSide) + 2 * kDestMargin); };
    buffers_[i].id = host_->CreateBuffer(side(rectWidth), side(rectHeight));
    buffers_[i].rect = {static_cast<std::int16_t>(kDestMargin), static_cast<std::int16_t>(kDestMargin),
                        static_cast<std::int16_t>(kDestMargin + rectWidth),
                        static_cast<std::int16_t>(kDestMargin + rectHeight)};
  }
  if (still_ == 0 || sequence_ == 0 || buffers_[3].id == 0 || host_->stripId() == 0) Violate("host set-up failed");
  // Switched on last, so that the set-up above runs with blocks that stay in place.
  host_->memory().SetMoving(options.moving);
}

Session::~Session() {
  // host_ points into the object that setUp_ owns, so it is cleared before that object goes.
  host_ = nullptr;
  setUp_.reset();
}

std::filesystem::path Session::FramePath(int frame) const { return folder_ / FrameName(frame); }

// Keeps the first violation and drops the rest, since later ones are often its consequences. The
// session carries on after it, and callers read violation() when it suits them.
void Session::Violate(std::string what) {
  if (!violation_) violation_ = std::move(what);
}

// Replays the log of host calls, keeping for each file reference a count that may be 0 or 1, then
// checks the counters that the log cannot show: the host's open files, its free handles and the
// DOS handles. The last two must be back at their values from the start of the session.
std::optional<std::string> Session::FilesBalanced() const {
  std::map<std::int64_t, int> open;
  for (const zorvante::ServiceCall& call : host_->calls()) {
    if (call.args.empty()) continue;
    const std::int64_t fileRef = call.args[0];
    // An open that failed has a negative result and needs no close, so it is not counted.
    if (call.service == host::Service::kHostOpenFile && call.result >= 0) {
      if (open[fileRef] != 0) return "HostOpenFile(" + std::to_string(fileRef) + ") twice without a close";
      ++open[fileRef];
    } else if (call.service == host::Service::kHostCloseFile) {
      if (open[fileRef] == 0) return "HostCloseFile(" + std::to_string(fileRef) + ") without an open file";
      --open[fileRef];
    }
  }
  for (const auto& [fileRef, count] : open)
    if (count != 0) return "HostOpenFile(" + std::to_string(fileRef) + ") not closed";
  if (host_->openFiles() != 0) return std::to_string(host_->openFiles()) + " host-opened files still open";
  if (host_->globals().freeFileHandles != setUp_->startFreeFileHandles())
    return "freeFileHandles is " + std::to_string(host_->globals().freeFileHandles) + ", was " +
           std::to_string(setUp_->startFreeFileHandles());
  if (win16::faults::Get().openFiles != setUp_->startOpenFiles())
    return std::to_string(win16::faults::Get().openFiles - setUp_->startOpenFiles()) + " DOS file handles left open";
  return std::nullopt;
}

std::vector<std::uint8_t> Session::ImageRecordBytes(std::uint16_t fileRef) {
  const auto* block = static_cast<const std::uint8_t*>(host_->ImageRecord(fileRef));
  // No record gives an empty vector, so comparing the bytes before and after a call also notices a
  // record that appears or vanishes.
  if (block == nullptr) return {};
  return {block, block + kTargaImageBytes};
}

// Calls XGETINFO once and judges its effects. Rules for all outcomes come first; then a refused or
// already imported file must leave no trace, while a first success must keep one new block and
// change just the answer fields of the file record.
std::uint8_t Session::Info(std::uint16_t fileRef) {
  const std::string call = "XGETINFO(" + std::to_string(fileRef) + ")";
  host::HostFileRecord* record = host_->FileRecord(fileRef);
  if (record == nullptr) {
    Violate(Describe(call, "no file record"));
    return kHighestCode;
  }
  const std::vector<std::uint8_t> recordBefore = BytesOf(*record);
  // An image record left by an earlier call marks the file as imported. A further XGETINFO must
  // then answer kResultOk, reset the answer and change nothing else.
  const bool imported = !record->imageRecord.empty();
  const std::vector<std::uint8_t> globalsBefore = BytesOf(host_->globals());
  const std::size_t handlesBefore = host_->memory().liveHandles();
  const std::size_t pointersBefore = host_->memory().livePointers();

  host::ImportInfo info;
  // Filling the answer with a known byte before the call lets the checks tell a field that was
  // left alone from one that was set to 0.
  std::memset(static_cast<void*>(&info), kInfoGuard, sizeof info);
  const std::vector<std::uint8_t> guardInfo = BytesOf(info);
  const std::uint16_t result = kerva::XGETINFO(fileRef, &info);
  lastInfo_ = info;
  // The code is in the low byte of the result; the high byte is not looked at.
  const std::uint8_t code = static_cast<std::uint8_t>(result & 0xFF);

  record = host_->FileRecord(fileRef);
  const std::vector<std::uint8_t> recordAfter = BytesOf(*record);
  const std::vector<std::uint8_t> infoAfter = BytesOf(info);
  // A reset answer has its bounds and hasVideo at 0, while the bytes from duration up to hasVideo
  // and those from reserved on still hold the guard.
  const auto infoReset = [&] {
    return info.bounds.left == 0 && info.bounds.top == 0 && info.bounds.right == 0 && info.bounds.bottom == 0 &&
           info.hasVideo == 0 &&
           std::equal(infoAfter.begin() + offsetof(host::ImportInfo, duration),
                      infoAfter.begin() + offsetof(host::ImportInfo, hasVideo),
                      guardInfo.begin() + offsetof(host::ImportInfo, duration)) &&
           std::equal(infoAfter.begin() + offsetof(host::ImportInfo, reserved), infoAfter.end(),
                      guardInfo.begin() + offsetof(host::ImportInfo, reserved));
  };

  if (code > kHighestCode) Violate(Describe(call, "result " + std::to_string(code)));
  if (const auto files = FilesBalanced()) Violate(Describe(call, *files));
  if (host_->memory().livePointers() != pointersBefore) Violate(Describe(call, "a pointer block was left behind"));
  if (BytesOf(host_->globals()) != globalsBefore) Violate(Describe(call, "HostGlobals changed"));

  if (imported || code != host::kResultOk) {
    if (imported && code != host::kResultOk) Violate(Describe(call, "an imported file gave " + std::to_string(code)));
    if (recordAfter != recordBefore) Violate(Describe(call, "the file record changed"));
    if (host_->memory().liveHandles() != handlesBefore) Violate(Describe(call, "a handle block was left behind"));
    if (!infoReset()) Violate(Describe(call, "ImportInfo not reset, or its other bytes written"));
    return code;
  }

  // The one extra handle block is the image record, which stays with the file for the XGETVIDEO
  // calls that follow.
  if (host_->memory().liveHandles() != handlesBefore + 1) Violate(Describe(call, "not exactly one block kept"));
  const host::HostHandle image = record->imageRecord.get();
  if (image == nullptr || host_->memory().HandleSize(image) != kTargaImageBytes)
    Violate(Describe(call, "imageRecord is not a block of 1052 bytes"));
  const bool still = static_cast<std::uint32_t>(record->fileType) != host::kTypeSequence;
  if (record->isStill != (still ? 1 : 0)) Violate(Describe(call, "isStill wrong"));
  if (std::memcmp(&record->info, &info, sizeof info) != 0)
    Violate(Describe(call, "record.info differs from the answer"));
  for (std::size_t i = 0; i < recordBefore.size(); ++i) {
    // Marks the bytes the call may change: the stored answer, the isStill byte and the imageRecord
    // handle. Any other byte that differs is a violation.
    const bool answer =
        (i >= offsetof(host::HostFileRecord, info) && i < offsetof(host::HostFileRecord, info) + sizeof info) ||
        i == offsetof(host::HostFileRecord, isStill) ||
        (i >= offsetof(host::HostFileRecord, imageRecord) &&
         i < offsetof(host::HostFileRecord, imageRecord) + sizeof(host::HandleField));
    if (!answer && recordAfter[i] != recordBefore[i]) {
      Violate(Describe(call, "record byte " + std::to_string(i) + " changed"));
      break;
    }
  }
  if (info.bounds.left != 0 || info.bounds.top != 0 || info.bounds.right != size_.width ||
      info.bounds.bottom != size_.height)
    Violate(Describe(call, "bounds are not 0, 0, width, height"));
  if (info.hasVideo != 1) Violate(Describe(call, "hasVideo is not 1"));
  if (info.depth != 24 && info.depth != 32) Violate(Describe(call, "depth " + std::to_string(info.depth)));
  const std::uint32_t duration = info.duration;
  // A still has one fixed duration. A sequence needs a whole, non-zero number of frame times, so
  // two frames give 2 x kFrameTime.
  if (still ? duration != host::kStillDuration : (duration == 0 || duration % tga::kFrameTime != 0))
    Violate(Describe(call, "duration " + std::to_string(duration)));
  if (!std::equal(infoAfter.begin() + offsetof(host::ImportInfo, reserved), infoAfter.end(),
                  guardInfo.begin() + offsetof(host::ImportInfo, reserved)))
    Violate(Describe(call, "ImportInfo bytes 16 to 21 written"));
  return code;
}

// Fills the destination and the strip with guard bytes, calls XGETVIDEO once and looks for writes
// outside the places it may use. The picture argument may be null, and is filled only when the
// call succeeds.
std::uint8_t Session::Video(std::uint16_t fileRef, std::int32_t time, Dest dest, std::vector<std::uint8_t>* picture) {
  const std::string call = "XGETVIDEO(" + std::to_string(time) + ", " + std::to_string(fileRef) + ", dest " +
                           std::to_string(int(dest)) + ")";
  const Buffer& target = buffers_[static_cast<int>(dest)];
  host::HostFileRecord* record = host_->FileRecord(fileRef);
  host::ImageBuffer* destination = host_->Buffer(target.id);
  host::ImageBuffer* strip = host_->Buffer(host_->stripId());
  if (record == nullptr || destination == nullptr || strip == nullptr) {
    Violate(Describe(call, "set-up missing"));
    return kHighestCode;
  }
  const std::uint32_t destRows = zorvante::BufferHeight(destination);
  const std::uint32_t destWidth = zorvante::BufferWidth(destination);
  FillGuard(ViewOf(destination, destRows), kDestGuard);
  FillGuard(ViewOf(strip, host::kStripRows), kStripGuard);
  const BufferView destView = ViewOf(destination, destRows);
  const BufferView stripView = ViewOf(strip, host::kStripRows);
  // Full copies are needed because the call overwrites the blocks themselves and may leave them at
  // new addresses.
  const std::vector<std::uint8_t> destBefore(destView.base, destView.base + destView.bytes());
  const std::vector<std::uint8_t> stripBefore(stripView.base, stripView.base + stripView.bytes());
  const std::vector<std::uint8_t> recordBefore = BytesOf(*record);
  const std::vector<std::uint8_t> imageBefore = ImageRecordBytes(fileRef);
  const std::vector<std::uint8_t> globalsBefore = BytesOf(host_->globals());
  const std::size_t handlesBefore = host_->memory().liveHandles();
  const std::size_t pointersBefore = host_->memory().livePointers();

  // The plug-in gets a copy of the rectangle, so a write to it can be found by comparison and does
  // not spoil the buffer's own rectangle for later calls.
  host::RECT rect = target.rect;
  const std::uint16_t result = kerva::XGETVIDEO(time, fileRef, target.id, &rect, 0, 0, 0);
  const std::uint8_t code = static_cast<std::uint8_t>(result & 0xFF);

  // Everything is looked up again, since in moving mode the blocks can have moved and the pointers
  // from before the call may be stale.
  record = host_->FileRecord(fileRef);
  destination = host_->Buffer(target.id);
  strip = host_->Buffer(host_->stripId());
  const BufferView destAfter = ViewOf(destination, destRows);
  const BufferView stripAfter = ViewOf(strip, host::kStripRows);

  if (code > kHighestCode) Violate(Describe(call, "result " + std::to_string(code)));
  if (const auto files = FilesBalanced()) Violate(Describe(call, *files));
  if (host_->memory().livePointers() != pointersBefore) Violate(Describe(call, "a pointer block was left behind"));
  if (host_->memory().liveHandles() != handlesBefore) Violate(Describe(call, "a handle block was taken or freed"));
  if (BytesOf(host_->globals()) != globalsBefore) Violate(Describe(call, "HostGlobals changed"));
  if (BytesOf(*record) != recordBefore) Violate(Describe(call, "the file record changed"));
  if (std::memcmp(&rect, &target.rect, sizeof rect) != 0) Violate(Describe(call, "destRect was written"));
  // The bytes before kPixelPlane hold the layout that the views are built from, so a change there
  // would also mislead the pixel checks below.
  if (std::memcmp(destAfter.base, destBefore.data(), host::ImageBuffer::kPixelPlane) != 0 ||
      std::memcmp(stripAfter.base, stripBefore.data(), host::ImageBuffer::kPixelPlane) != 0)
    Violate(Describe(call, "an ImageBuffer record was written"));

  // A failed call must leave the whole destination, padding and alpha included, and the image
  // record as they were. The strip's pixels may have changed by then and are not compared.
  if (code != host::kResultOk) {
    if (std::memcmp(destAfter.base, destBefore.data(), destBefore.size()) != 0)
      Violate(Describe(call, "drew into the destination and failed"));
    const std::vector<std::uint8_t> imageAfter = ImageRecordBytes(fileRef);
    if (imageAfter != imageBefore) Violate(Describe(call, "the image record changed on a failure"));
    return code;
  }

  if (const auto where = WrittenOutsideRect(destView, destBefore, destAfter, destWidth, target.rect))
    Violate(Describe(call, "wrote outside destRect at " + *where));
  if (const auto what = StripWrittenOutside(stripView, stripBefore, stripAfter, size_.width))
    Violate(Describe(call, *what));
  if (picture != nullptr) *picture = PixelsOf(destination, target.rect);
  return code;
}

namespace {
std::optional<std::string> CheckMainRoad(std::span<const std::uint8_t> file, const RoadOptions& options);
}  // namespace

std::optional<std::string> CheckRoad(std::span<const std::uint8_t> file) {
  const PictureSize size = SizeOf(file);
  // Moving mode copies every handle block after each service call; keep it to small pictures.
  constexpr std::uint32_t kMovingPixels = 96 * 96;
  // The choice of moving mode comes from a hash of the file's bytes, so the same input takes the
  // same path on each run and a violation can be replayed.
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t byte : file) hash = (hash ^ byte) * 16777619u;
  RoadOptions options;
  // At most 9216 pixels: 128 x 72 can still run in moving mode, 128 x 73 cannot. The product is
  // unsigned because 65535 x 65535 fits in 32 unsigned bits but not in a signed int.
  options.moving = (hash & 1) != 0 && std::uint32_t{size.width} * size.height <= kMovingPixels;
  if (const auto violation = CheckMainRoad(file, options)) return violation;
  // A refused file or one without columns has no picture to compare, so the strip checks are left
  // out.
  if (size.width == 0 || ExpectedInfoCode(file) != host::kResultOk) return std::nullopt;

  // The strip laid out as the host program lays it out for the picture (rows of exactly one file
  // row for a plain-copy 24-bit picture, read straight into place) draws the same picture.
  {
    Session fitted(file, options);
    if (fitted.Info(fitted.still()) == host::kResultOk) {
      std::vector<std::uint8_t> whole;
      std::vector<std::uint8_t> picture;
      // Drawn with the strip as the session made it; this is the reference for the drawing after
      // FitStrip, in the same session and into the same buffer.
      const std::uint8_t wholeCode = fitted.Video(fitted.still(), 0, Dest::kSame, &whole);
      tga::Header header;
      // The copy stays within the file, because ExpectedInfoCode has already refused anything
      // shorter than a header.
      std::memcpy(&header, file.data(), sizeof header);
      fitted.host().FitStrip(header);
      const std::uint8_t code = fitted.Video(fitted.still(), 0, Dest::kSame, &picture);
      if (code != wholeCode || picture != whole) fitted.Violate("the strip fitted to the picture drew another picture");
      if (wholeCode == host::kResultOk)
        if (auto disagreement = DamageDisagrees(file, whole)) fitted.Violate(std::move(*disagreement));
    }
    if (fitted.violation()) return fitted.violation();
  }

  // A strip narrower than the picture (the host clips its copies to the strip's width) is drawn
  // from, or refused with 1 when its rows cannot hold the picture's pixels.
  RoadOptions narrow = options;
  // Three quarters of the width, rounded up: 100 pixels give 303 / 4 = 75, 5 give 18 / 4 = 4, and
  // 1 gives 6 / 4 = 1.
  narrow.stripWidth = static_cast<std::uint16_t>(std::max<std::uint32_t>((3u * size.width + 3) / 4, 1));
  Session session(file, narrow);
  if (session.Info(session.still()) == host::kResultOk) {
    const std::uint8_t code = session.Video(session.still(), 0, Dest::kSame);
    // Both answers are accepted here, but the guard and balance checks inside Video apply in
    // either case.
    if (code != host::kResultOk && code != host::kResultBadFile)
      session.Violate("XGETVIDEO with a narrow strip gave " + std::to_string(code));
  }
  return session.violation();
}

namespace {

// Runs the calls in the order a host would: XGETINFO for the still and the sequence, then
// XGETVIDEO at several sizes and times, and last with frame 1 rewritten on disk. The steps build
// on each other, as later pictures and image records are compared with earlier ones.
std::optional<std::string> CheckMainRoad(std::span<const std::uint8_t> file, const RoadOptions& options) {
  Session session(file, options);
  if (session.violation()) return session.violation();

  const std::uint8_t expected = ExpectedInfoCode(file);
  // Records a wrong code and lets the run go on, so the calls after it still happen.
  const auto expect = [&](std::uint8_t got, std::uint8_t want, const char* what) {
    if (got != want)
      session.Violate(std::string(what) + " gave " + std::to_string(got) + ", not " + std::to_string(want));
  };
  expect(session.Info(session.still()), expected, "XGETINFO of the still");
  expect(session.Info(session.sequence()), expected, "XGETINFO of the sequence");
  if (expected == host::kResultOk && session.lastInfo().duration != 2u * tga::kFrameTime)
    session.Violate("the sequence of two frames has duration " + std::to_string(session.lastInfo().duration));
  // For a good file this takes the already imported path in Info; for a refused one it shows that
  // the refusal repeats.
  expect(session.Info(session.still()), expected, "a second XGETINFO");
  // Without a successful XGETINFO there is no image to draw, and the answer is then kResultBadFile
  // whatever XGETINFO gave: an unknown type gives kResultBadType there and kResultBadFile here.
  const std::uint8_t drawn = expected == host::kResultOk ? host::kResultOk : host::kResultBadFile;

  std::vector<std::uint8_t> stillPicture;
  for (const Dest dest : kAllDests) {
    std::vector<std::uint8_t> picture;
    expect(session.Video(session.still(), 0, dest, &picture), drawn, "XGETVIDEO of the still");
    if (dest == Dest::kSame) stillPicture = picture;
  }
  std::vector<std::uint8_t> again;
  expect(session.Video(session.still(), 987654, Dest::kSame, &again), drawn, "XGETVIDEO of the still, late");
  if (drawn == host::kResultOk && again != stillPicture) session.Violate("the still drew differently at another time");

  // Taken before any frame is drawn, as the reference for the record after frame 1 and at the very
  // end.
  const std::vector<std::uint8_t> imageBefore = session.ImageRecordBytes(session.sequence());
  std::vector<std::uint8_t> frame0;
  std::vector<std::uint8_t> frame1;
  expect(session.Video(session.sequence(), 0, Dest::kSame, &frame0), drawn, "XGETVIDEO of frame 0");
  expect(session.Video(session.sequence(), tga::kFrameTime, Dest::kSame, &frame1), drawn, "XGETVIDEO of frame 1");
  if (drawn == host::kResultOk) {
    if (frame0 != stillPicture) session.Violate("frame 0 of the sequence differs from the still");
    if (frame1 != frame0) session.Violate("frame 1, a copy of frame 0, drew differently");
    if (session.ImageRecordBytes(session.sequence()) != imageBefore)
      session.Violate("frame 1, a copy of frame 0, gave another image record");
  }
  // The time 2 x kFrameTime asks for a third frame, but the folder holds just two.
  expect(session.Video(session.sequence(), 2 * tga::kFrameTime, Dest::kOne), host::kResultBadFile,
         "XGETVIDEO of the missing frame 2");
  expect(session.Video(session.sequence(), -tga::kFrameTime, Dest::kSmaller), drawn, "XGETVIDEO of frame -1");

  // Frame 1 stored in the other row order, then in the other pixel order, is frame 0 mirrored;
  // frame 0 afterwards is drawn from its own header again.
  const PictureSize size = session.size();
  // The mirror checks address pixels by the picture's full width and height, so they need a
  // destination that was not cut at kMaxBufferSide.
  const bool whole = size.width <= kMaxBufferSide && size.height <= kMaxBufferSide;
  if (drawn != host::kResultOk || !whole || session.violation()) return session.violation();
  const auto mirrored = [&](std::uint8_t bit, bool rows) {
    std::vector<std::uint8_t> flipped(file.begin(), file.end());
    // Toggling the bit gives the opposite order whichever one the file uses. The pixel data stays
    // the same, so only its place in the picture may change.
    flipped[kDescriptorOffset] ^= bit;
    if (!WriteBytes(session.FramePath(1), flipped)) session.Violate("writing frame 1");
    std::vector<std::uint8_t> picture;
    expect(session.Video(session.sequence(), tga::kFrameTime, Dest::kSame, &picture), drawn,
           "XGETVIDEO of frame 1 in the other order");
    const std::size_t w = size.width;
    const std::size_t h = size.height;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t from = 4 * (y * w + x);
        // In a 3 x 2 picture, the pixel at 0, 0 moves to offset 4 x 3 = 12 when the rows are
        // swapped, and to 4 x 2 = 8 when the columns are.
        const std::size_t to = rows ? 4 * ((h - 1 - y) * w + x) : 4 * (y * w + (w - 1 - x));
        // The size test has to stand first: after a failed draw the picture is empty, and memcmp
        // must not be reached.
        if (picture.size() != frame0.size() || std::memcmp(&picture[to], &frame0[from], 4) != 0) {
          session.Violate(rows ? "the other row order is not the picture upside down"
                               : "the other pixel order is not the picture mirrored");
          return;
        }
      }
  };
  mirrored(kerva::kDescriptorTopFirst, true);
  // Starts again from the original file, so this frame has its pixel order changed and not its row
  // order too.
  mirrored(kerva::kDescriptorRightToLeft, false);
  // Frame 1 with a header that its checks refuse: the image record stays frame 0's.
  const auto refused = [&](std::vector<std::uint8_t> frame, std::uint8_t want, const char* what) {
    if (!WriteBytes(session.FramePath(1), frame)) session.Violate("writing frame 1");
    expect(session.Video(session.sequence(), tga::kFrameTime, Dest::kOne), want, what);
  };
  std::vector<std::uint8_t> frame(file.begin(), file.end());
  // One byte short of a header. A short frame found while drawing gives kResultNoResource, unlike
  // a short file in XGETINFO, which gives kResultBadFile.
  refused({frame.begin(), frame.begin() + tga::kHeaderBytes - 1}, host::kResultNoResource,
          "frame 1 cut inside its header");
  frame[kTypeOffset] = 0;
  refused(frame, host::kResultBadType, "frame 1 of image type 0");
  // The type is put back first, so that the height alone is the reason for the next refusal.
  frame[kTypeOffset] = file[kTypeOffset];
  // Sets the high byte of the height, which makes it at least 32768: a height of 60 (0x003C)
  // becomes 0x803C = 32828.
  frame[kHeightOffset + 1] = 0x80;
  refused(frame, host::kResultBadFile, "frame 1 taller than 2048");
  std::vector<std::uint8_t> frame0Again;
  // After the mirrored and refused frames, frame 0 must bring back both its own pixels and its own
  // image record, with nothing kept from frame 1.
  expect(session.Video(session.sequence(), 0, Dest::kSame, &frame0Again), drawn, "XGETVIDEO of frame 0 again");
  if (frame0Again != frame0) session.Violate("frame 0 after another frame drew differently");
  if (session.ImageRecordBytes(session.sequence()) != imageBefore)
    session.Violate("frame 0 after another frame kept that frame's image record");
  return session.violation();
}

}  // namespace

}  // namespace kerva_fuzz
