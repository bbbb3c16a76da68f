#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "module_file.h"

namespace win16::detail {

LoadError OpenModuleFile(const std::string& path, void*& handle, std::string& detail) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    detail = path + ": " + std::strerror(errno);
    return LoadError::kFileNotFound;
  }
  if (!S_ISREG(info.st_mode)) {
    detail = path + ": not a module file";
    return LoadError::kNotAModule;
  }
  // A name without a slash would be looked for along the library search path instead.
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  void* opened = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (opened == nullptr) {
    const char* message = dlerror();
    detail = message != nullptr ? message : path + ": not a module file";
    return LoadError::kNotAModule;
  }
  handle = opened;
  return LoadError::kNone;
}

void* FindModuleSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseModuleFile(void* handle) { dlclose(handle); }

}  // namespace win16::detail
