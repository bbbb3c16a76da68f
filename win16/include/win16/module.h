// The module table: modules with exports and imports by ordinal and resources by type name and id.
// A module file is a shared object that exports one C function, Win16ModuleDescriptor, giving the
// module's declaration (its NE header, in effect). The host registers itself as an in-process module.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

namespace win16 {

using FarProc = void (*)();
using HMODULE = std::uint16_t;  // 0: no module

enum class NameTable : std::uint8_t { kResident, kNonresident };

// The argument words a far call pushes: 1 for a 16-bit value, 2 for a 32-bit value or far pointer.
template <class T>
constexpr std::uint16_t WordsOf() {
  if constexpr (std::is_pointer_v<T>) {
    return 2;
  } else {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4),
                  "an argument is a 16-bit word, a 32-bit value or a far pointer");
    return sizeof(T) / 2;
  }
}
template <class F>
struct ArgWordsOf;
template <class R, class... A>
struct ArgWordsOf<R(A...)> {
  static constexpr std::uint16_t value = (std::uint16_t{0} + ... + WordsOf<A>());
};
template <class F>
inline constexpr std::uint16_t kArgWords = ArgWordsOf<F>::value;

struct ExportEntry {
  std::uint16_t ordinal;
  const char* name;
  NameTable table;
  std::uint16_t argWords;
  FarProc function;
};

struct ImportEntry {
  const char* module;
  std::uint16_t ordinal;
  std::uint16_t argWords;  // what the importer pushes; the loader checks it against the export
  FarProc* slot;           // the fixup the loader writes
};

// Resource memory flags, as in a module's resource table.
inline constexpr std::uint16_t kResourceMoveable = 0x0010;
inline constexpr std::uint16_t kResourcePure = 0x0020;
inline constexpr std::uint16_t kResourcePreload = 0x0040;
inline constexpr std::uint16_t kResourceDiscardable = 0x1000;

struct ResourceEntry {
  const char* type;
  std::uint16_t id;
  std::uint16_t flags;
  std::span<const std::uint8_t> bytes;
};

// The library start-up: instance, data segment, local heap size, command line; 0 fails the load.
using StartupProc = std::uint16_t (*)(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize,
                                      const char* commandLine);

inline constexpr std::uint16_t kDescriptorVersion = 1;

struct ModuleDescriptor {
  std::uint16_t version;    // kDescriptorVersion
  const char* name;         // resident name 0
  const char* description;  // nonresident name 0
  std::uint16_t heapSize;
  std::span<const ExportEntry> exports;
  std::span<const ImportEntry> imports;
  std::span<const ResourceEntry> resources;
  StartupProc startup;  // may be null
};

inline constexpr const char* kDescriptorSymbol = "Win16ModuleDescriptor";
using DescriptorProc = const ModuleDescriptor* (*)();

enum class LoadError : std::uint8_t {
  kNone,
  kFileNotFound,      // the module file cannot be opened
  kNotAModule,        // no descriptor, or a descriptor of another version
  kDuplicateName,     // a module of that name is loaded already
  kUnresolvedImport,  // an import names a module or ordinal that is not there
  kImportMismatch,    // an import pushes other argument words than its export removes
  kStartupFailed,     // the start-up gave 0
  kOutOfMemory,       // memory ran out while the module file was mapped
};

struct LoadResult {
  HMODULE module = 0;
  LoadError error = LoadError::kNone;
  std::string detail;  // what failed (the loader's message, the import's module and ordinal)
};

// Registers an in-process module (the host's own export table); the descriptor must outlive the
// registration. Returns 0 when the name is taken, the descriptor is malformed or its imports fail.
HMODULE RegisterModule(const ModuleDescriptor& descriptor);
// Opens a module file, binds its imports to the exports of loaded modules (all or none: a failed
// bind writes no slot), runs its start-up with the module's own nonzero selector as instance and
// data segment and an empty command line. A start-up giving 0 drops the module without its WEP.
LoadResult LoadModule(const std::string& path);
// Binds an import table to the exports of loaded modules (the loader does this for every module
// file; a program that links plug-in code directly binds it with this). On failure, detail says why.
bool BindImports(std::span<const ImportEntry> imports, std::string* detail = nullptr);
// Calls the module's WEP (exported by name "WEP") for a loaded file module, then drops it.
// Returns false for an unknown handle.
bool FreeModule(HMODULE module);

HMODULE GetModuleHandle(const char* name);  // case-insensitive, 0 when not loaded
const ModuleDescriptor* GetModuleDescriptor(HMODULE module);
const ExportEntry* FindExport(HMODULE module, std::uint16_t ordinal);
const ExportEntry* FindExportByName(HMODULE module, const char* name);  // case-insensitive
std::optional<ResourceEntry> FindResource(HMODULE module, const char* type, std::uint16_t id);

// Resolves an export as a function of type F, checking that F pushes the argument words the export
// removes. Null when the ordinal is missing or the words differ.
template <class F>
F* GetProcAddress(HMODULE module, std::uint16_t ordinal) {
  const ExportEntry* entry = FindExport(module, ordinal);
  if (entry == nullptr || entry->argWords != kArgWords<F>) return nullptr;
  return reinterpret_cast<F*>(entry->function);
}

}  // namespace win16
