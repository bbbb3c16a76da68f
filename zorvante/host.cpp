#include "zorvante/host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "low_memory.h"
#include "tga/format.h"
#include "tga/sequence.h"
#include "win16/dos_path.h"
#include "win16/win16.h"
#include "zorvante/byte_reader.h"

namespace zorvante {
namespace {

Host* current = nullptr;

constexpr std::int16_t kServiceFailed = -1;
// The deepest pixels without alpha: the plug-in writes the alpha plane only for deeper ones.
constexpr int kDepthWithoutAlpha = 24;
constexpr std::uint32_t kStripRowAlign = 64;
constexpr std::uint32_t kPageBytes = 4096;
// The strip's plane rows 0-15 receive file data and rows 16-31 the converted pixels; their
// distance (16 rows) must not sit just past a multiple of 4 KB, where loads of one alias stores
// to the other.
constexpr std::uint32_t kBandRows = 16;
constexpr std::uint32_t kAliasBytes = 32;
// A destination block of at most this many bytes stays in the processor's caches while a fetch
// draws into it (the development machine: 1 MB of L2 a core, 32 MB of L3 shared).
constexpr std::uint32_t kCachedDestinationBytes = 2 * 1024 * 1024;

bool Aliases(std::uint32_t stride) {
  if (stride % kPageBytes == 0) return true;
  const std::uint32_t apart = stride * kBandRows % kPageBytes;
  return apart < kAliasBytes || apart > kPageBytes - kAliasBytes;
}

// The strip's shape for rows of width pixels at 4 bytes each; width 0 when it cannot be held.
BufferShape StripShape(std::uint16_t width) {
  BufferShape shape{width, static_cast<std::uint16_t>(host::kStripRows), 0, 0};
  if (width == 0) return {};
  std::uint32_t stride = 4 * std::uint32_t{width};
  stride = (stride + kStripRowAlign - 1) / kStripRowAlign * kStripRowAlign;
  while (Aliases(stride)) stride += kStripRowAlign;
  const std::uint32_t alphaStride = (std::uint32_t{width} + kStripRowAlign - 1) / kStripRowAlign * kStripRowAlign;
  if (stride > 0xFFFF || alphaStride > 0xFFFF) return {};
  shape.pixelRowBytes = static_cast<std::uint16_t>(stride);
  shape.alphaRowBytes = static_cast<std::uint16_t>(alphaStride);
  return shape;
}

// A strip whose rows are exactly 3 x width bytes and whose alpha rows are width bytes, as long as
// a destination buffer's of that width, so that the host copies a band of the strip into it with
// one move a plane: for uncompressed true-colour pictures, whose rows are plain copies and whose
// copy is most of their time. Width 0 for any other picture.
BufferShape FittedStripShape(const tga::Header& picture) {
  const tga::Format* format = tga::FindFormat(picture.imageType, picture.pixelDepth);
  const bool fitted = format != nullptr && !format->runLength &&
                      (format->layout == tga::PixelLayout::kBgr24 || format->layout == tga::PixelLayout::kBgra32);
  const std::uint16_t width = picture.width;
  if (!fitted || width == 0 || width > host::kMaxPicture) return {};
  // Rows of 0 bytes: a destination buffer's default for that width.
  return {width, static_cast<std::uint16_t>(host::kStripRows), static_cast<std::uint16_t>(host::kPixelBytes * width),
          0};
}

// Where the name of a DOS path starts: after its last backslash, or after the drive's colon.
std::size_t DosNameStart(std::string_view path) {
  std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  if (const std::size_t slash = path.rfind('\\'); slash != std::string_view::npos && slash + 1 > start)
    start = slash + 1;
  return start;
}

// The header of the file at a DOS path; nothing when 18 bytes cannot be read.
std::optional<tga::Header> ReadHeader(const char* dosPath) {
  win16::OFSTRUCT record{};
  const win16::HFILE file = win16::OpenFile(dosPath, &record, win16::OF_READ);
  if (file == win16::HFILE_ERROR) return std::nullopt;
  tga::Header header{};
  const win16::UINT got = win16::_lread(file, &header, sizeof header);
  win16::_lclose(file);
  if (got != sizeof header) return std::nullopt;
  return header;
}

// The next free key from next on (never 0); 0 when every key is taken.
template <class Map>
std::uint16_t NextKey(const Map& map, std::uint16_t& next) {
  for (std::uint32_t tries = 0; tries < 0xFFFF; ++tries) {
    const std::uint16_t key = next;
    next = static_cast<std::uint16_t>(next == 0xFFFF ? 1 : next + 1);
    if (key != 0 && !map.contains(key)) return key;
  }
  return 0;
}

// The mark written at the start of the strip's read area when a fetch begins. A band drawn as a
// plain copy of the file's rows is read straight into the strip's converted rows and leaves the read
// area as it was; every other band reads file data into it, or clears it, from its first byte on.
// Taken from the system's entropy source, one call; from the runtime's random device only where
// that gives nothing (the device's set-up asks the processor about its random instructions, some
// 30 us a start under a hypervisor).
std::uint64_t NewMark() {
  std::uint64_t mark = 0;
  if (getentropy(&mark, sizeof mark) == 0) return mark;
  std::random_device device;
  return std::uint64_t{device()} << 32 | device();
}

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};

}  // namespace

struct Host::State {
  HostOptions options;
  std::exception_ptr serviceFailure;
  Memory memory;
  std::unique_ptr<host::HostGlobals, FreeDeleter> globals;

  struct File {
    host::HostHandle record = nullptr;
    std::vector<win16::HFILE> open;  // what OpenFile opened, last on top
  };
  std::map<std::uint16_t, File> files;
  std::uint16_t nextFileRef = 1;

  std::map<std::uint16_t, host::HostHandle> buffers;
  // Buffers whose every alpha byte is known to be 0: made, or cleared, by the host, and written
  // since only by its copies. Handing a buffer out (Buffer) ends what is known of it.
  std::set<std::uint16_t> alphaClear;
  std::uint16_t nextBufferId = 1;
  std::uint16_t strip = 0;
  host::HostHandle stripHandle = nullptr;  // the strip's, which lives as long as the host
  BufferShape wholeStrip;                  // the strip's shape for every picture, which sizes its block

  // The strip placed inside a destination for the band the plug-in draws next (BeginFetch).
  struct Placement {
    bool armed = false;  // a fetch is running whose bands may be placed
    std::uint16_t destination = 0;
    std::uint64_t mark = NewMark();
    std::uint8_t* record = nullptr;  // where the strip's record stands, null when not placed
    void* stripBlock = nullptr;      // the strip's own block meanwhile
    std::array<std::uint8_t, host::ImageBuffer::kPixelPlane> under{};  // the destination's bytes under the record
    int planeRow = 0;        // the destination's plane row that is the strip's plane row 16
    host::RECT rect{};       // the rectangle the fetch draws onto
    bool alphaDrawn = true;  // the picture may have alpha, which its placed bands write in place
    // Plane rows from one band to the next: up the planes (rows stored bottom-up) or down them;
    // 0 until the first band shows which.
    int step = 0;
  };
  Placement placement;

  std::vector<ServiceCall> calls;
  std::optional<std::uint32_t> failOpenAt;
  std::uint32_t openCalls = 0;
  int openFiles = 0;

  std::uint16_t AddBuffer(BufferShape shape) {
    const std::uint32_t bytes = ImageBufferBytes(shape);
    if (bytes == 0) return 0;
    const std::uint16_t id = NextKey(buffers, nextBufferId);
    if (id == 0) return 0;
    const host::HostHandle handle = memory.AllocHandle(bytes);
    if (handle == nullptr) return 0;
    InitImageBuffer(host::Deref<host::ImageBuffer>(handle), shape);
    buffers.emplace(id, handle);
    return id;
  }

  bool IsBuffer(const host::ImageBuffer* buffer) const { return IdOf(buffer) != 0; }
  // The id of the buffer at this address; 0 for none.
  std::uint16_t IdOf(const host::ImageBuffer* buffer) const {
    for (const auto& [id, handle] : buffers)
      if (*handle == buffer) return id;
    return 0;
  }

  void CloseAll(File& file) {
    while (!file.open.empty()) {
      win16::_lclose(file.open.back());
      file.open.pop_back();
      --openFiles;
    }
  }
};

Host::Host(const HostOptions& options) : state_(new State) {
  if (current != nullptr) {
    std::fputs("zorvante: a second Host was created while one exists\n", stderr);
    std::abort();
  }
  current = this;
  RegisterHostModule();
  state_->options = options;
  state_->globals.reset(static_cast<host::HostGlobals*>(std::calloc(1, sizeof(host::HostGlobals))));
  if (state_->globals == nullptr) {
    std::fputs("zorvante: no memory for the host's globals\n", stderr);
    std::abort();
  }
  host::HostGlobals& g = *state_->globals;
  g.freeFileHandles = options.freeFileHandles;
  if (const host::HostHandle table = state_->memory.AllocHandle(sizeof(host::FileTypeTable))) {
    host::Deref<host::FileTypeTable>(table)->lastIndex = -1;
    g.fileTypeTable.set(table);
  }
  if (BufferShape shape = StripShape(options.stripWidth); shape.width != 0) {
    state_->strip = state_->AddBuffer(shape);
    state_->stripHandle = BufferHandle(state_->strip);
    state_->wholeStrip = shape;
  }
  g.stripBufferId = state_->strip;
  state_->memory.SetMoving(options.moving);
}

Host::~Host() {
  (void)Withdraw();
  for (auto& [fileRef, file] : state_->files) state_->CloseAll(file);
  if (current == this) current = nullptr;
  delete state_;
}

Host* Host::Current() { return current; }

Memory& Host::memory() { return state_->memory; }
host::HostGlobals& Host::globals() { return *state_->globals; }

bool Host::SetFileTypes(std::span<const std::uint8_t> xref, bool* outOfMemory) {
  constexpr std::size_t kEntryBytes = sizeof(host::FileTypeEntry);
  ByteReader in(xref);
  const auto zero = in.Le16();
  const auto lastWord = in.Le16();
  if (!zero || !lastWord) return false;
  const auto lastIndex = static_cast<std::int16_t>(*lastWord);
  const std::size_t count = lastIndex < 0 ? 0 : static_cast<std::size_t>(lastIndex) + 1;
  const std::span<const std::uint8_t> entries = in.TakeUpTo(count * kEntryBytes);
  if (entries.size() < count * kEntryBytes) return false;

  const auto bytes = static_cast<std::uint32_t>(sizeof(host::FileTypeTable) + count * kEntryBytes);
  const host::HostHandle table = state_->memory.AllocHandle(bytes);
  if (table == nullptr) {
    if (outOfMemory != nullptr) *outOfMemory = true;
    return false;
  }
  auto* block = static_cast<std::uint8_t*>(*table);
  host::Deref<host::FileTypeTable>(table)->lastIndex = static_cast<std::int16_t>(static_cast<int>(count) - 1);
  if (count != 0) std::memcpy(block + sizeof(host::FileTypeTable), entries.data(), count * kEntryBytes);

  host::HandleField& field = state_->globals->fileTypeTable;
  if (!field.empty()) state_->memory.FreeHandle(field.get());
  field.set(table);
  return true;
}

std::uint16_t Host::AddFile(const std::string& dosPath, std::uint32_t fileType) {
  if (dosPath.empty() || dosPath.size() > win16::kMaxDosPath || dosPath.find('\0') != std::string::npos) return 0;
  const std::uint16_t fileRef = NextKey(state_->files, state_->nextFileRef);
  if (fileRef == 0) return 0;
  const host::HostHandle handle = state_->memory.AllocHandle(sizeof(host::HostFileRecord));
  if (handle == nullptr) return 0;
  auto* record = host::Deref<host::HostFileRecord>(handle);
  std::memcpy(record->fileSpec.path, dosPath.data(), dosPath.size());
  record->fileType = fileType;
  state_->files[fileRef].record = handle;
  return fileRef;
}

bool Host::RemoveFile(std::uint16_t fileRef) {
  const auto found = state_->files.find(fileRef);
  if (found == state_->files.end()) return false;
  state_->CloseAll(found->second);
  const host::HostHandle record = found->second.record;
  const host::HostHandle image = host::Deref<host::HostFileRecord>(record)->imageRecord.get();
  if (image != nullptr) state_->memory.FreeHandle(image);
  state_->memory.FreeHandle(record);
  state_->files.erase(found);
  return true;
}

host::HostFileRecord* Host::FileRecord(std::uint16_t fileRef) {
  const host::HostHandle handle = FileRecordHandle(fileRef);
  return handle == nullptr ? nullptr : host::Deref<host::HostFileRecord>(handle);
}

void* Host::ImageRecord(std::uint16_t fileRef) {
  const host::HostFileRecord* record = FileRecord(fileRef);
  if (record == nullptr || record->imageRecord.empty()) return nullptr;
  const host::HostHandle image = record->imageRecord.get();
  return state_->memory.HandleSize(image) == 0 ? nullptr : *image;
}

std::uint16_t Host::stripId() const { return state_->strip; }

void Host::ReleaseStrip() {
  const host::HostHandle handle = state_->stripHandle;
  if (handle == nullptr || state_->placement.armed || state_->placement.record != nullptr) return;
  // The record at the block's head stays; the planes after it are given back.
  auto* block = static_cast<std::uint8_t*>(*handle);
  const std::uint32_t bytes = state_->memory.HandleSize(handle);
  if (bytes > host::ImageBuffer::kPixelPlane)
    GiveBackPages(block + host::ImageBuffer::kPixelPlane, bytes - host::ImageBuffer::kPixelPlane);
}

bool Host::StripHas(const BufferShape& shape) {
  const host::ImageBuffer* strip = Buffer(state_->strip);
  return strip != nullptr && BufferWidth(strip) == shape.width && strip->pixelRowBytes == shape.pixelRowBytes &&
         strip->alphaRowBytes == shape.alphaRowBytes;
}

bool Host::LayOutStrip(const BufferShape& shape) {
  const host::HostHandle handle = state_->stripHandle;
  if (handle == nullptr) return false;
  BufferShape fitted = shape;
  const std::uint32_t bytes = ImageBufferBytes(fitted);
  if (bytes == 0 || bytes > state_->memory.HandleSize(handle)) return false;
  if (!StripHas(fitted)) InitImageBuffer(host::Deref<host::ImageBuffer>(handle), fitted);
  return true;
}

void Host::FitStrip(const tga::Header& picture) {
  const BufferShape fitted = FittedStripShape(picture);
  if (fitted.width == 0 || !LayOutStrip(fitted)) (void)LayOutStrip(state_->wholeStrip);
}

std::optional<std::uint16_t> Host::PictureWidth(std::uint16_t fileRef, std::int32_t time,
                                                std::optional<tga::Header>& header) {
  const host::HostFileRecord* record = FileRecord(fileRef);
  if (record == nullptr) return std::nullopt;
  // A still is drawn from the image record its import made.
  if (record->isStill != 0) return static_cast<std::uint16_t>(record->info.bounds.right - record->info.bounds.left);
  const std::int32_t frame = time / tga::kFrameTime;
  if (frame < 0) return std::nullopt;
  host::FileSpec name = record->fileSpec;
  const std::size_t length = ::strnlen(name.path, sizeof name.path);
  if (length == sizeof name.path) return std::nullopt;
  const std::size_t start = DosNameStart(std::string_view(name.path, length));
  if (frame > 0 &&
      !tga::StepSequenceNumber(std::span<char>(name.path + start, length - start), static_cast<std::uint32_t>(frame)))
    return std::nullopt;
  header = ReadHeader(name.path);
  if (!header) return std::nullopt;
  return header->width;
}

std::optional<tga::Header> Host::HoldInStrip(std::uint16_t fileRef, std::int32_t time) {
  if (state_->strip == 0 || StripHas(state_->wholeStrip)) return std::nullopt;
  const host::ImageBuffer* strip = Buffer(state_->strip);
  std::optional<tga::Header> header;
  const std::optional<std::uint16_t> width = PictureWidth(fileRef, time, header);
  const bool holds =
      width && strip->pixelRowBytes >= host::kPixelBytes * std::int32_t{*width} && strip->alphaRowBytes >= *width;
  if (!holds) (void)WidenStrip();
  return header;
}

bool Host::MayDrawAlpha(std::uint16_t fileRef, const std::optional<tga::Header>& header) {
  if (header) return header->pixelDepth > kDepthWithoutAlpha;
  const host::HostFileRecord* record = FileRecord(fileRef);
  return record == nullptr || record->isStill == 0 || record->info.depth > kDepthWithoutAlpha;
}

bool Host::WidenStrip() {
  if (state_->strip == 0 || StripHas(state_->wholeStrip)) return false;
  return LayOutStrip(state_->wholeStrip);
}

std::uint16_t Host::CreateBuffer(std::uint16_t width, std::uint16_t height) {
  return CreateBuffer(BufferShape{width, height, 0, 0});
}

std::uint16_t Host::CreateBuffer(const BufferShape& shape) {
  const std::uint16_t id = state_->AddBuffer(shape);
  if (id != 0) state_->alphaClear.insert(id);  // a block just made is all zeros
  return id;
}

bool Host::ClearBuffer(std::uint16_t bufferId) {
  if (bufferId == state_->strip) return false;
  const host::HostHandle handle = BufferHandle(bufferId);
  if (handle == nullptr) return false;
  auto* buffer = host::Deref<host::ImageBuffer>(handle);
  const std::size_t height = BufferHeight(buffer);
  const std::size_t pixelBytes = height * buffer->pixelRowBytes;
  std::memset(buffer->pixelRow(0), 0, pixelBytes);  // alpha rows beside the pixels' too
  const bool apart = buffer->alphaOffset >= host::ImageBuffer::kPixelPlane + pixelBytes;
  if (apart && state_->alphaClear.count(bufferId) == 0)
    std::memset(buffer->alphaRow(0), 0, height * buffer->alphaRowBytes);
  state_->alphaClear.insert(bufferId);
  return true;
}

bool Host::FreeBuffer(std::uint16_t bufferId) {
  if (bufferId == state_->strip) return false;
  const auto found = state_->buffers.find(bufferId);
  if (found == state_->buffers.end()) return false;
  state_->memory.FreeHandle(found->second);
  state_->buffers.erase(found);
  state_->alphaClear.erase(bufferId);
  return true;
}

host::ImageBuffer* Host::Buffer(std::uint16_t bufferId) {
  state_->alphaClear.erase(bufferId);  // the caller may write anything into it
  return PixelBuffer(bufferId);
}

const host::ImageBuffer* Host::ReadBuffer(std::uint16_t bufferId) { return PixelBuffer(bufferId); }

host::ImageBuffer* Host::PixelBuffer(std::uint16_t bufferId) {
  const host::HostHandle handle = BufferHandle(bufferId);
  return handle == nullptr ? nullptr : host::Deref<host::ImageBuffer>(handle);
}

const std::vector<ServiceCall>& Host::calls() const { return state_->calls; }
void Host::ClearCalls() { state_->calls.clear(); }

void Host::FailOpenAt(std::optional<std::uint32_t> n) {
  state_->failOpenAt = n ? std::optional<std::uint32_t>(state_->openCalls + *n) : std::nullopt;
}

int Host::openFiles() const { return state_->openFiles; }

namespace {

constexpr int kConvertedRows = 16;  // the strip's plane rows 16 to 31 hold a band's converted rows

// For a copy of strip rows onto destination rows one to one across the whole width of both, from
// the strip's converted rows: the destination plane row on which the strip's plane row 16 lands
// (strip rectangle row y is its plane row 31 - y). Nothing for any other copy.
std::optional<int> BandPlaneRow(const host::ImageBuffer* strip, const host::ImageBuffer* destination,
                                const host::RECT& from, const host::RECT& to) {
  const int width = BufferWidth(destination);
  const int height = BufferHeight(destination);
  if (BufferWidth(strip) != width || from.left != 0 || to.left != 0 || from.right != width || to.right != width)
    return std::nullopt;
  if (from.top < 0 || from.bottom > kConvertedRows || from.bottom <= from.top) return std::nullopt;
  if (to.top < 0 || to.bottom > height || to.bottom - to.top != from.bottom - from.top) return std::nullopt;
  // Rectangle row from.top is plane row 31 - from.top of the strip, and lands on plane row
  // height - 1 - to.top of the destination.
  return height - 1 - to.top - (kConvertedRows - 1 - from.top);
}

// Rows of both buffers as long as each other, the pixel rows exactly 3 bytes a pixel: a band of the
// strip can then be the destination's rows themselves.
bool SameRows(const host::ImageBuffer* strip, const host::ImageBuffer* destination) {
  return strip->pixelRowBytes == destination->pixelRowBytes && strip->alphaRowBytes == destination->alphaRowBytes &&
         strip->pixelRowBytes == host::kPixelBytes * BufferWidth(destination);
}

std::uint8_t* Bytes(host::ImageBuffer* buffer) { return reinterpret_cast<std::uint8_t*>(buffer); }

}  // namespace

void Host::BeginFetch(std::uint16_t destBufferId, const host::RECT& destRect, bool alphaDrawn) {
  State::Placement& placement = state_->placement;
  (void)Withdraw();
  placement.armed = false;
  placement.rect = destRect;
  placement.step = 0;
  placement.alphaDrawn = alphaDrawn;
  const host::HostHandle strip = state_->stripHandle;
  const host::HostHandle destination = BufferHandle(destBufferId);
  if (strip == nullptr || state_->memory.moving() || destBufferId == state_->strip || destination == nullptr) return;
  // A picture that may have alpha is drawn in place only into a destination that stays in the
  // processor's caches: its split rows stored straight into one of 4 MB or more, with the
  // destination's alpha rows written ahead of them, took a third to a half longer than the split
  // into the strip and the host's copy; into one of 1 MB or less, a tenth less.
  if (alphaDrawn && state_->memory.HandleSize(destination) > kCachedDestinationBytes) return;
  auto* buffer = host::Deref<host::ImageBuffer>(strip);
  if (std::uint32_t{buffer->pixelRowBytes} * kConvertedRows < sizeof placement.mark) return;
  std::memcpy(buffer->pixelRow(0), &placement.mark, sizeof placement.mark);
  placement.armed = true;
  placement.destination = destBufferId;
}

void Host::EndFetch() {
  (void)Withdraw();
  state_->placement.armed = false;
}

void Host::BeginService(host::Service service) {
  if (service != host::Service::kHostGetImageBuffer && service != host::Service::kHostCopyRect) (void)Withdraw();
}

const host::ImageBuffer* Host::Withdraw() {
  State::Placement& placement = state_->placement;
  if (placement.record == nullptr) return nullptr;
  const auto* record = reinterpret_cast<const host::ImageBuffer*>(placement.record);
  std::memcpy(placement.record, placement.under.data(), placement.under.size());
  *state_->stripHandle = placement.stripBlock;
  placement.record = nullptr;
  placement.stripBlock = nullptr;
  return record;
}

void Host::PlaceNextBand(host::ImageBuffer* destination, std::uint16_t destinationId, const host::RECT& sourceRect,
                         const host::RECT& destinationRect, std::optional<int> planeRow, bool alphaClear) {
  State::Placement& placement = state_->placement;
  if (!placement.armed || destinationId != placement.destination) return;
  const host::HostHandle handle = state_->stripHandle;
  auto* strip = host::Deref<host::ImageBuffer>(handle);
  std::uint64_t mark = 0;
  std::memcpy(&mark, strip->pixelRow(0), sizeof mark);
  if (mark != placement.mark || !SameRows(strip, destination)) {
    placement.armed = false;
    return;
  }
  // A whole band, and room for the next one beside it inside the rectangle drawn, on the side the
  // picture goes on: up the planes from a first band at the rectangle's foot, down them from one at
  // its head. The record and the strip's rows below the converted ones stay inside the block.
  if (!planeRow || sourceRect.top != 0 || sourceRect.bottom != kConvertedRows) return;
  if (placement.step == 0) {
    if (destinationRect.bottom == placement.rect.bottom) {
      placement.step = kConvertedRows;
    } else if (destinationRect.top == placement.rect.top) {
      placement.step = -kConvertedRows;
    } else {
      placement.armed = false;
      return;
    }
  }
  const int height = BufferHeight(destination);
  const int next = *planeRow + placement.step;
  const int lowest = std::max(0, height - placement.rect.bottom);
  const int highest = std::min(height, height - placement.rect.top);  // one past the last
  if (next < kConvertedRows || next < lowest || next + kConvertedRows > highest) return;

  const std::size_t rowBytes = destination->pixelRowBytes;
  const std::size_t alphaRowBytes = destination->alphaRowBytes;
  // The strip's record goes where its plane row 16 is the destination's row next; its alpha rows
  // are the destination's too.
  std::uint8_t* record = Bytes(destination) + (static_cast<std::size_t>(next) - kConvertedRows) * rowBytes;
  const std::uint8_t* alpha =
      Bytes(destination) + destination->alphaOffset + (static_cast<std::size_t>(next) - kConvertedRows) * alphaRowBytes;
  // The converted rows' alpha, as the strip holds it (nothing to write where both are zeros).
  if (!alphaClear)
    std::memcpy(destination->alphaRow(static_cast<std::uint32_t>(next)), strip->alphaRow(kConvertedRows),
                kConvertedRows * alphaRowBytes);
  std::memcpy(placement.under.data(), record, placement.under.size());
  std::memcpy(record, strip, host::ImageBuffer::kPixelPlane);
  reinterpret_cast<host::ImageBuffer*>(record)->alphaOffset = static_cast<std::uint32_t>(alpha - record);
  placement.record = record;
  placement.stripBlock = *handle;
  placement.planeRow = next;
  *handle = record;
}

std::int16_t Host::CopyBufferRect(const host::ImageBuffer* source, host::ImageBuffer* destination,
                                  const host::RECT* sourceRect, const host::RECT* destinationRect) {
  const host::ImageBuffer* placed = Withdraw();
  if (sourceRect == nullptr || destinationRect == nullptr) return kServiceFailed;
  const std::uint16_t destinationId = state_->IdOf(destination);
  const host::HostHandle stripHandle = state_->stripHandle;
  host::ImageBuffer* strip = stripHandle == nullptr ? nullptr : host::Deref<host::ImageBuffer>(stripHandle);
  // For a band copied one to one: the destination's plane row on which the strip's row 16 lands.
  const std::optional<int> lands = strip != nullptr && destinationId != 0
                                       ? BandPlaneRow(strip, destination, *sourceRect, *destinationRect)
                                       : std::nullopt;
  bool inPlace = false;
  if (placed != nullptr && source == placed) {
    // The band was drawn into the destination's rows. A copy of it to where it lies moves nothing;
    // any other copy takes it from the strip's own rows, where it is moved first.
    const int row = state_->placement.planeRow;
    inPlace = destinationId == state_->placement.destination && lands == row;
    if (!inPlace) {
      const host::HostHandle drawnInto = BufferHandle(state_->placement.destination);
      if (strip != nullptr && drawnInto != nullptr) {
        auto* band = host::Deref<host::ImageBuffer>(drawnInto);
        const auto first = static_cast<std::uint32_t>(row);
        std::memcpy(strip->pixelRow(kConvertedRows), band->pixelRow(first),
                    std::size_t{kConvertedRows} * strip->pixelRowBytes);
        std::memcpy(strip->alphaRow(kConvertedRows), band->alphaRow(first),
                    std::size_t{kConvertedRows} * strip->alphaRowBytes);
      }
      state_->placement.armed = false;
      source = strip;
    }
  }
  if (destinationId == 0) return kServiceFailed;
  const auto known = state_->alphaClear.find(destinationId);
  bool alphaClear = known != state_->alphaClear.end();
  if (!inPlace) {
    if (!state_->IsBuffer(source)) return kServiceFailed;
    CopyRect(source, destination, *sourceRect, *destinationRect, alphaClear ? &alphaClear : nullptr);
    if (known != state_->alphaClear.end() && !alphaClear) state_->alphaClear.erase(known);
  } else if (alphaClear && state_->placement.alphaDrawn) {
    // The band's alpha was written straight into the destination's rows: a picture with alpha
    // ends what is known of them.
    const auto first = static_cast<std::uint32_t>(state_->placement.planeRow);
    if (!AllZero(destination->alphaRow(first), std::size_t{kConvertedRows} * destination->alphaRowBytes)) {
      state_->alphaClear.erase(known);
      alphaClear = false;
    }
  }
  if (strip != nullptr && (inPlace || source == strip))
    PlaceNextBand(destination, destinationId, *sourceRect, *destinationRect, lands, alphaClear);
  return 0;
}

host::HostHandle Host::FileRecordHandle(std::uint16_t fileRef) {
  const auto found = state_->files.find(fileRef);
  return found == state_->files.end() ? nullptr : found->second.record;
}

std::int16_t Host::OpenFile(std::uint16_t fileRef) {
  const std::uint32_t call = state_->openCalls++;
  if (state_->failOpenAt && *state_->failOpenAt == call) {
    state_->failOpenAt.reset();
    return kServiceFailed;
  }
  const auto found = state_->files.find(fileRef);
  if (found == state_->files.end()) return kServiceFailed;
  const host::FileSpec& fileSpec = host::Deref<host::HostFileRecord>(found->second.record)->fileSpec;
  char path[sizeof fileSpec.path + 1] = {};
  std::memcpy(path, fileSpec.path, strnlen(fileSpec.path, sizeof fileSpec.path));
  win16::OFSTRUCT opened{};
  const win16::HFILE file = win16::OpenFile(path, &opened, win16::OF_READ | win16::OF_SHARE_DENY_NONE);
  if (file < 0) return kServiceFailed;
  found->second.open.push_back(file);
  ++state_->openFiles;
  return file;
}

std::int16_t Host::CloseFile(std::uint16_t fileRef) {
  const auto found = state_->files.find(fileRef);
  if (found == state_->files.end() || found->second.open.empty()) return kServiceFailed;
  win16::_lclose(found->second.open.back());
  found->second.open.pop_back();
  --state_->openFiles;
  return 0;
}

host::HostHandle Host::BufferHandle(std::uint16_t bufferId) {
  const auto found = state_->buffers.find(bufferId);
  return found == state_->buffers.end() ? nullptr : found->second;
}

void Host::HoldServiceFailure(std::exception_ptr failure) {
  if (!state_->serviceFailure) state_->serviceFailure = std::move(failure);
}

std::exception_ptr Host::TakeServiceFailure() { return std::exchange(state_->serviceFailure, nullptr); }

bool Host::logsCalls() const { return state_->options.logCalls; }

void Host::EndService(ServiceCall call) {
  if (state_->options.logCalls) state_->calls.push_back(std::move(call));
  if (state_->memory.moving()) state_->memory.MoveHandles();
}

}  // namespace zorvante
