// Every command the README, the user guide and the manual pages show is run
// here, as a user would paste it into bash, in a sandbox holding the files
// the examples name (a DOSBox folder, diskette and disk images, a memory
// image, archives). A command the documents show and no row below knows
// fails the test, and so does a row whose command is no longer shown: an
// example cannot be added, changed or left behind without being run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include "support/fakes.h"
#include "support/process.h"
#include "support/pty.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;

const fs::path kSource = QMX_SOURCE_DIR;

// One command as the documents show it (continuation lines joined), with the
// place it was taken from.
struct Example {
  std::string where;  // file:line
  std::string command;
};

// The words a shown command starts with; a block of lines whose first
// command starts otherwise (a screen, a settings file, output) is no command.
bool IsCommandWord(const std::string& word) {
  static const std::set<std::string> kWords = {
      "torvain", "neramond", "qmx-undo", "truncate", "printf", "mkfs.fat", "dd",      "sfdisk",
      "find",    "cmake",    "sudo",     "case",     "mount",  "qemu-img", "dsktrans"};
  return kWords.count(word) > 0 || word.rfind("scripts/", 0) == 0 || word.rfind("bench/", 0) == 0;
}

std::string FirstWord(const std::string& line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  const size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool IsSynopsis(const std::string& line) {
  return line.find(" [") != std::string::npos && line.find("[[") == std::string::npos;
}

bool CompleteForBash(const std::string& text) {
  // bash -c takes a backslash at the very end as itself; typed, it joins
  // the next line.
  if (!text.empty() && text.back() == '\\') return false;
  return RunProcess({"/bin/bash", "-n", "-c", text}).exitCode == 0;
}

// A block's lines become commands: lines are joined while bash would still
// wait for more (a trailing backslash, a case ... esac). A block that ends
// with bash still waiting is kept as it is, for the test to name.
void AddBlock(const std::string& file, const std::vector<std::pair<int, std::string>>& block,
              std::vector<Example>& out) {
  size_t first = 0;
  while (first < block.size() && (block[first].second.empty() || block[first].second[0] == '#'))
    ++first;
  if (first == block.size() || !IsCommandWord(FirstWord(block[first].second))) return;
  std::string pending;
  int line = 0;
  for (size_t i = first; i < block.size(); ++i) {
    const std::string& text = block[i].second;
    if (pending.empty() && (text.empty() || text[0] == '#')) continue;
    // What a command printed, shown under it, and a usage line
    // ("torvain [switches] ...") are no commands.
    if (pending.empty() && (!IsCommandWord(FirstWord(text)) || IsSynopsis(text))) continue;
    if (pending.empty()) line = block[i].first;
    pending += (pending.empty() ? "" : "\n") + text;
    if (!CompleteForBash(pending)) continue;
    out.push_back({file + ":" + std::to_string(line), pending});
    pending.clear();
  }
  if (!pending.empty()) out.push_back({file + ":" + std::to_string(line), pending});
}

// Markdown: indented code blocks, the indentation of their first line taken off.
std::vector<Example> MarkdownExamples(const std::string& name) {
  std::ifstream in(kSource / name);
  std::vector<Example> out;
  std::vector<std::pair<int, std::string>> block;
  size_t indent = 0;
  bool afterBlank = true;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t lead = line.find_first_not_of(' ');
    const bool inBlock = !block.empty() && (lead == std::string::npos || lead >= indent);
    if (inBlock) {
      block.emplace_back(number, lead == std::string::npos ? "" : line.substr(indent));
    } else {
      AddBlock(name, block, out);
      block.clear();
      if (afterBlank && lead != std::string::npos && lead >= 4) {
        indent = lead;
        block.emplace_back(number, line.substr(indent));
      }
    }
    afterBlank = lead == std::string::npos;
  }
  AddBlock(name, block, out);
  return out;
}

// roff's escapes as the manual pages use them, back to what a user types.
std::string Unroff(std::string text) {
  const std::vector<std::pair<std::string, std::string>> kEscapes = {
      {"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\&", ""}, {"\\(dq", "\""}};
  for (const auto& [from, to] : kEscapes)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  return text;
}

// Manual pages: the lines between .nf and .fi (requests left out).
std::vector<Example> ManExamples(const std::string& name) {
  std::ifstream in(kSource / name);
  std::vector<Example> out;
  std::vector<std::pair<int, std::string>> block;
  bool inBlock = false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.rfind(".nf", 0) == 0) {
      inBlock = true;
    } else if (line.rfind(".fi", 0) == 0) {
      AddBlock(name, block, out);
      block.clear();
      inBlock = false;
    } else if (inBlock && !line.empty() && line[0] != '.') {
      block.emplace_back(number, Unroff(line));
    }
  }
  return out;
}

std::vector<Example> AllExamples() {
  std::vector<Example> all;
  for (const char* md : {"README.md", "docs/guide.md"})
    for (Example& e : MarkdownExamples(md))
      all.push_back(std::move(e));
  for (const char* man : {"docs/man/torvain.1", "docs/man/neramond.1", "docs/man/qmx-undo.1"})
    for (Example& e : ManExamples(man))
      all.push_back(std::move(e));
  return all;
}

// How a shown command is checked.
enum class How {
  Run,       // run by bash in the sandbox: exit code and output checked
  Terminal,  // a full-screen program: run on a terminal, shown, left with ESC, Y
  Ci,        // builds and installs: the CI runs these very commands
  Cluster,   // needs machines of a cluster: what each task runs is run by
             // tests/e2e/scan_collection_test.cpp, which is checked to do so
};

struct Row {
  std::string command;
  How how = How::Run;
  int exitCode = 0;
  std::string shows = {};  // text the output must hold (stdout and stderr)
  // On a terminal: what to wait for and type (empty: the main menu, left
  // with ESC and Y).
  std::vector<test::PtyStep> keys = {};
};

// The sandbox's files, made by the tools users make them with. HOME is the
// sandbox's home/, the commands run in work/.
const char* const kSandbox = R"SH(
set -e
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
hello=$(printf '\264\011\272\011\001\315\041\315\040Hello$')
mkdir -p home/dosbox/c/GAMES home/dosbox/c/SAVES home/dos home/collection work/build/dos
printf '%s' "$hello" > home/dosbox/c/GAMES/HELLO.COM
printf '%s' "$eicar" > home/dosbox/c/GAMES/TRAINER.COM
printf 'notes\n' > home/dosbox/c/README.TXT
printf '%s' "$eicar" > home/dosbox/c/SAVES/SAVE1.COM
cp -r home/dosbox/c/. home/dos/
printf '%s' "$hello" > work/build/dos/HELLO.COM
printf '%s' "$eicar" > work/GAME.COM
(cd work && zip -q ../home/collection/pack.zip GAME.COM && rm GAME.COM)
mkdir -p home/tosec
tosec='home/tosec/Game, The (1991)(Publisher)[a].img'
mkfs.fat -C "$tosec" 1440 >/dev/null
printf '%s' "$eicar" > TRAINER.COM
mmd -i "$tosec" ::GAME && mcopy -i "$tosec" TRAINER.COM ::GAME/ && rm TRAINER.COM
for n in 1 2 3; do mkfs.fat -C work/disk$n.img 1440 >/dev/null; done
truncate -s 32M work/dos.img
printf 'label: dos\nstart=63, size=32067, type=6, bootable\n' | sfdisk -q work/dos.img
mkfs.fat --offset 63 -s 4 work/dos.img 16033 >/dev/null
mcopy -i work/dos.img@@32256 home/dosbox/c/GAMES/TRAINER.COM ::TRAINER.COM
truncate -s 1M work/mem.raw
printf 'Hello-Sample=B409BA0901CD21CD2048656C6C6F24\n' > work/viruses.db
printf 'Hello-Ndb:0:*:b409ba??01cd21cd2048656c6c6f24\n' > work/my.ndb
)SH";

// A fresh sandbox for every document: each document's commands run in the
// order it shows them, on the files it made.
class Sandbox {
 public:
  Sandbox() {
    const test::ProcessResult made =
        RunProcess({"/bin/bash", "-c", kSandbox}, dir_.path().string());
    EXPECT_EQ(made.exitCode, 0) << made.err;
    fs::create_directories(dir_.path() / "bin");
    for (const auto& [name, program] : std::map<std::string, std::string>{
             {"torvain", QMX_TORVAIN}, {"neramond", QMX_NERAMOND}, {"qmx-undo", QMX_UNDO}})
      fs::create_symlink(program, dir_.path() / "bin" / name);
    // The examples run the project's scripts from the top of the tree.
    fs::create_symlink(kSource / "scripts", Work() / "scripts");
  }
  fs::path Work() const { return dir_.path() / "work"; }
  std::vector<std::string> Env() const {
    return {"HOME=" + (dir_.path() / "home").string(),
            "PATH=" + (dir_.path() / "bin").string() + ":/usr/bin:/bin:/usr/sbin:/sbin",
            "NO_COLOR=1"};
  }

 private:
  test::TempDir dir_;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> kRows = {
      // Building, installing, testing, measuring: run by the CI's stages.
      {"scripts/install-deps.sh && scripts/demo.sh", How::Ci},
      {"scripts/install-deps.sh --tests && scripts/test.sh", How::Ci},
      {"cmake -B build-bench -DCMAKE_BUILD_TYPE=Release -DQMX_BUILD_BENCH=ON && cmake --build "
       "build-bench",
       How::Ci},
      {"bench/kit.sh build-bench", How::Ci},
      {"cmake -B build -DQMX_SIGNATURE_SOURCES=/path/to/list.db && cmake --build build", How::Ci},
      {"scripts/install-deps.sh", How::Ci},
      {"cmake -S . -B build -DCMAKE_BUILD_TYPE=Release", How::Ci},
      {"cmake --build build --target torvain neramond qmx-undo", How::Ci},
      {"sudo cmake --install build --strip        # or --prefix ~/.local", How::Ci},
      // One collection in shards (the TOSEC diskette holds the test file).
      {"find ~/tosec -type f > list.txt", How::Run},
      {"scripts/scan-collection.sh -j 4 --shards 16 --out findings.jsonl list.txt -- "
       "--max-filesize 64M",
       How::Run, 1, "Infected     = 1"},
      {"find ~/tosec -type f -print0 | scripts/scan-collection.sh --null --out findings.jsonl -",
       How::Run, 1, "Infected     = 1"},
      {"scripts/scan-collection.sh --sshlogin 4/scan1 --sshlogin 4/scan2 \\\n"
       "  --torvain /opt/qmx/bin/torvain --workdir /shared/scan/run1 list.txt",
       How::Cluster},
      {"scripts/scan-collection.sh --split-only /shared/scan --shards 16 list.txt", How::Cluster},
      {"scripts/scan-collection.sh --merge-only /shared/scan --out findings.jsonl", How::Cluster},
      // A DOSBox folder (GAMES\TRAINER.COM and SAVES\SAVE1.COM hold the test file).
      {"torvain ~/dosbox/c", How::Run, 1, "TRAINER.COM"},
      {R"(torvain --drive C=~/dosbox/c 'C:\')", How::Run, 1, R"(C:\GAMES\TRAINER.COM)"},
      {"torvain --infected --host-paths ~/dosbox/c", How::Run, 1,
       "/dosbox/c/GAMES/TRAINER.COM: EICAR-Test @0x0 FOUND"},
      {R"(torvain --drive C=~/dosbox/c --infected --host-paths 'C:\')", How::Run, 1,
       "/dosbox/c/GAMES/TRAINER.COM: EICAR-Test @0x0 FOUND"},
      {"torvain --infected --log scan.log --quarantine held ~/dosbox/c", How::Run, 1, "Copied to"},
      {"torvain --infected --exclude '*.TXT' --exclude-dir 'SAVES' ~/dosbox/c", How::Run, 1,
       "TRAINER.COM: EICAR-Test @0x0 FOUND"},
      {"torvain --signatures viruses.db --signatures my.ndb ~/dosbox/c", How::Run, 1,
       "Signature list viruses.db: 1 records loaded"},
      {"torvain --infected --host-paths ~/dos | sed -n 's/: .* FOUND$//p'", How::Run, 0,
       "/dos/GAMES/TRAINER.COM\n"},
      {"torvain --format=json --infected ~/dos > found.json; echo $?", How::Run, 0, "1\n"},
      {"torvain --format=json --infected build/dos > findings.json", How::Run, 0, ""},
      {"case $? in\n"
       "  0) ;;\n"
       "  1) echo \"infected files: see findings.json\"; exit 1 ;;\n"
       "  3) echo \"not everything could be checked: see the errors in findings.json\"; exit 1 ;;\n"
       "  *) exit 2 ;;\n"
       "esac",
       How::Run, 0, ""},
      // Collections: a ZIP, a TOSEC-named diskette image.
      {"find ~/collection -name '*.zip' -print0 | torvain --infected --null --files-from -",
       How::Run, 1, "pack.zip/GAME.COM: EICAR-Test @0x0 FOUND"},
      {"torvain --infected --host-paths ~/tosec", How::Run, 1,
       "[a].img/GAME/TRAINER.COM: EICAR-Test @0x0 FOUND"},
      {"torvain --infected ~/tosec", How::Run, 1,
       "[a].img/GAME/TRAINER.COM: EICAR-Test @0x0 FOUND"},
      // Diskettes (clean) and the hard disk image (TRAINER.COM in its C:).
      {"torvain --floppy A=disk1.img A:", How::Run, 0,
       "Scanning MBR/BR for viruses . . .        OK"},
      {"torvain --floppy A=disk1.img --floppy A=disk2.img --floppy A=disk3.img -M -P A:", How::Run,
       0, "Scanning MBR/BR for viruses . . .        OK"},
      {"torvain --floppy A=disk1.img --floppy A=disk2.img -M -E -P A:", How::Run, 0,
       "Scanning MBR/BR for viruses . . .        OK"},
      {R"(torvain --disk 80=dos.img 'C:\')", How::Run, 1, R"(C:\TRAINER.COM)"},
      {R"(torvain --disk 80=dos.img --memory mem.raw 'C:\')", How::Run, 1, R"(C:\TRAINER.COM)"},
      {"torvain --memory mem.raw -U", How::Run, 0, ""},
      {"torvain --disk 80=dos.img -E -P C:", How::Run, 1, "Deleted"},
      {"qmx-undo list dos.img", How::Run, 0, ""},
      {R"(torvain --disk 80=dos.img -E -P 'C:\'  # deletes what it finds, each sector kept first)",
       How::Run, 1, "Deleted"},
      {"qmx-undo list dos.img            # the records: when, which sector, what it holds now",
       How::Run, 0, ""},
      {"qmx-undo restore dos.img 1       # puts record 1's old sector back", How::Run, 0, ""},
      {"qmx-undo restore dos.img all     # every record, newest first", How::Run, 0, ""},
      {"qmx-undo restore dos.img all", How::Run, 0, ""},
      {"neramond --list --disk 80=dos.img --search br --format=json", How::Run, 0,
       "\"boot_records\""},
      // neramond on the disk the README and its manual page make.
      {"truncate -s 32M disk.img", How::Run},
      {R"(printf 'label: dos\nstart=63, size=32067, type=6, bootable\n' | sfdisk disk.img)",
       How::Run},
      {"mkfs.fat --offset 63 -s 4 disk.img 16033", How::Run},
      {"mkfs.fat -C floppy.img 1440", How::Run},
      {"neramond --disk 80=disk.img --floppy A=floppy.img", How::Terminal},
      {"neramond --list --disk 80=disk.img --search br", How::Run, 0, "mkfs.fat"},
      {"neramond --list --disk 80=disk.img --search br --format=json", How::Run, 0,
       "\"boot_records\""},
      {"dd if=disk.img of=disk.img bs=512 count=1 seek=6 conv=notrunc   # the copy at sector 7",
       How::Run},
      {"dd if=/dev/zero of=disk.img bs=512 count=1 conv=notrunc         # the MBR gone", How::Run},
      {"sfdisk --dump disk.img       # does not contain a recognized partition table", How::Run, 1,
       "does not contain a recognized partition table"},
      // The walk-through: Look for MBR finds the copy at sector 7 and puts it back.
      {"neramond --disk 80=disk.img",
       How::Terminal,
       0,
       "MBR written.",
       {{"[ MAIN MENU ]", "p"},
        {"PARTITION RECORD OPS", "l"},
        {"Press a key to continue", "x"},
        {"copy found sector to a file (Y/N)?", "n"},
        {"Make this copy the MBR (Y/N)?", "y"},
        {"continue the search?", "", SIGTERM}}},
      {"dd if=disk.img of=disk.img bs=512 count=1 seek=6 conv=notrunc", How::Run},
      {"dd if=/dev/zero of=disk.img bs=512 count=1 conv=notrunc", How::Run},
      {"sfdisk --dump disk.img       # the partition is back: start=63, size=32067, type=6, "
       "bootable",
       How::Run, 0, "start=          63, size=       32067, type=6, bootable"},
      {"qmx-undo list disk.img       # the one sector written (qmx-undo restore disk.img all "
       "undoes it)",
       How::Run, 0, "LBA 0  now as written"},
      {"qmx-undo list disk.img", How::Run, 0, "LBA 0  now as written"},
  };
  return kRows;
}

const Row* RowFor(const std::string& command) {
  for (const Row& row : Rows())
    if (row.command == command) return &row;
  return nullptr;
}

// A build or install command is not run here (a build takes minutes); the
// CI runs the same steps. What is checked: the scripts it names are there.
void CheckBuildCommand(const Example& e) {
  std::istringstream words(e.command);
  for (std::string word; words >> word;) {
    if (word.rfind("scripts/", 0) == 0 || word.rfind("bench/", 0) == 0) {
      EXPECT_EQ(access((kSource / word).c_str(), X_OK), 0) << e.where << ": " << word;
    }
  }
}

// A command for a cluster: the steps each of its tasks takes (splitting the
// list, the task's own torvain command, merging) are run by the sharding
// test instead.
void CheckClusterCommand(const Example& e) {
  std::ifstream in(kSource / "tests/e2e/scan_collection_test.cpp");
  const std::string test((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* step : {"--split-only", "--merge-only", "--files-from"})
    EXPECT_NE(test.find(step), std::string::npos) << e.where << ": no test runs " << step;
}

// A full-screen program: shown on a terminal (its main menu), then left.
void CheckOnTerminal(const Example& e, const Row& row, const Sandbox& box) {
  const std::vector<test::PtyStep>& keys = row.keys;
  const std::vector<test::PtyStep> menuAndOut = {{"MAIN MENU", "\x1b"}, {"(Y/N)", "y"}};
  const test::PtyResult r =
      test::RunInPty({"/bin/bash", "-c", e.command}, keys.empty() ? menuAndOut : keys, box.Env(),
                     60, box.Work().string());
  // A walk that ends with a signal (a key script that stops at its last
  // screen) ends by it; one that leaves by the menus ends with 0.
  if (keys.empty() || keys.back().signal == 0) {
    EXPECT_EQ(r.exitCode, 0) << e.where << ": " << e.command << "\n" << r.output;
  }
  EXPECT_FALSE(r.timedOut) << e.where << ": " << e.command << "\n" << r.output;
  EXPECT_NE(r.output.find(row.shows.empty() ? "MAIN MENU" : row.shows), std::string::npos)
      << e.where << ": " << e.command << "\n"
      << r.output;
}

// Runs one command as bash would after the one before it ($? included).
int CheckRun(const Example& e, const Row& row, const Sandbox& box, int before) {
  const test::ProcessResult r =
      RunProcess({"/bin/bash", "-c", "(exit " + std::to_string(before) + "); " + e.command},
                 box.Work().string(), box.Env(), 120);
  EXPECT_EQ(r.exitCode, row.exitCode) << e.where << ": " << e.command << "\n" << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(row.shows), std::string::npos)
      << e.where << ": " << e.command << " does not show \"" << row.shows << "\"\n"
      << r.out << r.err;
  return r.exitCode;
}

TEST(DocsExamplesTest, EveryShownCommandRunsAsShown) {
  std::map<std::string, std::vector<Example>> byDocument;
  for (Example& e : AllExamples())
    byDocument[e.where.substr(0, e.where.find(':'))].push_back(std::move(e));
  for (const auto& [document, examples] : byDocument) {
    SCOPED_TRACE(document);
    const Sandbox box;
    int before = 0;
    for (const Example& e : examples) {
      const Row* row = RowFor(e.command);
      if (row == nullptr) continue;  // named by the test above
      switch (row->how) {
        case How::Ci:
          CheckBuildCommand(e);
          break;
        case How::Cluster:
          CheckClusterCommand(e);
          break;
        case How::Terminal:
          CheckOnTerminal(e, *row, box);
          break;
        case How::Run:
          before = CheckRun(e, *row, box, before);
          break;
      }
    }
  }
}

TEST(DocsExamplesTest, EveryShownCommandHasARowAndEveryRowIsShown) {
  std::set<std::string> shown;
  for (const Example& e : AllExamples()) {
    shown.insert(e.command);
    EXPECT_TRUE(CompleteForBash(e.command))
        << e.where << ": bash would wait for more after\n  " << e.command;
    EXPECT_NE(RowFor(e.command), nullptr) << e.where << ": no test runs\n  " << e.command;
  }
  for (const Row& row : Rows())
    EXPECT_EQ(shown.count(row.command), 1u) << "no document shows\n  " << row.command;
}

}  // namespace
}  // namespace qmx
