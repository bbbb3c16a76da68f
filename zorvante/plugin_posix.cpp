#include <filesystem>
#include <system_error>

#include "zorvante/plugin.h"

namespace zorvante {

std::string DefaultPluginPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "kerva.qlx";
  // Beside the program in a build; in an installed tree (bin/zorvante) under lib/kerva/.
  const std::filesystem::path beside = program.parent_path() / "kerva.qlx";
  const std::filesystem::path installed = program.parent_path().parent_path() / "lib" / "kerva" / "kerva.qlx";
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) return installed.string();
  return beside.string();
}

}  // namespace zorvante
