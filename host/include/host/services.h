// The host services that ZORVANTE exports by ordinal, and the plug-in entries it calls.
// One table each; the host's export table and the plug-in's import table are derived from them.
#pragma once

#include <array>
#include <cstdint>

#include "host/records.h"
#include "win16/module.h"

namespace host {

inline constexpr const char* kHostModule = "ZORVANTE";

// Services. Results that the plug-in does not use are 16-bit words all the same.
using HostCopyRectProc = std::int16_t(ImageBuffer* source, ImageBuffer* destination, RECT* sourceRect,
                                      RECT* destinationRect, std::uint16_t, std::uint16_t);
using HostGetFileRecordProc = HostHandle(std::uint16_t fileRef);
using HostOpenFileProc = std::int16_t(std::uint16_t fileRef, std::uint16_t mode);
using HostCloseFileProc = std::int16_t(std::uint16_t fileRef);
using HostAllocPtrProc = void*(std::uint32_t byteCount);
using HostAllocHandleProc = HostHandle(std::uint32_t byteCount);
using HostFreePtrProc = std::int16_t(void* block);
using HostGetImageBufferProc = HostHandle(std::uint16_t bufferId);
using HostGetGlobalsProc = HostGlobals*();

enum class Service : std::uint16_t {
  kHostCopyRect = 2,
  kHostGetFileRecord = 4,
  kHostOpenFile = 5,
  kHostCloseFile = 6,
  kHostAllocPtr = 8,
  kHostAllocHandle = 9,
  kHostFreePtr = 12,
  kHostGetImageBuffer = 13,
  kHostGetGlobals = 14,
};

struct ServiceInfo {
  Service ordinal;
  const char* name;
  std::uint16_t argWords;
};

inline constexpr std::array<ServiceInfo, 9> kServices = {{
    {Service::kHostCopyRect, "HostCopyRect", win16::kArgWords<HostCopyRectProc>},
    {Service::kHostGetFileRecord, "HostGetFileRecord", win16::kArgWords<HostGetFileRecordProc>},
    {Service::kHostOpenFile, "HostOpenFile", win16::kArgWords<HostOpenFileProc>},
    {Service::kHostCloseFile, "HostCloseFile", win16::kArgWords<HostCloseFileProc>},
    {Service::kHostAllocPtr, "HostAllocPtr", win16::kArgWords<HostAllocPtrProc>},
    {Service::kHostAllocHandle, "HostAllocHandle", win16::kArgWords<HostAllocHandleProc>},
    {Service::kHostFreePtr, "HostFreePtr", win16::kArgWords<HostFreePtrProc>},
    {Service::kHostGetImageBuffer, "HostGetImageBuffer", win16::kArgWords<HostGetImageBufferProc>},
    {Service::kHostGetGlobals, "HostGetGlobals", win16::kArgWords<HostGetGlobalsProc>},
}};

// Plug-in entries. The X... entries give an 8-bit code in the low byte of the result word.
using WepProc = std::int16_t(std::int16_t exitKind);
using XGetFilePrefProc = std::uint16_t(std::uint16_t, std::uint16_t, std::uint16_t);
using XSetFilePrefProc = std::uint16_t(std::uint16_t, std::uint16_t, std::uint16_t);
using XOpenProc = std::uint16_t(std::uint16_t);
using XQuietProc = std::uint16_t(std::uint16_t);
using XCloseProc = std::uint16_t(std::uint16_t);
using XGetInfoProc = std::uint16_t(std::uint16_t fileRef, ImportInfo* info);
using XGetVideoProc = std::uint16_t(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId,
                                    RECT* destRect, std::uint16_t, std::uint16_t, std::uint16_t);
using XGetAudioProc = std::uint16_t(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t);

enum class Entry : std::uint16_t {
  kWep = 1,
  kXGetFilePref = 2,
  kXSetFilePref = 3,
  kXOpen = 4,
  kXQuiet = 5,
  kXClose = 6,
  kXGetInfo = 7,
  kXGetVideo = 8,
  kXGetAudio = 9,
};

// Result codes of the X... entries.
inline constexpr std::uint8_t kResultOk = 0;
// Which situations give 1 and 3 differs between XGETINFO and XGETVIDEO.
inline constexpr std::uint8_t kResultBadFile = 1;
inline constexpr std::uint8_t kResultBadType = 2;
inline constexpr std::uint8_t kResultNoResource = 3;

}  // namespace host
