/*
 * Turns plain function calls into calls through pointers that the loader fills in. Each import
 * entry carries the address of one fixup slot, and the wrappers at the end read the slot of their
 * service, cast it to the service's type and call it. The slots start out null, so binding must
 * come before the first wrapper call.
 */
#include "host/imports.h"

#include <array>

namespace host {
namespace {

// The import fixups: like the relocations of a code segment, written once by the loader when it
// binds the module, and never by the plug-in.
std::array<win16::FarProc, kServices.size()> fixups{};

// Gives the position in kServices, not the ordinal: ordinal 5 is at index 2. A missing service
// gives the table's size, which Bound rejects at compile time.
constexpr std::size_t IndexOf(Service service) {
  for (std::size_t i = 0; i < kServices.size(); ++i)
    if (kServices[i].ordinal == service) return i;
  return kServices.size();
}

// The second assertion compares argument words only, so F and S must still be matched by hand.
template <class F, Service S>
F* Bound() {
  static_assert(IndexOf(S) < kServices.size());
  static_assert(kServices[IndexOf(S)].argWords == win16::kArgWords<F>);
  return reinterpret_cast<F*>(fixups[IndexOf(S)]);
}

constexpr std::array<win16::ImportEntry, kServices.size()> MakeImports() {
  std::array<win16::ImportEntry, kServices.size()> table{};
  for (std::size_t i = 0; i < kServices.size(); ++i)
    table[i] = {kHostModule, static_cast<std::uint16_t>(kServices[i].ordinal), kServices[i].argWords, nullptr};
  return table;
}

std::array<win16::ImportEntry, kServices.size()> imports = [] {
  auto table = MakeImports();
  // Slot i belongs to kServices[i], the same index that Bound looks up.
  for (std::size_t i = 0; i < table.size(); ++i) table[i].slot = &fixups[i];
  return table;
}();

}  // namespace

std::span<const win16::ImportEntry> ImportTable() { return imports; }

// The service takes two more words than this wrapper; both are passed as 0.
std::int16_t HostCopyRect(ImageBuffer* source, ImageBuffer* destination, RECT* sourceRect, RECT* destinationRect) {
  return Bound<HostCopyRectProc, Service::kHostCopyRect>()(source, destination, sourceRect, destinationRect, 0, 0);
}
HostHandle HostGetFileRecord(std::uint16_t fileRef) {
  return Bound<HostGetFileRecordProc, Service::kHostGetFileRecord>()(fileRef);
}
std::int16_t HostOpenFile(std::uint16_t fileRef) {
  return Bound<HostOpenFileProc, Service::kHostOpenFile>()(fileRef, 0);
}
void HostCloseFile(std::uint16_t fileRef) { Bound<HostCloseFileProc, Service::kHostCloseFile>()(fileRef); }
void* HostAllocPtr(std::uint32_t byteCount) { return Bound<HostAllocPtrProc, Service::kHostAllocPtr>()(byteCount); }
HostHandle HostAllocHandle(std::uint32_t byteCount) {
  return Bound<HostAllocHandleProc, Service::kHostAllocHandle>()(byteCount);
}
void HostFreePtr(void* block) { Bound<HostFreePtrProc, Service::kHostFreePtr>()(block); }
HostHandle HostGetImageBuffer(std::uint16_t bufferId) {
  return Bound<HostGetImageBufferProc, Service::kHostGetImageBuffer>()(bufferId);
}
HostGlobals* HostGetGlobals() { return Bound<HostGetGlobalsProc, Service::kHostGetGlobals>()(); }

}  // namespace host
