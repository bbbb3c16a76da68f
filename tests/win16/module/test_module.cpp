// A small module file for the module-table tests. TEST_MODULE_VARIANT selects what it declares:
// 0 the module TESTMOD, 1 no descriptor at all, 2 a descriptor of another version, 3 the module
// OTHERMOD (the same exports and imports under another name).
#include "test_module.h"

#include "win16/module.h"

namespace {

using win16::ExportEntry;
using win16::FarProc;
using win16::ImportEntry;
using win16::NameTable;
using win16::ResourceEntry;

// Nothing in this module writes these slots. The import table hands out their addresses, and they
// must be filled before any function here calls through Import.
std::array<FarProc, 3> fixups{};

// The index is a position in fixups, not the host's ordinal: kHostTwice is ordinal 1 but sits in
// slot 0. The cast is unchecked, so F must be the type declared for that slot.
template <class F>
F* Import(std::uint16_t index) {
  return reinterpret_cast<F*>(fixups[index]);
}

// The host's name is spelled in three letter cases, so the imports resolve only if module names
// are compared without regard to case.
const std::array<ImportEntry, 3> imports = {{
    {"TestHost", testmod::kHostTwice, win16::kArgWords<testmod::HostTwiceProc>, &fixups[0]},
    {"TESTHOST", testmod::kHostStartup, win16::kArgWords<testmod::HostStartupProc>, &fixups[1]},
    {"testhost", testmod::kHostNoteWep, win16::kArgWords<testmod::HostNoteWepProc>, &fixups[2]},
}};

// Passes the exit kind on to the host, ignores the host's answer and returns 1.
std::int16_t Wep(std::int16_t exitKind) {
  Import<testmod::HostNoteWepProc>(2)(exitKind);
  return 1;
}

// With a host that doubles its argument, 3 becomes 6 and then 12.
std::int16_t Quadruple(std::int16_t value) {
  auto* twice = Import<testmod::HostTwiceProc>(0);
  return twice(twice(value));
}

// A byte widens to 0 through 255, so -1 cannot be mistaken for data. The handle advances by one
// byte and stays open for the caller.
std::int16_t ReadFirst(win16::HFILE file) {
  std::uint8_t byte = 0;
  if (win16::_lread(file, &byte, 1) != 1) return -1;
  return byte;
}

// A failed LocalInit returns 0 before the host is called, so the host never hears of that startup.
// A heap size of 0 skips LocalInit.
std::uint16_t Startup(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize, const char*) {
  if (heapSize != 0 && win16::LocalInit(dataSegment, 0, heapSize) == 0) return 0;
  return Import<testmod::HostStartupProc>(1)(instance, dataSegment, heapSize);
}

const std::array<ExportEntry, 3> exports = {{
    {testmod::kWep, "WEP", NameTable::kResident, win16::kArgWords<testmod::WepProc>, reinterpret_cast<FarProc>(&Wep)},
    {testmod::kQuadruple, "QUADRUPLE", NameTable::kNonresident, win16::kArgWords<testmod::QuadrupleProc>,
     reinterpret_cast<FarProc>(&Quadruple)},
    {testmod::kReadFirst, "READFIRST", NameTable::kNonresident, win16::kArgWords<testmod::ReadFirstProc>,
     reinterpret_cast<FarProc>(&ReadFirst)},
}};

// TYPE appears twice under different ids, so a lookup has to match both type and id.
const std::array<ResourceEntry, 3> resources = {{
    {"TYPE", testmod::kResourceId, testmod::kResourceFlags, testmod::kTypeBytes},
    {"XREF", testmod::kResourceId, testmod::kResourceFlags, testmod::kXrefBytes},
    {"TYPE", testmod::kOtherResourceId, testmod::kResourceFlags, testmod::kOtherTypeBytes},
}};

#if TEST_MODULE_VARIANT == 2
constexpr std::uint16_t kVersion = win16::kDescriptorVersion + 1;
#else
constexpr std::uint16_t kVersion = win16::kDescriptorVersion;
#endif
#if TEST_MODULE_VARIANT == 3
constexpr const char* kName = "OTHERMOD";
#else
constexpr const char* kName = "TESTMOD";
#endif

const win16::ModuleDescriptor descriptor = {
    kVersion, kName, "testmod.mod", testmod::kHeapSize, exports, imports, resources, &Startup,
};

}  // namespace

#if TEST_MODULE_VARIANT != 1
// C linkage keeps the symbol name unmangled for a lookup by name, and default visibility exports
// it even in a build that hides symbols. The descriptor has static storage, so the pointer holds
// while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const win16::ModuleDescriptor* Win16ModuleDescriptor() {
  return &descriptor;
}
#else
extern "C" __attribute__((visibility("default"))) const win16::ModuleDescriptor* SomethingElse() { return &descriptor; }
#endif
