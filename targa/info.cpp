/*
 * Answers the import query for one Targa file and keeps the result in the host's file record.
 * ImportFile resets the answer, returns early for a file that already has an image record, and
 * otherwise has the host open and close the file around ImportOpenFile. That step checks the
 * header, counts the frames, allocates and fills the image, and attaches it to the file record
 * last, so an earlier return leaves the file not yet imported. The type flags are read from the
 * host's table at each lookup and are not cached.
 */
#include "targa/info.h"

#include <algorithm>
#include <cstring>

#include "host/imports.h"
#include "targa/sequence_files.h"
#include "targa/targa_records.h"
#include "tga/sequence.h"

namespace kerva {
namespace {

constexpr std::uint16_t kDepthTrueColour = 24;
constexpr std::uint16_t kDepthWithAlpha = 32;

// Called again for each use after a host call, because a pointer kept across the call would go
// stale if the host moved the block.
host::HostFileRecord* RecordOf(host::HostHandle record) { return host::Deref<host::HostFileRecord>(record); }

// The steps after a successful HostOpenFile; the caller closes the file whatever this gives.
InfoResult ImportOpenFile(host::HostHandle recordHandle, win16::HFILE file, host::ImportInfo& info) {
  TargaHeader header{};
  switch (ReadTargaHeader(file, header)) {
    case HeaderCheck::kAccepted:
      break;
    case HeaderCheck::kShort:
    case HeaderCheck::kTooLarge:
      return InfoResult::kNotReadable;
    case HeaderCheck::kBadType:
      return InfoResult::kUnknownType;
  }

  const std::optional<std::uint16_t> flags = FindFileTypeFlags(RecordOf(recordHandle)->fileType);
  // Only missing globals end the import here. A type that the table does not hold gives flags of 0
  // and goes on as a still.
  if (!flags) return InfoResult::kNotImported;
  std::uint16_t frames = 1;
  if (IsSequenceType(*flags))
    frames = std::max<std::uint16_t>(1, CountSequenceFrames(RecordOf(recordHandle)->fileSpec));

  // Allocated after the header and type checks, so those refusals have no block to give back.
  const host::HostHandle image = host::HostAllocHandle(kTargaImageBytes);
  if (image == nullptr || *image == nullptr) return InfoResult::kNotImported;
  FillTargaImage(image, file, header);

  info.bounds = host::Deref<TargaImage>(image)->bounds;
  // Only two depths are reported: pixels of 8, 16 or 24 bits give 24, and 32 bits give 32.
  info.depth = header.pixelDepth > kDepthTrueColour ? kDepthWithAlpha : kDepthTrueColour;
  info.hasVideo = 1;
  // The host calls since the first look may have changed the type table, so the type is looked up
  // again; when the host gives no globals now, the first look stands.
  const std::uint16_t finalFlags = FindFileTypeFlags(RecordOf(recordHandle)->fileType).value_or(*flags);
  // Fetched after the last lookup and then used to the end of the function.
  host::HostFileRecord* record = RecordOf(recordHandle);
  if (IsSequenceType(finalFlags)) {
    // If the type became a sequence only at the second lookup, frames is still 1 and the clip
    // lasts one frame.
    info.duration = static_cast<std::uint32_t>(std::int32_t{frames} * tga::kFrameTime);
    record->isStill = 0;
  } else {
    info.duration = host::kStillDuration;
    record->isStill = 1;
  }
  // Copies the whole answer, so bounds, depth, hasVideo and duration must be set before this.
  std::memcpy(&record->info, &info, sizeof info);
  // From here on ImportFile finds the image record and returns early for this file.
  record->imageRecord.set(image);
  return InfoResult::kImported;
}

}  // namespace

InfoResult ImportFile(std::uint16_t fileRef, host::ImportInfo& info) {
  win16::SetRect(&info.bounds, 0, 0, 0, 0);
  info.hasVideo = 0;

  const host::HostHandle recordHandle = host::HostGetFileRecord(fileRef);
  if (recordHandle == nullptr || *recordHandle == nullptr) return InfoResult::kNotImported;
  if (!RecordOf(recordHandle)->imageRecord.empty()) return InfoResult::kImported;

  const win16::HFILE file = host::HostOpenFile(fileRef);
  if (file < 0) return InfoResult::kNotImported;
  const InfoResult result = ImportOpenFile(recordHandle, file, info);
  host::HostCloseFile(fileRef);
  return result;
}

std::optional<std::uint16_t> FindFileTypeFlags(std::uint32_t typeCode) {
  const host::HostGlobals* globals = host::HostGetGlobals();
  if (globals == nullptr) return std::nullopt;
  const host::HostHandle tableHandle = globals->fileTypeTable.get();
  // A missing table counts as a type not found, unlike missing globals, which give nothing.
  if (tableHandle == nullptr || *tableHandle == nullptr) return std::uint16_t{0};
  const auto* table = host::Deref<const host::FileTypeTable>(tableHandle);
  // lastIndex is inclusive: a value of 2 means that entries 0, 1 and 2 are searched.
  for (int i = 0; i <= table->lastIndex; ++i)
    if (table->entry(i)->typeCode == typeCode) return table->entry(i)->flags;
  return std::uint16_t{0};
}

std::uint16_t LookupFileTypeFlags(std::uint32_t typeCode) { return FindFileTypeFlags(typeCode).value_or(0); }

}  // namespace kerva
