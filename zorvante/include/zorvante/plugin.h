// Loading the plug-in module and calling its entries by ordinal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/records.h"
#include "host/services.h"
#include "tga/header.h"
#include "win16/module.h"

namespace zorvante {

class Host;

// A file that ships with the program: beside the running program (a build), or, when it is not
// there, in lib/kerva/ beside the program's bin/ folder (an installed tree, wherever it was copied).
std::string ProgramFilePath(const std::string& name);

// kerva.qlx, found as ProgramFilePath finds it.
std::string DefaultPluginPath();

class Plugin {
 public:
  // Loads the module (its start-up runs), binds it to the host's services and gives the host the
  // file types of its "XREF" resource. On failure error says why.
  // outOfMemory, when given, is set when the load failed for want of memory.
  static std::optional<Plugin> Load(Host& host, const std::string& path, std::string* error = nullptr,
                                    bool* outOfMemory = nullptr);
  ~Plugin();  // WEP, then the module is dropped
  Plugin(Plugin&& other) noexcept;
  Plugin& operator=(Plugin&& other) noexcept;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  win16::HMODULE module() const { return module_; }
  std::optional<std::span<const std::uint8_t>> Resource(const char* type, std::uint16_t id = 1000) const;

  std::uint8_t GetInfo(std::uint16_t fileRef, host::ImportInfo& info);
  std::uint8_t GetVideo(std::int32_t time, std::uint16_t fileRef, std::uint16_t destBufferId, host::RECT destRect);

  // Any entry by ordinal with the words it is declared to take; null when the words differ.
  template <class F>
  F* Entry(host::Entry ordinal) const {
    return win16::GetProcAddress<F>(module_, static_cast<std::uint16_t>(ordinal));
  }

 private:
  explicit Plugin(win16::HMODULE module) : module_(module) {}
  win16::HMODULE module_ = 0;
};

// XGETVIDEO as the host program asks for a frame: the strip is first made to hold the frame
// (Host::HoldInStrip), so that a strip fitted to the clip's first picture gets the layout for every
// picture before a later frame that is wider. The header that the host read for that, if any, goes
// to frameHeader.
std::uint8_t FetchFrame(Host& host, Plugin& plugin, std::int32_t time, std::uint16_t fileRef,
                        std::uint16_t destBufferId, const host::RECT& destRect,
                        std::optional<tga::Header>* frameHeader = nullptr);

}  // namespace zorvante
