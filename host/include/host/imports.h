// The plug-in's view of the host: the nine services, called through the import fixups that the
// loader writes when it binds the module to ZORVANTE.
#pragma once

#include <span>

#include "host/services.h"

namespace host {

// The module's import table (module ZORVANTE, by ordinal), for its descriptor.
std::span<const win16::ImportEntry> ImportTable();

std::int16_t HostCopyRect(ImageBuffer* source, ImageBuffer* destination, RECT* sourceRect, RECT* destinationRect);
HostHandle HostGetFileRecord(std::uint16_t fileRef);
std::int16_t HostOpenFile(std::uint16_t fileRef);
void HostCloseFile(std::uint16_t fileRef);
void* HostAllocPtr(std::uint32_t byteCount);
HostHandle HostAllocHandle(std::uint32_t byteCount);
void HostFreePtr(void* block);
HostHandle HostGetImageBuffer(std::uint16_t bufferId);
HostGlobals* HostGetGlobals();

}  // namespace host
