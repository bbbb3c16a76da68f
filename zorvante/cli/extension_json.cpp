/*
 * Turns a TGA extension area into ordered JSON, its date stamp into sortable text.
 */
#include "extension_json.h"

#include <fmt/format.h>

#include <span>

namespace zorvante::cli {

std::string StampText(const std::array<std::uint16_t, 6>& s) {
  // Year first, though the stamp starts with the month: {3, 7, 1998, 9, 5, 0} gives "1998-03-07
  // 09:05:00". Values are not checked, so an all-zero stamp gives zeros.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", s[2], s[0], s[1], s[3], s[4], s[5]);
}

nlohmann::ordered_json ExtensionJson(const TargaFileInfo& f) {
  if (!f.extension) return nullptr;
  const TargaExtension& e = *f.extension;
  // Pairs that start with a string become an object's members; the number pairs inside become
  // arrays.
  return {{"offset", f.extensionOffset},
          {"size", e.size},
          {"author", e.author},
          {"comments", e.comments},
          {"date", StampText(e.stamp)},
          {"jobName", e.jobName},
          {"jobTime", e.jobTime},
          {"software", e.software},
          {"softwareVersion", e.softwareVersion},
          {"versionLetter", PrintableText(std::span<const char>(&e.versionLetter, 1))},
          {"keyColour", e.keyColour},
          {"aspect", {e.aspectNumerator, e.aspectDenominator}},
          {"gamma", {e.gammaNumerator, e.gammaDenominator}},
          {"attributesType", e.attributesType},
          {"attributes", AttributesName(e.attributesType)}};
}

}  // namespace zorvante::cli
