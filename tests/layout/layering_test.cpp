// The layers include downwards only (ARCHITECTURE.md): layout below pc,
// pc below common, common below the scanner's engine and the repair
// program, the engine below the scanner's application. The build already
// hides a higher layer's headers from a lower one; this check reads every
// source file and names each include that goes the wrong way, so that a
// change to the build cannot let one through unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qmx {
namespace {

namespace fs = std::filesystem;

// The folders whose headers are included by their path from the top of the
// tree, with the folders each may include. Test code may include any layer
// but the repair program's, which only its own tests and the fuzz targets
// (built against both programs) see. The reference matcher and detectors
// (tests/reference) sit on the engine alone, so that the benchmarks can use
// them without the rest of the test code.
struct Layer {
  std::string_view folder;
  std::vector<std::string_view> mayInclude;
};

const std::vector<Layer>& Layers() {
  static const std::vector<Layer> layers = {
      {"layout", {"layout"}},
      {"pc", {"layout", "pc"}},
      {"common", {"layout", "pc", "common"}},
      {"scanner/engine", {"layout", "pc", "common", "scanner/engine"}},
      {"scanner/app", {"layout", "pc", "common", "scanner/engine", "scanner/app"}},
      {"repair", {"layout", "pc", "common", "repair"}},
      {"tools", {"layout", "common", "tools", "scanner/engine"}},
      {"tests/reference", {"layout", "pc", "common", "scanner/engine", "tests/reference"}},
      {"tests/repair", {"layout", "pc", "common", "repair", "tests"}},
      {"tests/fuzz",
       {"layout", "pc", "common", "scanner/engine", "scanner/app", "repair", "tools", "tests", "tests/reference"}},
      {"tests", {"layout", "pc", "common", "scanner/engine", "scanner/app", "tools", "tests", "tests/reference"}},
      {"bench", {"layout", "pc", "common", "scanner/engine", "scanner/app", "bench", "tests/reference"}},
  };
  return layers;
}

bool Within(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The layer a path belongs to: the longest folder of the table that holds it.
const Layer* LayerOf(std::string_view path) {
  const Layer* best = nullptr;
  for (const Layer& layer : Layers()) {
    if (Within(path, layer.folder) && (!best || layer.folder.size() > best->folder.size())) best = &layer;
  }
  return best;
}

// Why a file at `file` (a path from the top of the tree) may not include
// `included` (as written between the quotes), or "" when it may. Includes
// that name no layer (a test's "support/fakes.h", a header beside the file)
// are not the layers' business.
std::string Violation(std::string_view file, std::string_view included) {
  const Layer* from = LayerOf(file);
  const Layer* to = LayerOf(included);
  if (!from || !to) return "";
  for (std::string_view allowed : from->mayInclude) {
    if (allowed == to->folder) return "";
  }
  return std::string(from->folder) + " may not include " + std::string(to->folder);
}

TEST(LayeringTest, TheRulesNameWrongIncludes) {
  struct Case {
    std::string_view file, included;
    bool allowed;
  } cases[] = {
      {"pc/biosdisk.cpp", "layout/bytes.h", true},
      {"pc/biosdisk.cpp", "common/bootrec.h", false},
      {"pc/undo/main.cpp", "scanner/engine/sigdb.h", false},
      {"layout/sector.h", "pc/biosstatus.h", false},
      {"common/window.h", "pc/fullscreen.h", true},
      {"common/window.h", "repair/repair.h", false},
      {"scanner/engine/bootscan.cpp", "common/bootrec.h", true},
      {"scanner/engine/bootscan.cpp", "scanner/app/settings.h", false},
      {"scanner/app/walk.cpp", "scanner/engine/filescan.h", true},
      {"scanner/app/walk.cpp", "repair/repair.h", false},
      {"repair/repair.cpp", "common/menu.h", true},
      {"repair/repair.cpp", "scanner/engine/sigdb.h", false},
      {"tests/app/walk_test.cpp", "scanner/app/walk.h", true},
      {"tests/app/walk_test.cpp", "repair/repair.h", false},
      {"tests/repair/menus_test.cpp", "repair/repair.h", true},
      {"tests/fuzz/picker_fuzz.cpp", "repair/picker.h", true},
      {"tests/support/fakes.h", "pc/machine.h", true},
      {"pc/machine.cpp", "fakes.h", true},
      {"scanner/engine/sigdb.h", "scanner/engine/match.h", true},
      {"tests/engine/detect_test.cpp", "tests/reference/reference.h", true},
      {"tests/reference/detect_reference.cpp", "scanner/engine/detect_loops.h", true},
      {"tests/reference/match_reference.cpp", "scanner/app/settings.h", false},
      {"tests/reference/match_reference.cpp", "tests/support/fakes.h", false},
      {"scanner/engine/match.cpp", "tests/reference/reference.h", false},
      {"bench/detect_bench.cpp", "tests/reference/reference.h", true},
      {"bench/detect_bench.cpp", "tests/support/fakes.h", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Violation(c.file, c.included).empty(), c.allowed) << c.file << " -> " << c.included;
  }
}

// The quoted includes of a source file, with their line numbers.
std::vector<std::pair<int, std::string>> QuotedIncludes(const fs::path& file) {
  std::vector<std::pair<int, std::string>> includes;
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') continue;
    const size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
    const size_t open = line.find('"', word + 7);
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close != std::string::npos) includes.emplace_back(number, line.substr(open + 1, close - open - 1));
  }
  return includes;
}

TEST(LayeringTest, NoSourceFileIncludesAHigherLayer) {
  const fs::path root = QMX_SOURCE_DIR;
  int files = 0, layerIncludes = 0;
  for (std::string_view top : {"layout", "pc", "common", "scanner", "repair", "tools", "tests", "bench"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      const std::string file = fs::relative(entry.path(), root).generic_string();
      ++files;
      for (const auto& [line, included] : QuotedIncludes(entry.path())) {
        if (LayerOf(included)) ++layerIncludes;
        const std::string why = Violation(file, included);
        EXPECT_TRUE(why.empty()) << file << ":" << line << ": includes \"" << included << "\": " << why;
      }
    }
  }
  // The walk saw the tree (a wrong root would pass without looking at anything).
  EXPECT_GT(files, 100);
  EXPECT_GT(layerIncludes, 300);
}

}  // namespace
}  // namespace qmx
