/*
 * Keeps the table of loaded modules and links them to one another by module name and ordinal. A
 * module comes either from a descriptor in the process or from a file whose descriptor is fetched
 * through a known symbol. Both ways check the descriptor, refuse a name already in use, bind the
 * imports and only then add a table entry. Imports are resolved against that same table, so an
 * exporter must be loaded before the modules that import from it. Freeing a module from a file
 * calls its exit routine, removes the entry and closes the file, in that order.
 */
#include "win16/module.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "module_file.h"

namespace win16 {
namespace {

// The descriptor is pointed to, not copied, so it must stay valid for as long as the entry is in
// the table.
struct Module {
  HMODULE handle;
  const ModuleDescriptor* descriptor;
  void* file;  // null for an in-process module
  std::uint16_t selector;
};

// Handles run from 1 to kHighestModule and are reused only after a wrap; each module's fake
// selector is derived from its handle (a local descriptor table index, ring 3), so no two loaded
// modules share one and none is 0 or 0xFFFF.
constexpr HMODULE kHighestModule = 0x0FFF;
constexpr std::uint16_t kFirstSelectorIndex = 0x0100;
constexpr std::uint16_t kLocalTableRing3 = 0x0007;
constexpr int kSelectorIndexShift = 3;
constexpr std::int16_t kWepFreeLibrary = 0;
const char* const kWepName = "WEP";
const char* const kEmptyCommandLine = "";

using WepProc = std::int16_t(std::int16_t);

std::vector<Module> modules;
HMODULE nextHandle = 1;

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A null name matches nothing, not even another null. The loop stops at the shorter name's end, so
// the last comparison tells "AB" from "ABC".
bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (FoldCase(*a) != FoldCase(*b)) return false;
  return *a == *b;
}

// The pointer goes into the vector: adding or removing a module can leave it dangling.
Module* Find(HMODULE handle) {
  auto it = std::find_if(modules.begin(), modules.end(), [&](const Module& m) { return m.handle == handle; });
  return it == modules.end() ? nullptr : &*it;
}

// Removes the entry only; closing the module's file is left to the caller.
void Drop(HMODULE handle) {
  std::erase_if(modules, [&](const Module& m) { return m.handle == handle; });
}

// Goes on from the last handle given out, so a freed handle is not reused at once. After 0x0FFF it
// returns to 1 and skips 0, which means no module. One full round without a free handle gives 0.
HMODULE AllocateHandle() {
  for (HMODULE tries = 0; tries < kHighestModule; ++tries) {
    const HMODULE candidate = nextHandle;
    nextHandle = nextHandle == kHighestModule ? 1 : static_cast<HMODULE>(nextHandle + 1);
    if (Find(candidate) == nullptr) return candidate;
  }
  return 0;
}

std::uint16_t SelectorOf(HMODULE handle) {
  // Handle 1 gives (0x0101 << 3) | 7 = 0x080F, and the highest, 0x0FFF, gives 0x87FF, so the
  // result fits in 16 bits.
  return static_cast<std::uint16_t>(((kFirstSelectorIndex + handle) << kSelectorIndexShift) | kLocalTableRing3);
}

std::string ImportName(const ImportEntry& entry) {
  return std::string(entry.module != nullptr ? entry.module : "?") + "." + std::to_string(entry.ordinal);
}

std::string DescriptorName(const ModuleDescriptor& descriptor) {
  return descriptor.name != nullptr ? descriptor.name : "?";
}

// Why the declaration cannot serve as a module, or empty when it can.
std::string CheckDescriptor(const ModuleDescriptor& descriptor) {
  if (descriptor.version != kDescriptorVersion)
    return "descriptor version " + std::to_string(descriptor.version) + ", expected " +
           std::to_string(kDescriptorVersion);
  if (descriptor.name == nullptr || *descriptor.name == '\0') return "the module has no name";
  for (std::size_t i = 0; i < descriptor.exports.size(); ++i) {
    // FindExport treats ordinal 0 as not found and returns the first match, so an export with
    // ordinal 0 or a repeated ordinal could not be reached.
    const std::uint16_t ordinal = descriptor.exports[i].ordinal;
    if (ordinal == 0) return DescriptorName(descriptor) + " exports ordinal 0";
    for (std::size_t j = 0; j < i; ++j)
      if (descriptor.exports[j].ordinal == ordinal)
        return DescriptorName(descriptor) + " exports ordinal " + std::to_string(ordinal) + " twice";
  }
  for (const ResourceEntry& resource : descriptor.resources)
    if (resource.type == nullptr) return DescriptorName(descriptor) + " has a resource without a type";
  return {};
}

// The detail begins with the import's name, as in "SHAPES.4 not found"; LoadModule puts the
// importing module's name in front of it.
struct BindFailure {
  LoadError error;
  std::string detail;
};

// Resolves every import first and writes the slots only when all resolve, so a failed bind
// leaves every slot as it was.
std::optional<BindFailure> Bind(std::span<const ImportEntry> imports) {
  std::vector<FarProc> targets;
  targets.reserve(imports.size());
  for (const ImportEntry& entry : imports) {
    if (entry.slot == nullptr) return BindFailure{LoadError::kNotAModule, ImportName(entry) + " has no fixup"};
    // Nothing is loaded on demand here. A module being loaded is not in the table yet, so it
    // cannot import from itself.
    const HMODULE exporter = GetModuleHandle(entry.module);
    if (exporter == 0)
      return BindFailure{LoadError::kUnresolvedImport,
                         ImportName(entry) + " not found: no module " + (entry.module ? entry.module : "?")};
    const ExportEntry* target = FindExport(exporter, entry.ordinal);
    if (target == nullptr || target->function == nullptr)
      return BindFailure{LoadError::kUnresolvedImport, ImportName(entry) + " not found"};
    // The slot receives a plain FarProc whatever the function's real parameters are, so this count
    // is the check that caller and function agree on the arguments.
    if (target->argWords != entry.argWords)
      return BindFailure{LoadError::kImportMismatch, ImportName(entry) + " (" + (target->name ? target->name : "?") +
                                                         ") takes " + std::to_string(target->argWords) +
                                                         " argument words, the import pushes " +
                                                         std::to_string(entry.argWords)};
    targets.push_back(target->function);
  }
  for (std::size_t i = 0; i < imports.size(); ++i) *imports[i].slot = targets[i];
  return std::nullopt;
}

LoadResult Failed(LoadError error, std::string detail) { return {0, error, std::move(detail)}; }

}  // namespace

// Gives 0 for any failure, without the reason. The descriptor must outlive the registration. The
// null file tells FreeModule that there is no exit routine to call and nothing to close.
HMODULE RegisterModule(const ModuleDescriptor& descriptor) {
  if (!CheckDescriptor(descriptor).empty() || GetModuleHandle(descriptor.name) != 0) return 0;
  if (Bind(descriptor.imports)) return 0;
  const HMODULE handle = AllocateHandle();
  if (handle == 0) return 0;
  modules.push_back({handle, &descriptor, nullptr, SelectorOf(handle)});
  return handle;
}

LoadResult LoadModule(const std::string& path) {
  void* file = nullptr;
  std::string detail;
  if (const LoadError error = detail::OpenModuleFile(path, file, detail); error != LoadError::kNone)
    return Failed(error, std::move(detail));

  // Ends each failure after the file is open. The message is a finished string before the file is
  // closed, which matters because the descriptor and its names may lie inside that file.
  auto failAndClose = [&](LoadError error, std::string why) {
    detail::CloseModuleFile(file);
    return Failed(error, std::move(why));
  };

  void* symbol = detail::FindModuleSymbol(file, kDescriptorSymbol);
  if (symbol == nullptr) return failAndClose(LoadError::kNotAModule, path + ": no " + kDescriptorSymbol);
  DescriptorProc describe = nullptr;
  // Copies the bytes of the pointer because C++ does not guarantee a cast from an object pointer
  // to a function pointer.
  std::memcpy(&describe, &symbol, sizeof describe);
  const ModuleDescriptor* descriptor = describe();
  if (descriptor == nullptr) return failAndClose(LoadError::kNotAModule, path + ": no module descriptor");
  if (std::string why = CheckDescriptor(*descriptor); !why.empty())
    return failAndClose(LoadError::kNotAModule, path + ": " + why);
  if (GetModuleHandle(descriptor->name) != 0)
    return failAndClose(LoadError::kDuplicateName,
                        "a module named " + DescriptorName(*descriptor) + " is loaded already");
  if (auto failure = Bind(descriptor->imports))
    return failAndClose(failure->error, DescriptorName(*descriptor) + " imports " + failure->detail);

  const HMODULE handle = AllocateHandle();
  if (handle == 0) return failAndClose(LoadError::kNotAModule, "the module table is full");
  const std::uint16_t selector = SelectorOf(handle);
  // The entry is made before the start-up routine runs, so that lookups made during start-up
  // already find the module.
  modules.push_back({handle, descriptor, file, selector});

  // A module without a start-up routine counts as started; a routine that returns 0 has failed.
  // The entry is then dropped before the file is closed, so the table does not point into a closed
  // file, and the exit routine is not called.
  if (descriptor->startup != nullptr &&
      descriptor->startup(selector, selector, descriptor->heapSize, kEmptyCommandLine) == 0) {
    Drop(handle);
    return failAndClose(LoadError::kStartupFailed, DescriptorName(*descriptor) + ": the library start-up failed");
  }
  return {handle, LoadError::kNone, {}};
}

// Binds imports without adding a module to the table. The detail is written only on failure and
// may be null.
bool BindImports(std::span<const ImportEntry> imports, std::string* detail) {
  const auto failure = Bind(imports);
  if (failure && detail != nullptr) *detail = failure->detail;
  return !failure;
}

bool FreeModule(HMODULE module) {
  const Module* found = Find(module);
  if (found == nullptr) return false;
  // Copied out now because the exit routine may load or free modules, which can move the table's
  // entries and leave found dangling.
  void* const file = found->file;
  if (file != nullptr) {
    // The exit routine runs while the module is still in the table and its file is open. An export
    // of that name with a different count of argument words is not called, as the cast would give
    // it the wrong signature.
    const ExportEntry* wep = FindExportByName(module, kWepName);
    if (wep != nullptr && wep->function != nullptr && wep->argWords == kArgWords<WepProc>)
      reinterpret_cast<WepProc*>(wep->function)(kWepFreeLibrary);
  }
  Drop(module);
  if (file != nullptr) detail::CloseModuleFile(file);
  return true;
}

// Ignores the case of ASCII letters. Names are unique in the table because loading refuses a
// duplicate, so the first match is the only one. A null or unknown name gives 0.
HMODULE GetModuleHandle(const char* name) {
  for (const Module& m : modules)
    if (SameName(m.descriptor->name, name)) return m.handle;
  return 0;
}

// The pointer is good only until the module is freed.
const ModuleDescriptor* GetModuleDescriptor(HMODULE module) {
  const Module* found = Find(module);
  return found != nullptr ? found->descriptor : nullptr;
}

const ExportEntry* FindExport(HMODULE module, std::uint16_t ordinal) {
  const ModuleDescriptor* descriptor = GetModuleDescriptor(module);
  if (descriptor == nullptr || ordinal == 0) return nullptr;
  for (const ExportEntry& entry : descriptor->exports)
    if (entry.ordinal == ordinal) return &entry;
  return nullptr;
}

// Exports without a name are passed over, since a null name matches nothing.
const ExportEntry* FindExportByName(HMODULE module, const char* name) {
  const ModuleDescriptor* descriptor = GetModuleDescriptor(module);
  if (descriptor == nullptr) return nullptr;
  for (const ExportEntry& entry : descriptor->exports)
    if (SameName(entry.name, name)) return &entry;
  return nullptr;
}

// Both the id and the type must match, the type without regard to case. Repeated entries are not
// refused at loading; the first one is returned. The entry is a copy, but its type string still
// belongs to the module.
std::optional<ResourceEntry> FindResource(HMODULE module, const char* type, std::uint16_t id) {
  const ModuleDescriptor* descriptor = GetModuleDescriptor(module);
  if (descriptor == nullptr) return std::nullopt;
  for (const ResourceEntry& entry : descriptor->resources)
    if (entry.id == id && SameName(entry.type, type)) return entry;
  return std::nullopt;
}

}  // namespace win16
