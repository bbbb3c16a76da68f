// The ZORVANTE exports: one wrapper a service, of the service's own type, each running on Host::Current(), logging the
// call (when the host logs calls) and, in moving mode, moving every handle block before it returns.
#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "host/services.h"
#include "zorvante/host.h"

namespace zorvante {
namespace {

using host::HostHandle;
using host::Service;

constexpr std::int16_t kNoHost = -1;

std::int64_t Logged(const void* pointer) {
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}
template <class T>
requires std::is_integral_v<T> std::int64_t Logged(T value) { return value; }

void NoteRects(ServiceCall& call, host::ImageBuffer*, host::ImageBuffer*, const host::RECT* sourceRect,
               const host::RECT* destinationRect, std::uint16_t, std::uint16_t) {
  if (sourceRect != nullptr) call.sourceRect = *sourceRect;
  if (destinationRect != nullptr) call.destinationRect = *destinationRect;
}

// Service S on the current host: the call logged with its arguments (and, for HostCopyRect, its
// rectangles as they were passed), its work done, its result logged, and the service ended, which
// in moving mode moves every handle block. Without a host: -1, or a null pointer. No exception
// leaves a service into the plug-in: one raised by its work gives the failure value, one raised
// after it (the log growing) the work's result, and the host keeps it to raise once the plug-in
// has returned.
template <Service S, class Work, class... Args>
std::invoke_result_t<Work, Host&, Args...> Traced(Work work, Args... args) noexcept {
  using Result = std::invoke_result_t<Work, Host&, Args...>;
  Result result{};
  if constexpr (!std::is_pointer_v<Result>) result = kNoHost;
  Host* host = Host::Current();
  if (host == nullptr) return result;
  static_assert(sizeof...(Args) <= CallArgs::kMost);
  try {
    host->BeginService(S);
    if (!host->logsCalls()) {
      result = work(*host, args...);
      host->EndService({S, {}, 0});
      return result;
    }
    ServiceCall call{S, {Logged(args)...}, 0};
    if constexpr (S == Service::kHostCopyRect) NoteRects(call, args...);
    result = work(*host, args...);
    call.result = Logged(result);
    host->EndService(std::move(call));
  } catch (...) {
    host->HoldServiceFailure(std::current_exception());
  }
  return result;
}

// Ordinal 2.
std::int16_t CopyRectExport(host::ImageBuffer* source, host::ImageBuffer* destination, host::RECT* sourceRect,
                            host::RECT* destinationRect, std::uint16_t word1, std::uint16_t word2) noexcept {
  return Traced<Service::kHostCopyRect>(
      [](Host& host, host::ImageBuffer* from, host::ImageBuffer* to, host::RECT* fromRect, host::RECT* toRect,
         std::uint16_t, std::uint16_t) { return host.CopyBufferRect(from, to, fromRect, toRect); },
      source, destination, sourceRect, destinationRect, word1, word2);
}

// Ordinal 4.
HostHandle GetFileRecordExport(std::uint16_t fileRef) noexcept {
  return Traced<Service::kHostGetFileRecord>([](Host& host, std::uint16_t ref) { return host.FileRecordHandle(ref); },
                                             fileRef);
}

// Ordinal 5.
std::int16_t OpenFileExport(std::uint16_t fileRef, std::uint16_t mode) noexcept {
  return Traced<Service::kHostOpenFile>([](Host& host, std::uint16_t ref, std::uint16_t) { return host.OpenFile(ref); },
                                        fileRef, mode);
}

// Ordinal 6.
std::int16_t CloseFileExport(std::uint16_t fileRef) noexcept {
  return Traced<Service::kHostCloseFile>([](Host& host, std::uint16_t ref) { return host.CloseFile(ref); }, fileRef);
}

// Ordinal 8.
void* AllocPtrExport(std::uint32_t byteCount) noexcept {
  return Traced<Service::kHostAllocPtr>([](Host& host, std::uint32_t bytes) { return host.memory().AllocPtr(bytes); },
                                        byteCount);
}

// Ordinal 9.
HostHandle AllocHandleExport(std::uint32_t byteCount) noexcept {
  return Traced<Service::kHostAllocHandle>(
      [](Host& host, std::uint32_t bytes) { return host.memory().AllocHandle(bytes); }, byteCount);
}

// Ordinal 12.
std::int16_t FreePtrExport(void* block) noexcept {
  return Traced<Service::kHostFreePtr>(
      [](Host& host, void* pointer) { return host.memory().FreePtr(pointer) ? std::int16_t{0} : kNoHost; }, block);
}

// Ordinal 13.
HostHandle GetImageBufferExport(std::uint16_t bufferId) noexcept {
  return Traced<Service::kHostGetImageBuffer>([](Host& host, std::uint16_t id) { return host.BufferHandle(id); },
                                              bufferId);
}

// Ordinal 14.
host::HostGlobals* GetGlobalsExport() noexcept {
  return Traced<Service::kHostGetGlobals>([](Host& host) { return &host.globals(); });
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
