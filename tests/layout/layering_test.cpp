// The layers include downwards only (ARCHITECTURE.md): layout below pc,
// pc below common, common below the scanner's engine and the repair
// program, the engine below the scanner's application. The build already
// hides a higher layer's headers from a lower one; this check reads every
// source file and names each include that goes the wrong way, so that a
// change to the build cannot let one through unnoticed. It also holds the
// host's own headers (POSIX, Linux) to pc/, the one layer that knows it runs
// on Linux, and the programs' main.cpp files that build the host machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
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
       {"layout", "pc", "common", "scanner/engine", "scanner/app", "repair", "tools", "tests",
        "tests/reference"}},
      {"tests",
       {"layout", "pc", "common", "scanner/engine", "scanner/app", "tools", "tests",
        "tests/reference"}},
      {"bench",
       {"layout", "pc", "common", "scanner/engine", "scanner/app", "bench", "tests/reference"}},
  };
  return layers;
}

bool Within(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The layer a path belongs to: the longest folder of the table that holds it.
const Layer* LayerOf(std::string_view path) {
  const Layer* best = nullptr;
  for (const Layer& layer : Layers()) {
    if (Within(path, layer.folder) && (!best || layer.folder.size() > best->folder.size()))
      best = &layer;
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
      {"repair/window.h", "pc/fullscreen.h", true},
      {"scanner/app/crit.h", "repair/crit.h", false},
      {"scanner/engine/bootscan.cpp", "common/bootrec.h", true},
      {"scanner/engine/bootscan.cpp", "scanner/app/settings.h", false},
      {"scanner/app/walk.cpp", "scanner/engine/filescan.h", true},
      {"scanner/app/walk.cpp", "repair/repair.h", false},
      {"repair/repair.cpp", "common/bootrec.h", true},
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

// --- The host's headers ------------------------------------------------------

// Headers of the host's operating system: POSIX and Linux beyond what ISO C
// and C++ give every platform, glibc's own, and the terminal library. What a
// DOS program asks of the machine goes through a pc/ service instead (a file
// mapped read-only, threads with signals blocked, a library loaded at run
// time, ...), so that the layers above pc/ stay plain C++ a test can run
// without a host. <signal.h> and <csignal> are here although ISO C has a
// signal(): signals are the host's, and so is their handling. Compiler
// intrinsics (<immintrin.h>) and a library's own API (<archive.h>) are not
// the host's.
constexpr std::string_view kHostHeaderFolders[] = {
    "sys/",  "linux/", "asm/",     "asm-generic/", "bits/", "gnu/",
    "arpa/", "net/",   "netinet/", "netpacket/",   "scsi/",
};
constexpr std::string_view kPosixHeaders[] = {
    "aio.h",     "cpio.h",    "dirent.h", "dlfcn.h",     "fcntl.h",    "fmtmsg.h",  "fnmatch.h",
    "ftw.h",     "glob.h",    "grp.h",    "iconv.h",     "langinfo.h", "libgen.h",  "monetary.h",
    "mqueue.h",  "ndbm.h",    "netdb.h",  "nl_types.h",  "poll.h",     "pthread.h", "pwd.h",
    "regex.h",   "sched.h",   "search.h", "semaphore.h", "signal.h",   "csignal",   "spawn.h",
    "strings.h", "stropts.h", "syslog.h", "tar.h",       "termios.h",  "trace.h",   "ulimit.h",
    "unistd.h",  "utime.h",   "utmpx.h",  "wordexp.h"};
constexpr std::string_view kGlibcAndLinuxHeaders[] = {
    "alloca.h", "byteswap.h", "endian.h",   "err.h",    "error.h",  "execinfo.h", "features.h",
    "getopt.h", "ifaddrs.h",  "link.h",     "malloc.h", "mntent.h", "paths.h",    "pty.h",
    "shadow.h", "termio.h",   "ucontext.h", "utmp.h",   "wait.h"};
constexpr std::string_view kTerminalHeaders[] = {"curses.h", "ncurses.h", "ncursesw/curses.h",
                                                 "term.h"};

bool IsHostHeader(std::string_view header) {
  for (std::string_view folder : kHostHeaderFolders) {
    if (header.substr(0, folder.size()) == folder) return true;
  }
  using Names = std::span<const std::string_view>;
  for (Names names :
       {Names(kPosixHeaders), Names(kGlibcAndLinuxHeaders), Names(kTerminalHeaders)}) {
    for (std::string_view name : names) {
      if (header == name) return true;
    }
  }
  return false;
}

// The files that may include the host's headers: pc/ (qmx-undo's main.cpp
// among them) and the main.cpp of each program, which builds the host
// machine. tools/, bench/ and tests/ are programs that run on the host
// themselves (build steps, timings, test drivers) and are outside the rule.
bool MayIncludeHostHeaders(std::string_view file) {
  for (std::string_view folder : {"tools", "bench", "tests", "pc"}) {
    if (Within(file, folder)) return true;
  }
  return file == "scanner/app/main.cpp" || file == "repair/main.cpp";
}

// Why `file` may not include the system header `<header>`, or "" when it may.
std::string HostHeaderViolation(std::string_view file, std::string_view header) {
  if (!IsHostHeader(header) || MayIncludeHostHeaders(file)) return "";
  return "a host header, included only in pc/ and the programs' main.cpp (a pc/ service instead)";
}

TEST(LayeringTest, TheRulesNameHostHeadersOutsidePc) {
  struct Case {
    std::string_view file, header;
    bool allowed;
  } cases[] = {
      {"common/selfcheck.cpp", "unistd.h", false},
      {"common/selfcheck.cpp", "sys/mman.h", false},
      {"layout/bytes.h", "endian.h", false},
      {"scanner/app/jobs.cpp", "pthread.h", false},
      {"scanner/app/jobs.cpp", "csignal", false},
      {"scanner/app/archive_loader.cpp", "dlfcn.h", false},
      {"scanner/engine/filescan.cpp", "fcntl.h", false},
      {"repair/picker.cpp", "dirent.h", false},
      {"repair/sector.cpp", "curses.h", false},
      {"scanner/app/mainflow.cpp", "unistd.h", false},
      {"common/disk.cpp", "linux/fs.h", false},
      {"scanner/app/jobs.h", "thread", true},
      {"scanner/app/archive.cpp", "archive.h", true},
      {"scanner/engine/match.cpp", "immintrin.h", true},
      {"common/format.cpp", "cstdio", true},
      {"common/format.cpp", "cerrno", true},
      {"pc/dosfs.cpp", "sys/statvfs.h", true},
      {"pc/terminal_screen.cpp", "term.h", true},
      {"pc/undo/main.cpp", "fcntl.h", true},
      {"scanner/app/main.cpp", "signal.h", true},
      {"repair/main.cpp", "unistd.h", true},
      {"tests/app/walk_test.cpp", "unistd.h", true},
      {"tools/selfstamp.cpp", "sys/stat.h", true},
      {"bench/search_bench.cpp", "poll.h", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostHeaderViolation(c.file, c.header).empty(), c.allowed)
        << c.file << " -> <" << c.header << ">";
  }
}

// --- Reading the tree ---------------------------------------------------------

struct Include {
  int line;
  std::string name;  // as written between the quotes or the angle brackets
  bool system;       // <name>
};

// The includes of a source file, with their line numbers.
std::vector<Include> Includes(const fs::path& file) {
  std::vector<Include> includes;
  std::ifstream in(file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') continue;
    const size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
    const size_t open = line.find_first_of("\"<", word + 7);
    if (open == std::string::npos) continue;
    const bool system = line[open] == '<';
    const size_t close = line.find(system ? '>' : '"', open + 1);
    if (close != std::string::npos)
      includes.push_back({number, line.substr(open + 1, close - open - 1), system});
  }
  return includes;
}

// Every .h and .cpp file under the folders of the tree that hold code, as
// paths from the top of the tree.
std::vector<std::pair<fs::path, std::string>> SourceFiles() {
  const fs::path root = QMX_SOURCE_DIR;
  std::vector<std::pair<fs::path, std::string>> files;
  for (std::string_view top :
       {"layout", "pc", "common", "scanner", "repair", "tools", "tests", "bench"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      files.emplace_back(entry.path(), fs::relative(entry.path(), root).generic_string());
    }
  }
  return files;
}

TEST(LayeringTest, NoSourceFileIncludesAHigherLayer) {
  int files = 0, layerIncludes = 0;
  for (const auto& [path, file] : SourceFiles()) {
    ++files;
    for (const Include& include : Includes(path)) {
      if (include.system) continue;
      if (LayerOf(include.name)) ++layerIncludes;
      const std::string why = Violation(file, include.name);
      EXPECT_TRUE(why.empty()) << file << ":" << include.line << ": includes \"" << include.name
                               << "\": " << why;
    }
  }
  // The walk saw the tree (a wrong root would pass without looking at anything).
  EXPECT_GT(files, 100);
  EXPECT_GT(layerIncludes, 300);
}

TEST(LayeringTest, OnlyPcIncludesTheHostsHeaders) {
  int hostIncludes = 0;
  for (const auto& [path, file] : SourceFiles()) {
    for (const Include& include : Includes(path)) {
      if (!include.system) continue;
      if (IsHostHeader(include.name)) ++hostIncludes;
      const std::string why = HostHeaderViolation(file, include.name);
      EXPECT_TRUE(why.empty()) << file << ":" << include.line << ": includes <" << include.name
                               << ">: " << why;
    }
  }
  // pc/ and the tests include dozens: none seen means the includes were not read.
  EXPECT_GT(hostIncludes, 50);
}

}  // namespace
}  // namespace qmx
