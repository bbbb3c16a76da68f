#include <filesystem>
#include <system_error>

#include "zorvante/plugin.h"

namespace zorvante {

std::string ProgramFilePath(const std::string& name) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return name;
  // Beside the program in a build; in an installed tree (bin/zorvante) under lib/kerva/.
  const std::filesystem::path beside = program.parent_path() / name;
  const std::filesystem::path installed = program.parent_path().parent_path() / "lib" / "kerva" / name;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) return installed.string();
  return beside.string();
}

std::string DefaultPluginPath() { return ProgramFilePath("kerva.qlx"); }

}  // namespace zorvante
