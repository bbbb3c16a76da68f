// The ZORVANTE exports: one wrapper a service, of the service's own type, each running on Host::Current(), logging the call
// and, in moving mode, moving every handle block before it returns.
#include <array>
#include <cstdint>
#include <utility>

#include "host/services.h"
#include "zorvante/host.h"

namespace zorvante {
namespace {

using host::HostHandle;
using host::Service;

constexpr std::int16_t kNoHost = -1;

std::int64_t Address(const void* pointer) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pointer)); }

// Ordinal 2.
std::int16_t CopyRectExport(host::ImageBuffer* source, host::ImageBuffer* destination, host::RECT* sourceRect,
                            host::RECT* destinationRect, std::uint16_t word1, std::uint16_t word2) {
  Host* host = Host::Current();
  if (host == nullptr) return kNoHost;
  ServiceCall call{Service::kHostCopyRect,
                   {Address(source), Address(destination), Address(sourceRect), Address(destinationRect), word1, word2},
                   0};
  if (sourceRect != nullptr) call.sourceRect = *sourceRect;
  if (destinationRect != nullptr) call.destinationRect = *destinationRect;
  const std::int16_t result = host->CopyBufferRect(source, destination, sourceRect, destinationRect);
  call.result = result;
  host->EndService(std::move(call));
  return result;
}

// Ordinal 4.
HostHandle GetFileRecordExport(std::uint16_t fileRef) {
  Host* host = Host::Current();
  if (host == nullptr) return nullptr;
  const HostHandle result = host->FileRecordHandle(fileRef);
  host->EndService({Service::kHostGetFileRecord, {fileRef}, Address(result)});
  return result;
}

// Ordinal 5.
std::int16_t OpenFileExport(std::uint16_t fileRef, std::uint16_t mode) {
  Host* host = Host::Current();
  if (host == nullptr) return kNoHost;
  const std::int16_t result = host->OpenFile(fileRef);
  host->EndService({Service::kHostOpenFile, {fileRef, mode}, result});
  return result;
}

// Ordinal 6.
std::int16_t CloseFileExport(std::uint16_t fileRef) {
  Host* host = Host::Current();
  if (host == nullptr) return kNoHost;
  const std::int16_t result = host->CloseFile(fileRef);
  host->EndService({Service::kHostCloseFile, {fileRef}, result});
  return result;
}

// Ordinal 8.
void* AllocPtrExport(std::uint32_t byteCount) {
  Host* host = Host::Current();
  if (host == nullptr) return nullptr;
  void* result = host->memory().AllocPtr(byteCount);
  host->EndService({Service::kHostAllocPtr, {byteCount}, Address(result)});
  return result;
}

// Ordinal 9.
HostHandle AllocHandleExport(std::uint32_t byteCount) {
  Host* host = Host::Current();
  if (host == nullptr) return nullptr;
  const HostHandle result = host->memory().AllocHandle(byteCount);
  host->EndService({Service::kHostAllocHandle, {byteCount}, Address(result)});
  return result;
}

// Ordinal 12.
std::int16_t FreePtrExport(void* block) {
  Host* host = Host::Current();
  if (host == nullptr) return kNoHost;
  const std::int16_t result = host->memory().FreePtr(block) ? 0 : kNoHost;
  host->EndService({Service::kHostFreePtr, {Address(block)}, result});
  return result;
}

// Ordinal 13.
HostHandle GetImageBufferExport(std::uint16_t bufferId) {
  Host* host = Host::Current();
  if (host == nullptr) return nullptr;
  const HostHandle result = host->BufferHandle(bufferId);
  host->EndService({Service::kHostGetImageBuffer, {bufferId}, Address(result)});
  return result;
}

// Ordinal 14.
host::HostGlobals* GetGlobalsExport() {
  Host* host = Host::Current();
  if (host == nullptr) return nullptr;
  host::HostGlobals* result = &host->globals();
  host->EndService({Service::kHostGetGlobals, {}, Address(result)});
  return result;
}

constexpr const host::ServiceInfo& InfoOf(Service service) {
  for (const host::ServiceInfo& info : host::kServices)
    if (info.ordinal == service) return info;
  return host::kServices[0];
}

template <Service S, class F>
win16::ExportEntry Export(F* function) {
  static_assert(InfoOf(S).ordinal == S, "a service missing from host::kServices");
  static_assert(InfoOf(S).argWords == win16::kArgWords<F>, "the wrapper removes other words than the service");
  return {static_cast<std::uint16_t>(S), InfoOf(S).name, win16::NameTable::kResident, InfoOf(S).argWords,
          reinterpret_cast<win16::FarProc>(function)};
}

const std::array<win16::ExportEntry, host::kServices.size()>& Exports() {
  static const std::array<win16::ExportEntry, host::kServices.size()> exports = {
      Export<Service::kHostCopyRect, host::HostCopyRectProc>(&CopyRectExport),
      Export<Service::kHostGetFileRecord, host::HostGetFileRecordProc>(&GetFileRecordExport),
      Export<Service::kHostOpenFile, host::HostOpenFileProc>(&OpenFileExport),
      Export<Service::kHostCloseFile, host::HostCloseFileProc>(&CloseFileExport),
      Export<Service::kHostAllocPtr, host::HostAllocPtrProc>(&AllocPtrExport),
      Export<Service::kHostAllocHandle, host::HostAllocHandleProc>(&AllocHandleExport),
      Export<Service::kHostFreePtr, host::HostFreePtrProc>(&FreePtrExport),
      Export<Service::kHostGetImageBuffer, host::HostGetImageBufferProc>(&GetImageBufferExport),
      Export<Service::kHostGetGlobals, host::HostGetGlobalsProc>(&GetGlobalsExport),
  };
  return exports;
}

}  // namespace

win16::HMODULE RegisterHostModule() {
  static const win16::HMODULE module = [] {
    static const win16::ModuleDescriptor descriptor{
        win16::kDescriptorVersion, host::kHostModule, "zorvante", 0, Exports(), {}, {}, nullptr};
    const win16::HMODULE registered = win16::RegisterModule(descriptor);
    return registered != 0 ? registered : win16::GetModuleHandle(host::kHostModule);
  }();
  return module;
}

}  // namespace zorvante
