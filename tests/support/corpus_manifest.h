// The third-party corpus beside the project (../shared/corpus) and its manifest: one row per file,
// the header fields and references, keyed by the manifest's column names.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kerva_test {

using ManifestRow = std::map<std::string, std::string>;

inline std::filesystem::path CorpusDir() { return std::filesystem::path(KERVA_CORPUS_DIR); }

// Empty when the corpus is absent.
inline std::vector<ManifestRow> CorpusManifest() {
  std::ifstream in(CorpusDir() / "MANIFEST.tsv");
  std::vector<ManifestRow> rows;
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    if (names.empty()) {
      names = fields;
      continue;
    }
    ManifestRow row;
    for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) row[names[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// A numeric column (decimal or 0x hex); 0 when empty or missing.
inline int ManifestNumber(const ManifestRow& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end() || found->second.empty()) return 0;
  return static_cast<int>(std::stol(found->second, nullptr, 0));
}

}  // namespace kerva_test
