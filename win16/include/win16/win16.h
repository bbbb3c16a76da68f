// The KERNEL and USER calls that the plug-in and the host make, over POSIX.
// One instance serves both modules: the program holds it and gives these calls, and these alone,
// to the module files it loads, so their file table and module table are common. A module file
// and the program may each carry a C++ runtime of their own, so nothing but plain values and
// pointers passes these calls, and no exception leaves them: a call that runs out of memory fails
// as its own failure is said (OpenFile: kDosInsufficientMemory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win16/endian.h"

namespace win16 {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint16_t;
using BOOL = std::int16_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using HFILE = std::int16_t;
using HINSTANCE = std::uint16_t;

inline constexpr HFILE HFILE_ERROR = -1;

// OpenFile styles.
inline constexpr UINT OF_READ = 0x0000;
inline constexpr UINT OF_WRITE = 0x0001;
inline constexpr UINT OF_READWRITE = 0x0002;
inline constexpr UINT OF_SHARE_DENY_NONE = 0x0040;
inline constexpr UINT OF_DELETE = 0x0200;
inline constexpr UINT OF_CREATE = 0x1000;
inline constexpr UINT OF_EXIST = 0x4000;

// _llseek origins.
inline constexpr std::int16_t kSeekSet = 0;
inline constexpr std::int16_t kSeekCur = 1;
inline constexpr std::int16_t kSeekEnd = 2;
// What _llseek gives when it cannot move.
inline constexpr LONG kSeekFailed = -1;

// DOS extended error codes that OpenFile leaves in OFSTRUCT::nErrCode.
inline constexpr WORD kDosFileNotFound = 2;
inline constexpr WORD kDosPathNotFound = 3;
inline constexpr WORD kDosTooManyOpenFiles = 4;
inline constexpr WORD kDosAccessDenied = 5;
inline constexpr WORD kDosInsufficientMemory = 8;
inline constexpr WORD kDosInvalidDrive = 15;
inline constexpr WORD kDosInvalidAccess = 12;  // an access value other than 0, 1, 2
inline constexpr WORD kDosWriteProtected = 19;
inline constexpr WORD kDosGeneralFailure = 31;
inline constexpr WORD kDosSharingViolation = 32;

// The open-file record, 136 bytes. szPathName receives at most 127 characters and its NUL.
struct OFSTRUCT {
  BYTE cBytes;
  BYTE fFixedDisk;
  le16 nErrCode;
  le16 Reserved1;
  le16 Reserved2;
  char szPathName[128];
};
static_assert(sizeof(OFSTRUCT) == 136);
static_assert(offsetof(OFSTRUCT, nErrCode) == 2);
static_assert(offsetof(OFSTRUCT, szPathName) == 8);

// The Windows rectangle: four signed 16-bit values.
struct RECT {
  les16 left;
  les16 top;
  les16 right;
  les16 bottom;
};
static_assert(sizeof(RECT) == 8);
static_assert(offsetof(RECT, right) == 4);

// A rectangle from plain integers, each kept to its low 16 bits.
inline RECT MakeRect(int left, int top, int right, int bottom) {
  RECT rect{};
  rect.left = static_cast<std::int16_t>(left);
  rect.top = static_cast<std::int16_t>(top);
  rect.right = static_cast<std::int16_t>(right);
  rect.bottom = static_cast<std::int16_t>(bottom);
  return rect;
}

// KERNEL
HFILE OpenFile(const char* path, OFSTRUCT* record, UINT style) noexcept;
UINT _lread(HFILE file, void* buffer, UINT count) noexcept;           // (UINT)-1 on failure
UINT _lwrite(HFILE file, const void* buffer, UINT count) noexcept;    // (UINT)-1 on failure
LONG _llseek(HFILE file, LONG offset, std::int16_t origin) noexcept;  // -1 on failure
HFILE _lclose(HFILE file) noexcept;                                   // 0, or HFILE_ERROR
void hmemcpy(void* destination, const void* source, LONG count) noexcept;
std::int16_t lstrlen(const char* text) noexcept;
char* lstrcpy(char* destination, const char* source) noexcept;
BOOL LocalInit(UINT segment, UINT start, UINT end) noexcept;  // 0 on failure
void UnlockSegment(UINT segment) noexcept;

// USER
void SetRect(RECT* rect, std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom) noexcept;
void OffsetRect(RECT* rect, std::int16_t dx, std::int16_t dy) noexcept;

// For the program, not a module call: whether one of the calls above ran out of memory (and failed
// for it) since the last time this was asked.
bool TakeMemoryFailure();

}  // namespace win16
