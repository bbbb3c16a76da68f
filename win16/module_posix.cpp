#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "module_file.h"

namespace win16::detail {
namespace {

bool Reads(int fd, void* into, std::size_t bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t got = pread(fd, static_cast<char*>(into) + done, bytes - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Why the file is not a whole shared object for this machine, before the system loader maps it: a
// file cut short would be mapped past its end, and the loader would fault reading it. Empty when
// its header, program headers, segments and section headers all lie within the file.
std::string ModuleFileProblem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "not a regular file";
  const auto size = static_cast<std::uint64_t>(info.st_size);
  Elf64_Ehdr header{};
  if (size < sizeof header || !Reads(fd, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "no shared object header";
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN ||
      header.e_machine != EM_X86_64)
    return "a shared object for another kind of machine";
  const auto reach = [size](std::uint64_t offset, std::uint64_t count, std::uint64_t each) {
    return count == 0 || (offset <= size && each != 0 && count <= (size - offset) / each);
  };
  const auto cut = [size](std::uint64_t needs) {
    return "cut short: " + std::to_string(size) + " bytes, its tables reach to byte " + std::to_string(needs);
  };
  if (header.e_phentsize != sizeof(Elf64_Phdr) || !reach(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)))
    return cut(header.e_phoff + std::uint64_t{header.e_phnum} * header.e_phentsize);
  if (header.e_shoff != 0 && !reach(header.e_shoff, header.e_shnum, header.e_shentsize))
    return cut(header.e_shoff + std::uint64_t{header.e_shnum} * header.e_shentsize);
  for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!Reads(fd, &segment, sizeof segment, header.e_phoff + std::uint64_t{i} * sizeof segment)) return cut(size + 1);
    if (segment.p_type == PT_LOAD && !reach(segment.p_offset, segment.p_filesz, 1))
      return cut(segment.p_offset + segment.p_filesz);
  }
  return {};
}

}  // namespace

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
  if (const std::string problem = ModuleFileProblem(path); !problem.empty()) {
    detail = path + ": " + problem;
    return problem.rfind("cannot be read", 0) == 0 ? LoadError::kFileNotFound : LoadError::kNotAModule;
  }
  // A name without a slash would be looked for along the library search path instead.
  const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  errno = 0;
  void* opened = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (opened == nullptr) {
    const int error = errno;
    const char* message = dlerror();
    detail = message != nullptr ? message : path + ": not a module file";
    // The file is a whole module for this machine (checked above): a mapping that fails is memory
    // running out (an address-space limit), not a bad file.
    if (error == ENOMEM || detail.find("failed to map segment") != std::string::npos ||
        detail.find("Cannot allocate memory") != std::string::npos)
      return LoadError::kOutOfMemory;
    return LoadError::kNotAModule;
  }
  handle = opened;
  return LoadError::kNone;
}

void* FindModuleSymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseModuleFile(void* handle) { dlclose(handle); }

}  // namespace win16::detail
