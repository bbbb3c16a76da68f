/*
 * Turns the constant entry table into the loader's form and bundles it with the names, heap size,
 * import and resource tables and start-up function in one descriptor.
 */
#include "plugin/module.h"

#include "host/imports.h"
#include "plugin/resources.h"

namespace kerva {

const std::array<win16::ExportEntry, kEntries.size()>& ExportTable() {
  // Built on the first call, since farProc() cannot run in a constant expression; being static, it
  // outlives the reference returned.
  static const std::array<win16::ExportEntry, kEntries.size()> table = [] {
    std::array<win16::ExportEntry, kEntries.size()> out{};
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
      const EntryDef& entry = kEntries[i];
      out[i] = {static_cast<std::uint16_t>(entry.ordinal), entry.name, entry.table, entry.argWords, entry.farProc()};
    }
    return out;
  }();
  return table;
}

}  // namespace kerva

// The module's one exported symbol: its declaration, as the module table reads it.
extern "C" __attribute__((visibility("default"))) const win16::ModuleDescriptor* Win16ModuleDescriptor() {
  static const win16::ModuleDescriptor descriptor = {
      win16::kDescriptorVersion, kerva::kModuleName,  kerva::kModuleDescription, kerva::kLocalHeapBytes,
      kerva::ExportTable(),      host::ImportTable(), kerva::ResourceTable(),    &kerva::LibraryStartup,
  };
  return &descriptor;
}
