// Module files as the host system opens them: shared objects.
#pragma once

#include <string>

#include "win16/module.h"

namespace win16::detail {

// Opens the module file at path; on failure says why in detail and leaves handle alone.
LoadError OpenModuleFile(const std::string& path, void*& handle, std::string& detail);
// The address of a symbol of an open module file, null when it has none.
void* FindModuleSymbol(void* handle, const char* name);
void CloseModuleFile(void* handle);

}  // namespace win16::detail
