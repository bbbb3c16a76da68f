/*
 * Brings up one host with its imports, file types and drive, and undoes this on destruction. A
 * failed step does not stop the later ones; only the first problem is kept for the caller.
 */
#include "host_setup.h"

#include "host/imports.h"
#include "win16/dos_path.h"
#include "win16/faults.h"
#include "win16/module.h"

namespace kerva_test {

HostSetUp::HostSetUp(const zorvante::HostOptions& options, std::span<const std::uint8_t> xref, char drive,
                     const std::filesystem::path& folder)
    : host_(std::make_unique<zorvante::Host>(options)), drive_(drive) {
  win16::faults::Clear();
  const auto fail = [this](std::string what) {
    if (problem_.empty()) problem_ = std::move(what);
  };
  std::string detail;
  if (!win16::BindImports(host::ImportTable(), &detail)) fail("binding the host services: " + detail);
  if (!host_->SetFileTypes(xref)) fail("the file type table was not built");
  if (folder.empty()) {
    fail(std::string("no folder for drive ") + drive + ":");
  } else if (!win16::MapDrive(drive, folder.string())) {
    fail(std::string("drive ") + drive + ": not mapped to " + folder.string());
  }
  startFreeFileHandles_ = host_->globals().freeFileHandles;
  startOpenFiles_ = win16::faults::Get().openFiles;
}

HostSetUp::~HostSetUp() {
  // Reset here because members are destroyed after this body, which would leave the host alive
  // past the unmapping.
  host_.reset();
  win16::UnmapDrive(drive_);
  win16::faults::Clear();
}

}  // namespace kerva_test
