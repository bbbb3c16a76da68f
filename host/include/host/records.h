// The host-owned records that the plug-in reads and writes, byte for byte. Bytes that belong to
// the host are named reserved arrays; the sizes beyond the last listed field are the host's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win16/endian.h"
#include "win16/win16.h"

namespace host {

using win16::le16;
using win16::le32;
using win16::les16;
using win16::RECT;

// A pointer to a master pointer; dereference once to reach the block. The host keeps its master
// pointers in the low 4 GB, so a handle fits the 32-bit fields that store one.
using HostHandle = void**;

struct HandleField {
  le32 value;

  HostHandle get() const {
    return reinterpret_cast<HostHandle>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(value)));
  }
  void set(HostHandle handle) { value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle)); }
  bool empty() const { return static_cast<std::uint32_t>(value) == 0; }
};
static_assert(sizeof(HandleField) == 4);

template <class T>
T* Deref(HostHandle handle) {
  return static_cast<T*>(*handle);
}

// Four-character code: the first character is the most significant byte.
constexpr std::uint32_t FourCC(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}
inline constexpr std::uint32_t kTypeStill = FourCC("TGA ");
inline constexpr std::uint32_t kTypeSequence = FourCC("NTGA");
inline constexpr std::uint16_t kSequenceFlag = 0x0002;

struct HostGlobals {
  std::uint8_t reserved0[54];
  HandleField fileTypeTable;  // 54
  std::uint8_t reserved1[81];
  le16 stripBufferId;  // 139
  std::uint8_t reserved2[5044];
  les16 freeFileHandles;  // 5185
};
static_assert(offsetof(HostGlobals, fileTypeTable) == 54);
static_assert(offsetof(HostGlobals, stripBufferId) == 139);
static_assert(offsetof(HostGlobals, freeFileHandles) == 5185);
static_assert(sizeof(HostGlobals) == 5187);

struct FileSpec {
  std::uint8_t specHeader[6];
  char path[260];  // NUL-terminated DOS path
};
static_assert(offsetof(FileSpec, path) == 6);
static_assert(sizeof(FileSpec) == 266);

struct ImportInfo {
  RECT bounds;               // 0
  le32 duration;             // 8
  le16 depth;                // 12
  le16 hasVideo;             // 14
  std::uint8_t reserved[6];  // 16, the caller's
};
static_assert(offsetof(ImportInfo, duration) == 8);
static_assert(offsetof(ImportInfo, depth) == 12);
static_assert(offsetof(ImportInfo, hasVideo) == 14);
static_assert(offsetof(ImportInfo, reserved) == 16);
static_assert(sizeof(ImportInfo) == 22);

inline constexpr std::uint32_t kStillDuration = 0x00FFFFFF;

struct HostFileRecord {
  std::uint8_t reserved0[6];
  FileSpec fileSpec;  // 6
  std::uint8_t reserved1[20];
  ImportInfo info;  // 292
  le32 fileType;    // 314
  std::uint8_t reserved2[4];
  std::uint8_t isStill;  // 322
  std::uint8_t reserved3[7];
  HandleField imageRecord;  // 330
};
static_assert(offsetof(HostFileRecord, fileSpec) == 6);
static_assert(offsetof(HostFileRecord, info) == 292);
static_assert(offsetof(HostFileRecord, fileType) == 314);
static_assert(offsetof(HostFileRecord, isStill) == 322);
static_assert(offsetof(HostFileRecord, imageRecord) == 330);
static_assert(sizeof(HostFileRecord) == 334);

struct FileTypeEntry {
  le32 typeCode;  // 0
  std::uint8_t otherCodes[8];
  le16 flags;  // 12
};
static_assert(offsetof(FileTypeEntry, flags) == 12);
static_assert(sizeof(FileTypeEntry) == 14);

// The table's entries follow lastIndex: entry i at 2 + 14 * i.
struct FileTypeTable {
  les16 lastIndex;  // entries minus one; negative: none

  FileTypeEntry* entry(int i) {
    return reinterpret_cast<FileTypeEntry*>(reinterpret_cast<std::uint8_t*>(this) + 2 + 14 * i);
  }
  const FileTypeEntry* entry(int i) const {
    return reinterpret_cast<const FileTypeEntry*>(reinterpret_cast<const std::uint8_t*>(this) + 2 + 14 * i);
  }
};
static_assert(sizeof(FileTypeTable) == 2);

// An image buffer's pixel (the strip's and every destination's): 3 bytes, blue, green, red, in the
// pixel plane, and one alpha byte in the alpha plane.
inline constexpr std::int32_t kPixelBytes = 3;

// The record's first 20 bytes; the pixel plane follows at 20, the alpha plane at alphaOffset.
struct ImageBuffer {
  std::uint8_t reserved0[12];
  le32 alphaOffset;    // 12
  le16 pixelRowBytes;  // 16
  le16 alphaRowBytes;  // 18

  static constexpr std::size_t kPixelPlane = 20;
  std::uint8_t* pixelRow(std::uint32_t k) {
    return reinterpret_cast<std::uint8_t*>(this) + kPixelPlane + std::size_t{k} * pixelRowBytes;
  }
  std::uint8_t* alphaRow(std::uint32_t k) {
    return reinterpret_cast<std::uint8_t*>(this) + alphaOffset + std::size_t{k} * alphaRowBytes;
  }
};
static_assert(offsetof(ImageBuffer, alphaOffset) == 12);
static_assert(offsetof(ImageBuffer, pixelRowBytes) == 16);
static_assert(offsetof(ImageBuffer, alphaRowBytes) == 18);
static_assert(sizeof(ImageBuffer) == 20);

// The strip: 32 rows in each plane, held bottom-up (rectangle row y is plane row 31 - y).
inline constexpr int kStripRows = 32;
inline constexpr int kMaxPicture = 2048;

}  // namespace host
