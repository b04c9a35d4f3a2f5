// One run over a software collection as people keep them: diskette images
// with TOSEC names (commas, brackets, blanks), archives, a diskette inside a
// ZIP, a partitioned hard disk image, files that only look like images and a
// folder deep enough to wrap the report log, all made by the real tools.
// Every infected member must be named by its image or archive in every
// output; what is no DOS disk is said and counted; -E works inside an image
// through its undo journal and never writes a read-only one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "layout/bootsector.h"
#include "support/boot_fixtures.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/programs.h"

namespace qmx {
namespace {

namespace fs = std::filesystem;
using test::FindTool;

const std::string kTorvain = QMX_TORVAIN;
const std::string kUndo = QMX_UNDO;

// Four folder names of 36 characters: the infected file below them has a
// DOS path of about 200 characters, longer than a line of the report log.
const std::string kDeepFolder =
    "coll\\Long\\A Very Long Collection Folder Name 01\\A Very Long Collection Folder Name "
    "02\\A Very Long Collection Folder Name 03\\A Very Long Collection Folder Name 04";

// An infected member of the collection by its path below the root, with
// '\' between names, and the enclosing files (image or archive) the same way.
struct Member {
  std::string at;
  std::vector<std::string> containers;
};

std::string HostSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// A file's line on the screen and in the log: the path padded to 40.
std::string FileLine(std::string path, const std::string& outcome) {
  if (path.size() < 40) path.resize(40, ' ');
  return " " + path + " " + outcome;
}

// The report log with every carried-on line joined to the line it carries
// on: a line of the full width (126 characters) goes on in the next one,
// after its indent of three blanks.
std::string JoinedLog(const std::string& log, bool& wrapped) {
  std::istringstream in(log);
  std::string out;
  bool carry = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (carry) {
      EXPECT_EQ(line.substr(0, 3), "   ") << line;
      out += line.substr(3);
    } else {
      out += "\n" + line;
    }
    carry = line.size() == 126;
    wrapped = wrapped || carry;
  }
  return out;
}

// The infected members of the collection and what encloses each.
std::vector<Member> InfectedMembers(bool withLzh) {
  const std::string games = "coll\\Games\\";
  const std::string game = games + "Game, The (1991)(Publisher)[a].img";
  const std::string zip = games + "Disks (1993).zip";
  const std::string hd = games + "Hard Disk (1994).img";
  const std::string deep = kDeepFolder + "\\Deep Game (1995)(Publisher).img";
  std::vector<Member> members = {
      {game + "\\GAME\\PLAY.COM", {game}},
      {games + "Tools (1992).zip\\eicar.com", {games + "Tools (1992).zip"}},
      {zip + "\\Inner Disk (1993).img\\TOOLS\\T.COM", {zip, zip + "\\Inner Disk (1993).img"}},
      {hd + "\\PART2\\GAME\\X.COM", {hd}},
      {deep + "\\GAME\\PLAY.COM", {deep}},
  };
  if (withLzh) members.push_back({games + "OLD.LZH\\eicar.com", {games + "OLD.LZH"}});
  return members;
}

// What one run must show.
struct Expected {
  int exitCode = 0;
  std::vector<std::string> out = {};     // in standard output
  std::vector<std::string> absent = {};  // not in it
  std::vector<std::string> log = {};     // in C:\SCAN.LOG, carried-on lines joined
  std::function<void(const test::ProcessResult&)> after = {};
};

const std::string kErase = "erase\\Erase, The (1991).img";
const std::string kLocked = "locked\\Locked, The (1991).img";
const std::string kDetector = "detector\\Setup Disk (1992).img";
const std::string kBoot = "boot\\Boot Disk (1990).img";
const std::string kNoDos = "not a DOS boot sector (no 55AA signature)";
const std::string kEmpty = "the image is empty (all zeros)";
const std::string kRandom = "coll\\Broken\\Random (1990).img";
const std::string kZero = "coll\\Broken\\ZERO.IMG";

class CollectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { dir.reset(); }
  void SetUp() override {
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
    ASSERT_TRUE(problem.empty()) << problem;
  }

  static fs::path Root() { return dir->path(); }
  static std::string Host(const std::string& at) { return (Root() / HostSlashes(at)).string(); }
  static void Tool(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& in = "");
  static void Diskette(const std::string& at, const std::vector<std::string>& folders,
                       const std::vector<std::pair<std::string, std::string>>& files);
  static void HardDisk(const std::string& at);
  static void Build();
  static std::string Dos(const std::string& at);
  // What the runs over the collection (read only) and the runs with -E show.
  static Expected OnScreenAndInLog(bool withLog);
  static Expected AsLines();
  static Expected AsJson();
  struct Case {
    std::string what;
    std::vector<std::string> args;
    Expected expected;
  };
  static std::vector<Case> Cases();
  static std::vector<Case> ErasingCases();

  static test::ProcessResult Torvain(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kTorvain, "--drive", "C=" + Root().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, Root().string());
  }

  static inline std::unique_ptr<test::TempDir> dir;
  static inline std::string missing, problem;
  static inline bool haveLzh = false;
  static inline std::string source;  // the folder of the files copied in
  // The images that -E changes, as they were made.
  static inline std::map<std::string, std::string> made;
};

void CollectionTest::Tool(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& in) {
  if (!problem.empty()) return;
  std::vector<std::string> argv = {FindTool(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = test::RunProcess(argv, source, {}, 60, in);
  if (r.exitCode != 0) problem = tool + ": " + r.out + r.err;
}

// A 1.44 MB diskette made by mkfs.fat with the folders and files (DOS path
// inside, name in the source folder) put there by mtools.
void CollectionTest::Diskette(const std::string& at, const std::vector<std::string>& folders,
                              const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string image = Host(at);
  fs::create_directories(fs::path(image).parent_path());
  Tool("mkfs.fat", {"-C", "-F", "12", image, "1440"});
  for (const std::string& folder : folders)
    Tool("mmd", {"-i", image, "::" + folder});
  for (const auto& [inside, file] : files)
    Tool("mcopy", {"-i", image, file, "::" + inside});
}

// A 20 MB disk with two FAT16 partitions; the test file on the second.
void CollectionTest::HardDisk(const std::string& at) {
  const std::string image = Host(at);
  test::MakeZeroImage(image, 20ull << 20);
  Tool("sfdisk", {"-q", image},
       "label: dos\nstart=2048, size=16384, type=6\nstart=18432, type=6\n");
  Tool("mkfs.fat", {"-s", "1", "-F", "16", "--offset", "2048", image, "8192"});
  Tool("mkfs.fat", {"-s", "1", "-F", "16", "--offset", "18432", image, "11264"});
  const std::string second = image + "@@" + std::to_string(18432 * 512);
  Tool("mmd", {"-i", second, "::GAME"});
  Tool("mcopy", {"-i", second, "eicar.com", "::GAME/X.COM"});
}

void CollectionTest::SetUpTestSuite() {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "sfdisk", "zip"})
    if (FindTool(tool).empty()) missing = tool;
  if (!missing.empty()) return;
  dir = std::make_unique<test::TempDir>();
  haveLzh = !FindTool("jlha").empty();
  source = (Root() / "src").string();
  Build();
}

void CollectionTest::Build() {
  dir->Write("src/eicar.com", test::kEicarFile);
  dir->Write("src/clean.com", test::kHelloProgram);
  dir->Write("src/setup.com", test::kDetectorOnly);
  const std::string game = "coll\\Games\\Game, The (1991)(Publisher)[a].img";
  Diskette(game, {"GAME"}, {{"GAME/PLAY.COM", "eicar.com"}, {"README.COM", "clean.com"}});
  Diskette("coll\\Clean\\Clean Game, The (1990)(Soft)[!].img", {"GAME"},
           {{"GAME/PLAY.COM", "clean.com"}});
  Tool("zip", {"-q", "../coll/Games/Tools (1992).zip", "eicar.com"});
  if (haveLzh) Tool("jlha", {"a", "../coll/Games/OLD.LZH", "eicar.com"});
  Diskette("src\\Inner Disk (1993).img", {"TOOLS"}, {{"TOOLS/T.COM", "eicar.com"}});
  Tool("zip", {"-q", "../coll/Games/Disks (1993).zip", "Inner Disk (1993).img"});
  HardDisk("coll\\Games\\Hard Disk (1994).img");
  dir->Write("coll/Games/NOTES.IMG", "Notes on the games.\r\n");
  dir->Write("coll/Broken/Random (1990).img", test::NoiseBytes(1474560));
  test::MakeZeroImage(Host("coll\\Broken\\ZERO.IMG"), 10ull << 20);
  Diskette(kDeepFolder + "\\Deep Game (1995)(Publisher).img", {"GAME"},
           {{"GAME/PLAY.COM", "eicar.com"}});
  // Outside the collection: the images that -E changes.
  Diskette(kErase, {"GAME"}, {{"GAME/PLAY.COM", "eicar.com"}, {"README.COM", "clean.com"}});
  Diskette(kLocked, {"GAME"}, {{"GAME/PLAY.COM", "eicar.com"}});
  fs::permissions(Host(kLocked),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Diskette(kDetector, {}, {{"SETUP.COM", "setup.com"}});
  // A boot virus record planted in the diskette's boot code, past the
  // parameter block.
  const std::string boot = kBoot;
  Diskette(boot, {}, {{"PLAY.COM", "clean.com"}});
  if (problem.empty()) {
    test::SectorBytes sector = test::ReadImageSector(Host(boot), 0);
    std::copy(test::kEicarRecord.begin(), test::kEicarRecord.end(), sector.begin() + 0x100);
    test::WriteImageSector(Host(boot), 0, sector);
  }
  for (const std::string& image : {kErase, kLocked, kDetector, kBoot})
    if (problem.empty()) made[image] = test::ReadHostFile(Host(image));
}

std::string CollectionTest::Dos(const std::string& at) {
  return "C:\\" + at;
}

// The whole collection on the screen and in the report log: every finding
// under its full name, the boot records of the hard disk, the files that are
// no DOS disk said and counted.
Expected CollectionTest::OnScreenAndInLog(bool withLog) {
  Expected e{1};
  for (const Member& m : InfectedMembers(haveLzh)) {
    e.out.push_back(FileLine(Dos(m.at), "INFECTED\n   EICAR-Test    found.\n"));
    e.log.push_back(FileLine(Dos(m.at), "INFECTED \n   EICAR-Test    found. \n"));
  }
  const std::string hd = Dos("coll\\Games\\Hard Disk (1994).img");
  for (const std::string& record :
       {hd + " (master boot record)", hd + "\\PART1 (boot sector)", hd + "\\PART2 (boot sector)"})
    e.out.push_back(FileLine(record, "OK"));
  const std::string note = " NOTE: " + Dos("coll\\Games\\NOTES.IMG") +
                           " is not a DOS disk image (shorter than one sector): scanned as a file.";
  e.out.push_back(note + "\n");
  e.log.push_back(note + " \n");
  e.out.push_back(FileLine(Dos(kRandom) + " (boot sector)", kNoDos + ": not checked\n"));
  e.out.push_back(FileLine(Dos(kZero) + " (disk image)", kEmpty + ": not checked\n"));
  e.log.push_back(FileLine(Dos(kRandom) + " (boot sector)", "NOT CHECKED \n   " + kNoDos + ". \n"));
  e.log.push_back(FileLine(Dos(kZero) + " (disk image)", "NOT CHECKED \n   " + kEmpty + ". \n"));
  // Three clean files beside the findings; each image with nothing to walk
  // is one item not checked.
  const size_t found = InfectedMembers(haveLzh).size();
  const std::string totals =
      "  Virus Count  = " + std::to_string(found) +
      "\n  Suspicious   = 0\n  Files        = " + std::to_string(found + 3 + 2) +
      "\n  Not checked  = 2\n";
  e.out.push_back(totals);
  std::string logged;
  for (char c : totals)
    logged += c == '\n' ? std::string(" \n") : std::string(1, c);
  e.log.push_back(logged);
  if (!withLog) e.log.clear();
  return e;
}

// The whole collection in the script formats, named on the host.
Expected CollectionTest::AsLines() {
  Expected e{1};
  for (const Member& m : InfectedMembers(haveLzh))
    e.out.push_back("\n" + Host(m.at) + ": EICAR-Test @0x0 FOUND\n");
  e.out.push_back("\n" + Host(kRandom) + " (boot sector): " + kNoDos + ": not checked\n");
  e.out.push_back("\n" + Host(kZero) + " (disk image): " + kEmpty + ": not checked\n");
  return e;
}

Expected CollectionTest::AsJson() {
  Expected e{1};
  for (const Member& m : InfectedMembers(haveLzh)) {
    std::string containers;
    for (const std::string& at : m.containers)
      containers += (containers.empty() ? "\"" : ",\"") + Host(at) + "\"";
    e.out.push_back("{\"path\":\"" + JsonEscaped(Dos(m.at)) + "\",\"host_path\":\"" + Host(m.at) +
                    "\",\"container\":[" + containers +
                    "],\"verdict\":\"infected\",\"name\":\"EICAR-Test\"");
  }
  e.out.push_back("{\"path\":\"" + JsonEscaped(Dos(kRandom)) + ": boot sector\",\"host_path\":\"" +
                  Host(kRandom) + "\",\"container\":[\"" + Host(kRandom) +
                  "\"],\"verdict\":\"unchecked\",\"name\":\"" + kNoDos + "\"");
  e.out.push_back("{\"path\":\"" + JsonEscaped(Dos(kZero)) + ": disk image\",\"host_path\":\"" +
                  Host(kZero) + "\",\"verdict\":\"unchecked\",\"name\":\"" + kEmpty + "\"");
  return e;
}

std::vector<CollectionTest::Case> CollectionTest::Cases() {
  const std::string clean = Dos("coll\\Clean\\Clean Game, The (1990)(Soft)[!].img");
  const std::string totals = "  Virus Count  = 0\n  Suspicious   = 0\n";
  return {
      {"the screen", {"-P", "C:\\coll"}, OnScreenAndInLog(false)},
      {"the report log", {"-P", "-RC:\\SCAN.LOG", "C:\\coll"}, OnScreenAndInLog(true)},
      {"lines with host paths", {"--format=lines", "--host-paths", "C:\\coll"}, AsLines()},
      {"JSON", {"--format=json", "C:\\coll"}, AsJson()},
      {"a clean sub-folder",
       {"-P", "C:\\coll\\Clean"},
       {0,
        {FileLine(clean + " (boot sector)", "OK"), FileLine(clean + "\\GAME\\PLAY.COM", "OK"),
         totals + "  Files        = 1\n"},
        {"Not checked"}}},
      {"a sub-folder of images that hold no DOS disk",
       {"-P", "C:\\coll\\Broken"},
       {3,
        {totals + "  Files        = 2\n  Not checked  = 2\n"},
        {"INFECTED", " OK", "There are no files to scan."}}},
      {"--no-images",
       {"--no-images", "--format=lines", "C:\\coll\\Games"},
       {1,
        {"\n" + Dos("coll\\Games\\Tools (1992).zip\\eicar.com") + ": EICAR-Test @0x0 FOUND\n"},
        {"PLAY.COM", "T.COM", "X.COM", "boot"}}},
  };
}

std::vector<CollectionTest::Case> CollectionTest::ErasingCases() {
  const auto journalUndoes = [](const std::string& image) {
    EXPECT_NE(test::ReadHostFile(Host(image)), made[image]) << "the image was not changed";
    const auto undo = test::RunProcess({kUndo, "restore", Host(image) + ".qmxundo", "all"});
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(test::ReadHostFile(Host(image)), made[image]) << "not given back byte for byte";
  };
  const std::string bootLine = FileLine(Dos(kBoot) + " (boot sector)", "INFECTED\n");
  return {
      {"-E deletes inside the image through its journal",
       {"-E", "-P", "C:\\erase"},
       {1,
        {FileLine(Dos(kErase) + "\\GAME\\PLAY.COM", "INFECTED\n   EICAR-Test    found.\n") +
         "   Deleted.\n"},
        {"NOT deleted"},
        {},
        [=](const test::ProcessResult&) { journalUndoes(kErase); }}},
      {"a read-only image is never written",
       {"-E", "-P", "C:\\locked"},
       {1,
        {"   EICAR-Test    found.\n   NOT deleted: Write-protected disk.\n"},
        {"Deleted."},
        {},
        [](const test::ProcessResult&) {
          EXPECT_EQ(test::ReadHostFile(Host(kLocked)), made[kLocked]);
          EXPECT_FALSE(fs::exists(Host(kLocked) + ".qmxundo"));
        }}},
      {"a detector's hit is moved to quarantine",
       {"-E", "-P", "C:\\detector"},
       {1,
        {FileLine(Dos(kDetector) + "\\SETUP.COM", "INFECTED\n   VxPx-like     found.\n") +
         "   Moved to C:\\QMX-QUAR\\SETUP.VOM\n"},
        {"Deleted."},
        {},
        [=](const test::ProcessResult&) {
          EXPECT_EQ(test::ReadHostFile(Root() / "QMX-QUAR/SETUP.VOM"), test::kDetectorOnly);
          journalUndoes(kDetector);
        }}},
      {"an infected boot sector is left alone without -E",
       {"-P", "C:\\boot"},
       {1,
        {bootLine + "   EICAR-Test    found.\n"},
        {"replaced"},
        {},
        [](const test::ProcessResult&) {
          EXPECT_EQ(test::ReadHostFile(Host(kBoot)), made[kBoot]);
        }}},
      {"-E rewrites an infected boot sector with the image's own parameter block",
       {"-E", "-P", "C:\\boot"},
       {1,
        {bootLine +
         "   EICAR-Test    found.\n   Diskette boot sector replaced; the old sector is "
         "in the undo journal " +
         Host(kBoot) + ".qmxundo\n"},
        {},
        {},
        [=](const test::ProcessResult&) {
          const std::string now = test::ReadHostFile(Host(kBoot));
          const std::string& was = made[kBoot];
          EXPECT_EQ(now.substr(layout::kBpbOffset, layout::kBpbSize),
                    was.substr(layout::kBpbOffset, layout::kBpbSize));
          EXPECT_EQ(now.find(test::kEicarRecord), std::string::npos);
          EXPECT_EQ(now.substr(512), was.substr(512)) << "only the boot sector may change";
          journalUndoes(kBoot);
        }}},
  };
}

// Each run over the collection or a part of it, in order: the runs with -E
// come last and give their images back through the undo journal.
TEST_F(CollectionTest, EveryRunFindsNamesAndCountsWhatTheCollectionHolds) {
  std::vector<Case> cases = Cases();
  for (Case& c : ErasingCases())
    cases.push_back(std::move(c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = Torvain(c.args);
    EXPECT_EQ(r.exitCode, c.expected.exitCode) << r.out << r.err;
    const std::string out = "\n" + r.out;
    for (const std::string& text : c.expected.out)
      EXPECT_NE(out.find(text), std::string::npos) << "\"" << text << "\" in:\n" << r.out;
    for (const std::string& text : c.expected.absent)
      EXPECT_EQ(out.find(text), std::string::npos) << "\"" << text << "\" in:\n" << r.out;
    if (!c.expected.log.empty()) {
      bool wrapped = false;
      const std::string log = JoinedLog(test::ReadHostFile(Root() / "SCAN.LOG"), wrapped);
      EXPECT_TRUE(wrapped) << "no line of the log was long enough to carry on:\n" << log;
      for (const std::string& text : c.expected.log)
        EXPECT_NE(log.find(text), std::string::npos) << "\"" << text << "\" in:\n" << log;
    }
    if (c.expected.after) c.expected.after(r);
  }
}

}  // namespace
}  // namespace qmx
