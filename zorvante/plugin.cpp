#include "zorvante/plugin.h"

#include <fmt/format.h>

#include <utility>

#include "zorvante/host.h"

namespace zorvante {
namespace {

inline constexpr std::uint16_t kDeclarationId = 1000;
inline constexpr std::uint8_t kLowByte = 0xFF;

std::string Describe(const win16::LoadResult& result) {
  std::string text;
  switch (result.error) {
    case win16::LoadError::kNone:
      text = "the module table gave no module";
      break;
    case win16::LoadError::kFileNotFound:
      text = "the module file cannot be opened";
      break;
    case win16::LoadError::kNotAModule:
      text = "not a module file";
      break;
    case win16::LoadError::kDuplicateName:
      text = "a module of that name is loaded already";
      break;
    case win16::LoadError::kUnresolvedImport:
      text = "an import is not exported by any loaded module";
      break;
    case win16::LoadError::kImportMismatch:
      text = "an import pushes other argument words than its export removes";
      break;
    case win16::LoadError::kStartupFailed:
      text = "the library start-up failed (its local heap could not be set up)";
      break;
  }
  if (!result.detail.empty()) text += fmt::format(" ({})", result.detail);
  return text;
}

void SetError(std::string* error, const std::string& path, const std::string& reason) {
  if (error != nullptr) *error = fmt::format("cannot load plug-in {}: {}", path, reason);
}

}  // namespace

std::optional<Plugin> Plugin::Load(Host& host, const std::string& path, std::string* error) {
  const win16::LoadResult loaded = win16::LoadModule(path);
  if (loaded.module == 0 || loaded.error != win16::LoadError::kNone) {
    if (loaded.module != 0) win16::FreeModule(loaded.module);
    SetError(error, path, Describe(loaded));
    return std::nullopt;
  }
  Plugin plugin(loaded.module);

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
  if (!host.SetFileTypes(*xref)) {
    SetError(error, path, fmt::format("its \"XREF\" resource ({} bytes) is not a file type table", xref->size()));
    return std::nullopt;
  }
  return plugin;
}

Plugin::~Plugin() {
  if (module_ != 0) win16::FreeModule(module_);
}

Plugin::Plugin(Plugin&& other) noexcept : module_(std::exchange(other.module_, 0)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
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
  return static_cast<std::uint8_t>(entry(fileRef, &info) & kLowByte);
}

std::uint8_t Plugin::GetVideo(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId,
                              host::RECT destRect) {
  auto* entry = Entry<host::XGetVideoProc>(host::Entry::kXGetVideo);
  if (entry == nullptr) return host::kResultBadFile;
  return static_cast<std::uint8_t>(entry(time, fileRef, destBufferId, &destRect, 0, 0, 0) & kLowByte);
}

}  // namespace zorvante
