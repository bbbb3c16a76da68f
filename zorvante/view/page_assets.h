// The page's files (HTML, CSS, JavaScript), built into the program from view/page/.
#pragma once

#include <optional>
#include <string_view>

namespace zorvante::view {

struct PageAsset {
  std::string_view name;         // "index.html", "view.js", ...
  std::string_view contentType;  // with its charset
  std::string_view body;
};

[[nodiscard]] std::optional<PageAsset> FindPageAsset(std::string_view name);

}  // namespace zorvante::view
