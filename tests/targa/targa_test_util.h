// Helpers shared by the Targa input tests: fixture files, files opened through the file layer,
// and a host service swapped for a test stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/imports.h"
#include "host/records.h"
#include "host_fixture.h"
#include "targa/file_access.h"
#include "tgawriter/tga_writer.h"
#include "win16/module.h"

namespace kerva_test {

// Names each case of a parameter table after its name field.
struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& param) const {
    return param.param.name;
  }
};

inline host::FileSpec SpecFor(std::string_view path) {
  host::FileSpec fileSpec{};
  for (std::size_t i = 0; i < sizeof fileSpec.specHeader; ++i)
    fileSpec.specHeader[i] = static_cast<std::uint8_t>(0xC0 + i);
  std::memcpy(fileSpec.path, path.data(), std::min(path.size(), sizeof fileSpec.path));
  return fileSpec;
}

inline std::vector<std::uint8_t> Bytes(std::size_t count, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return bytes;
}

// A file opened for reading through OpenFileSpec, closed through CloseFileCounted.
class OpenedFile {
 public:
  explicit OpenedFile(const std::string& dosPath) {
    const host::FileSpec fileSpec = SpecFor(dosPath);
    result_ = kerva::OpenFileSpec(kerva::SpecHeaderOf(fileSpec), fileSpec.path, 0, handle_);
  }
  ~OpenedFile() {
    if (handle_ >= 0) kerva::CloseFileCounted(handle_);
  }
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  win16::HFILE handle() const { return handle_; }
  std::int16_t result() const { return result_; }

 private:
  win16::HFILE handle_ = win16::HFILE_ERROR;
  std::int16_t result_ = 0;
};

// Replaces the plug-in's binding of one host service for the object's lifetime.
class ServiceOverride {
 public:
  ServiceOverride(host::Service service, win16::FarProc replacement) {
    for (const win16::ImportEntry& entry : host::ImportTable())
      if (entry.ordinal == static_cast<std::uint16_t>(service)) slot_ = entry.slot;
    if (slot_ == nullptr) {
      ADD_FAILURE() << "no import for service " << static_cast<int>(service);
      return;
    }
    saved_ = *slot_;
    *slot_ = replacement;
  }
  ~ServiceOverride() {
    if (slot_ != nullptr) *slot_ = saved_;
  }
  ServiceOverride(const ServiceOverride&) = delete;
  ServiceOverride& operator=(const ServiceOverride&) = delete;

 private:
  win16::FarProc* slot_ = nullptr;
  win16::FarProc saved_ = nullptr;
};

}  // namespace kerva_test
