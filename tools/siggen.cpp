// qmx_siggen: turns signature sources into the built-in signature tables.
//
//   qmx_siggen --output TABLES.cpp [--listing FILE] [--fixed N] [--masked N] SOURCE...
//
// SOURCE files hold records, Name=hex scan strings and/or .ndb lines (see
// scanner/engine/sigrules.h for the formats and for how records are chosen
// from scan strings; the scanner applies the same rules to --signatures). TABLES.cpp
// receives the two tables with scrambled patterns; the listing, when asked
// for, the chosen records in plain text form for the tests. --fixed and
// --masked change the table sizes (988 and 132).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/sigsource.h"

namespace {

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Writes only when the content changes, so that an unchanged table does not
// rebuild the engine.
bool WriteFile(const std::string& path, const std::string& text) {
  std::string old;
  if (ReadFile(path, old) && old == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Usage() {
  std::fprintf(stderr,
               "usage: qmx_siggen --output TABLES.cpp [--listing FILE] [--fixed N] [--masked N] "
               "SOURCE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string listing;
  qmx::siggen::Limits limits;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--output" && hasValue) {
      output = argv[++i];
    } else if (arg == "--listing" && hasValue) {
      listing = argv[++i];
    } else if (arg == "--fixed" && hasValue) {
      limits.fixed = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--masked" && hasValue) {
      limits.masked = std::strtoul(argv[++i], nullptr, 10);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      paths.push_back(arg);
    }
  }
  if (output.empty() || paths.empty()) return Usage();

  qmx::siggen::SourceSet sources;
  std::vector<std::string> labels;
  for (const std::string& path : paths) {
    std::string text;
    if (!ReadFile(path, text)) {
      std::fprintf(stderr, "qmx_siggen: cannot read %s\n", path.c_str());
      return 1;
    }
    labels.push_back(BaseName(path));
    qmx::siggen::ParseSource(text, labels.back(), sources);
  }
  const qmx::siggen::Selection selection = qmx::siggen::SelectRecords(sources, limits);
  std::vector<std::string> errors = sources.errors;
  errors.insert(errors.end(), selection.errors.begin(), selection.errors.end());
  if (!errors.empty()) {
    for (const auto& e : errors)
      std::fprintf(stderr, "qmx_siggen: %s\n", e.c_str());
    return 1;
  }
  if (!WriteFile(output, qmx::siggen::EmitTableSource(selection, labels)) ||
      (!listing.empty() && !WriteFile(listing, qmx::siggen::EmitListing(selection, labels)))) {
    std::fprintf(stderr, "qmx_siggen: cannot write the output\n");
    return 1;
  }
  std::printf("qmx_siggen: %zu fixed and %zu masked records\n", selection.fixed.size(),
              selection.masked.size());
  return 0;
}
