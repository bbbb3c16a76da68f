/*
 * Loads the plug-in module, checks that it can be used, and wraps its two main entries in calls
 * that report memory failures as C++ exceptions. A Plugin owns one module handle, with 0 meaning
 * none, so a load that fails after the module is in drops it through the destructor. FetchFrame
 * drives one frame: the host readies the strip, opens the fetch, the plug-in draws, and the host
 * closes the fetch.
 */
#include "zorvante/plugin.h"

#include <fmt/format.h>

#include <exception>
#include <new>
#include <utility>

#include "zorvante/host.h"

namespace zorvante {
namespace {

inline constexpr std::uint16_t kDeclarationId = 1000;
inline constexpr std::uint8_t kLowByte = 0xFF;

// The loader's detail often repeats the path; the message names it once already.
std::string Detail(const win16::LoadResult& result, const std::string& path) {
  const std::string prefix = path + ": ";
  if (result.detail.rfind(prefix, 0) == 0) return result.detail.substr(prefix.size());
  return result.detail;
}

std::string Describe(const win16::LoadResult& result, const std::string& path) {
  const std::string detail = Detail(result, path);
  auto with = [&](const char* text) {
    return detail.empty() ? std::string(text) : fmt::format("{}: {}", text, detail);
  };
  switch (result.error) {
    case win16::LoadError::kNone:
      return "the module table gave no module";
    case win16::LoadError::kFileNotFound:
      return with("the module file cannot be opened");
    case win16::LoadError::kNotAModule:
      return with("not a module file");
    case win16::LoadError::kDuplicateName:
      return detail.empty() ? "a module of that name is loaded already" : detail;
    case win16::LoadError::kUnresolvedImport:
      return with("an import is not exported by any loaded module");
    case win16::LoadError::kImportMismatch:
      return with("an import pushes other argument words than its export removes");
    case win16::LoadError::kStartupFailed:
      return "the library start-up failed (its local heap could not be set up)";
    case win16::LoadError::kOutOfMemory:
      return "out of memory while its file was mapped";
  }
  return with("unknown load error");
}

// The low byte of an entry's result, once the entry has returned: a host service or a system call
// that ran out of memory within it failed there (nothing unwinds through the plug-in), and that
// failure is raised now, in the host's frames.
std::uint8_t Returned(std::uint16_t result) {
  // The host's stored failure is taken first, as it carries the exception itself; the win16 flag
  // only says that memory ran out. With neither set, a result of 0x1203 gives 0x03.
  if (Host* host = Host::Current()) {
    if (std::exception_ptr failure = host->TakeServiceFailure()) std::rethrow_exception(failure);
  }
  if (win16::TakeMemoryFailure()) throw std::bad_alloc();
  return static_cast<std::uint8_t>(result & kLowByte);
}

void SetError(std::string* error, const std::string& path, const std::string& reason) {
  if (error != nullptr) *error = fmt::format("cannot load plug-in {}: {}", path, reason);
}

}  // namespace

std::optional<Plugin> Plugin::Load(Host& host, const std::string& path, std::string* error, bool* outOfMemory) {
  const win16::LoadResult loaded = win16::LoadModule(path);
  if (loaded.module == 0 || loaded.error != win16::LoadError::kNone) {
    // A module can come back together with an error. No Plugin owns it yet, so it has to be freed
    // by hand.
    if (loaded.module != 0) win16::FreeModule(loaded.module);
    SetError(error, path, Describe(loaded, path));
    if (outOfMemory != nullptr) *outOfMemory = loaded.error == win16::LoadError::kOutOfMemory;
    return std::nullopt;
  }
  Plugin plugin(loaded.module);

  // Entry is null for a missing ordinal and also for other argument words, so this one test covers
  // both. From here on, returning early destroys plugin and so frees the module.
  if (plugin.Entry<host::XGetInfoProc>(host::Entry::kXGetInfo) == nullptr ||
      plugin.Entry<host::XGetVideoProc>(host::Entry::kXGetVideo) == nullptr) {
    SetError(error, path, "it exports no XGETINFO (ordinal 7, 3 words) or no XGETVIDEO (ordinal 8, 9 words)");
    return std::nullopt;
  }
  const auto xref = plugin.Resource("XREF", kDeclarationId);
  if (!xref) {
    SetError(error, path, fmt::format("it has no \"XREF\" resource {}", kDeclarationId));
    return std::nullopt;
  }
  // Tells the two ways SetFileTypes can fail apart, for the message and for outOfMemory. The
  // failures above for a missing entry or resource leave outOfMemory as it was.
  bool noMemory = false;
  if (!host.SetFileTypes(*xref, &noMemory)) {
    SetError(error, path,
             noMemory ? std::string("out of memory while its file type table was built")
                      : fmt::format("its \"XREF\" resource ({} bytes) is not a file type table", xref->size()));
    if (outOfMemory != nullptr) *outOfMemory = noMemory;
    return std::nullopt;
  }
  return plugin;
}

Plugin::~Plugin() {
  if (module_ != 0) win16::FreeModule(module_);
}

// The source is left with 0, so its destructor frees nothing and the module is released once.
Plugin::Plugin(Plugin&& other) noexcept : module_(std::exchange(other.module_, 0)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  // Without this test, assigning a Plugin to itself would free the module and then keep its
  // handle.
  if (this != &other) {
    if (module_ != 0) win16::FreeModule(module_);
    module_ = std::exchange(other.module_, 0);
  }
  return *this;
}

std::optional<std::span<const std::uint8_t>> Plugin::Resource(const char* type, std::uint16_t id) const {
  const std::optional<win16::ResourceEntry> entry = win16::FindResource(module_, type, id);
  if (!entry) return std::nullopt;
  return entry->bytes;
}

std::uint8_t Plugin::GetInfo(std::uint16_t fileRef, host::ImportInfo& info) {
  auto* entry = Entry<host::XGetInfoProc>(host::Entry::kXGetInfo);
  if (entry == nullptr) return host::kResultBadFile;
  (void)win16::TakeMemoryFailure();  // the host's own calls before this one
  return Returned(entry(fileRef, &info));
}

std::uint8_t Plugin::GetVideo(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId,
                              host::RECT destRect) {
  auto* entry = Entry<host::XGetVideoProc>(host::Entry::kXGetVideo);
  if (entry == nullptr) return host::kResultBadFile;
  (void)win16::TakeMemoryFailure();  // the host's own calls before this one
  // The 9 words are two for time, one each for fileRef and destBufferId, two for the pointer and
  // three for the zeros. destRect is this call's own copy, so a change the plug-in makes to it
  // does not reach the caller.
  return Returned(entry(time, fileRef, destBufferId, &destRect, 0, 0, 0));
}

std::uint8_t FetchFrame(Host& host, Plugin& plugin, std::int32_t time, std::uint16_t fileRef,
                        std::uint16_t destBufferId, const host::RECT& destRect,
                        std::optional<tga::Header>* frameHeader) {
  // Comes before BeginFetch because the strip's layout must be settled before drawing starts. The
  // header it gives, which may be empty, also goes to MayDrawAlpha.
  std::optional<tga::Header> header = host.HoldInStrip(fileRef, time);
  if (frameHeader != nullptr) *frameHeader = header;
  host.BeginFetch(destBufferId, destRect, host.MayDrawAlpha(fileRef, header));
  const std::uint8_t code = plugin.GetVideo(time, fileRef, destBufferId, destRect);
  host.EndFetch();
  return code;
}

}  // namespace zorvante
