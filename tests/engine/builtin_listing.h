// The plain listing of the built-in records that the build writes beside the
// generated tables (it is not part of any program).
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sigsource.h"

namespace qmx::scan::testing {

struct BuiltInListing {
  std::vector<siggen::SourceRecord> fixed;   // stored order
  std::vector<siggen::SourceRecord> masked;  // stored order
  std::string sources;                       // "builtin.sig, viruses.db"

  bool HasSource(const std::string& name) const {
    return (", " + sources + ",").find(", " + name + ",") != std::string::npos;
  }
};

inline std::string BuiltInListingPath() {
  return std::string(QMX_BUILD_DIR) + "/scanner/engine/builtin_signatures.lst";
}

inline std::optional<BuiltInListing> ReadBuiltInListing() {
  std::ifstream in(BuiltInListingPath(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  siggen::SourceSet set;
  siggen::ParseSource(text, "listing", set);
  if (!set.errors.empty()) return std::nullopt;
  BuiltInListing out;
  for (auto& r : set.records)
    (r.table == siggen::Table::Fixed ? out.fixed : out.masked).push_back(r);
  const std::string key = "# sources: ";
  const size_t at = text.find(key);
  if (at != std::string::npos)
    out.sources = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
  return out;
}

}  // namespace qmx::scan::testing
