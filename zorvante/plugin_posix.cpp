#include <filesystem>
#include <system_error>

#include "zorvante/plugin.h"

namespace zorvante {

std::string DefaultPluginPath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "kerva.qlx";
  return (program.parent_path() / "kerva.qlx").string();
}

}  // namespace zorvante
