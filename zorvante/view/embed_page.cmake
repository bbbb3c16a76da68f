# cmake -DOUT=page_assets.cpp -DFILES="a|b" -P embed_page.cmake: writes the page's files into one C++
# source as raw string literals, with their content types by extension.
string(REPLACE "|" ";" FILES "${FILES}")
set(delimiter "kerva_page")
set(entries "")
set(bodies "")
set(index 0)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  get_filename_component(extension "${file}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  else()
    message(FATAL_ERROR "${file}: no content type for ${extension}")
  endif()
  file(READ "${file}" body)
  string(FIND "${body}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the literal's delimiter")
  endif()
  string(APPEND bodies "constexpr char kBody${index}[] = R\"${delimiter}(${body})${delimiter}\";\n")
  string(APPEND entries "    {\"${name}\", \"${type}\", {kBody${index}, sizeof kBody${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by embed_page.cmake from view/page/; not edited by hand.
#include \"page_assets.h\"

#include <array>

namespace zorvante::view {
namespace {

${bodies}
constexpr std::array<PageAsset, ${index}> kAssets = {{
${entries}}};

}  // namespace

std::optional<PageAsset> FindPageAsset(std::string_view name) {
  for (const PageAsset& asset : kAssets)
    if (asset.name == name) return asset;
  return std::nullopt;
}

}  // namespace zorvante::view
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
