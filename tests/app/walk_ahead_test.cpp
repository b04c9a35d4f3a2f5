// The look-ahead of --jobs over small host trees, driven as the tree walk
// drives it: entries come back in listing order, the files worth reading
// ahead go in jobs of up to eight whose verdicts are those of the files, an
// unsettling entry sends the files after it to new jobs, and the directory
// entered next is listed early only when nothing left can change it.
#include "scanner/app/walk_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pc/doserror.h"
#include "scanner/app/walk.h"
#include "support/fakes.h"
#include "support/programs.h"

namespace qmx::scan {
namespace {

using test::FakeMachine;
using test::TempDir;

// One entry as the walk took it from the look-ahead.
struct Taken {
  std::string name;
  std::shared_ptr<FileJob> job;
  size_t index = 0;
  ScanVerdict verdict = ScanVerdict::Clean;  // from the job; only when there is one
};

class LookAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.keyboard->interactive = false;
    scanner.settings.pause = false;
    scanner.signatures.Init();
    pool.emplace(pc->dos(), scanner.signatures, false, false, 1);
  }

  std::shared_ptr<pc::DosDir> Open(const std::string& path) {
    auto opened = std::make_shared<pc::DosDir>();
    EXPECT_EQ(pc->dos().OpenDirectory(path, *opened), 0) << path;
    return opened;
  }

  // The names of a directory in the order a walk without jobs meets them.
  std::vector<std::string> PlainListing(const std::string& path) {
    std::vector<std::string> names;
    auto opened = Open(path);
    pc::FindState find;
    for (int rc = pc->dos().ListDirectory(*opened, kWalkMask, find); rc == 0;
         rc = pc->dos().FindNext(find))
      names.push_back(find.entry().name);
    return names;
  }

  // Walks one directory as the tree walk does: every entry in turn, each
  // file's verdict taken from its job, each subdirectory pushed at `depth`.
  // `unsettledAt` names the entry after which the look-ahead is told that
  // what was read ahead may be out of date.
  std::vector<Taken> Walk(LookAhead& ahead, std::shared_ptr<pc::DosDir> in, const std::string& path,
                          int depth = 1, const std::string& unsettledAt = "") {
    std::vector<Taken> taken;
    ahead.Open(in, path, path, "");
    while (ahead.More()) {
      const Listed listed = ahead.Take();
      Taken t{listed.entry.name, listed.job, listed.index};
      if (listed.job) t.verdict = pool->Take(*listed.job, listed.index, scanner.scanBuffer).verdict;
      if (listed.entry.attribute & pc::dosattr::Directory) {
        const std::string sub = path + "\\" + listed.entry.name;
        stack.PushDirectory({in, listed.entry, sub, sub, "", depth});
      }
      taken.push_back(t);
      if (t.name == unsettledAt) ahead.Unsettled();
    }
    pc::FindState find;
    EXPECT_EQ(ahead.Close(find), pc::doserr::NoMoreFiles);
    return taken;
  }

  static std::vector<std::string> Names(const std::vector<Taken>& taken) {
    std::vector<std::string> names;
    for (const Taken& t : taken)
      names.push_back(t.name);
    return names;
  }

  // How many files each job held, in walk order. Fails unless every job's
  // files come one after the other, at places 0, 1, 2, ... of the job.
  static std::vector<size_t> JobSizes(const std::vector<Taken>& taken) {
    std::vector<size_t> sizes;
    std::set<FileJob*> seen;
    const FileJob* last = nullptr;
    for (const Taken& t : taken) {
      if (!t.job) continue;
      if (t.job.get() != last) {
        EXPECT_TRUE(seen.insert(t.job.get()).second) << t.name << " goes back to an earlier job";
        sizes.push_back(0);
        last = t.job.get();
      }
      EXPECT_EQ(t.index, sizes.back()) << t.name;
      ++sizes.back();
    }
    return sizes;
  }

  // Files P00.COM, P01.COM, ... in T, every third one infected.
  void WritePrograms(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "T/P%02d.COM", i);
      dir.Write(name, i % 3 == 1 ? test::kEicarFile : test::kHelloProgram);
    }
  }
  static ScanVerdict VerdictOfProgram(const std::string& name) {
    return std::stoi(name.substr(1, 2)) % 3 == 1 ? ScanVerdict::Infected : ScanVerdict::Clean;
  }

  TempDir dir;
  FakeMachine pc{dir.path()};
  Scanner scanner{*pc};
  std::optional<ScanPool> pool;
  DirectoryStack stack;
};

// However far ahead the listing goes, the entries come back as listed; a job
// takes files until it holds eight, the listing ends, or its first file is
// due (then the walk makes it itself), and each file's verdict is its own.
TEST_F(LookAheadTest, EntriesComeInListingOrderAndJobsHoldTheirFilesVerdicts) {
  struct Case {
    size_t lookAhead;
    int files;
    std::vector<size_t> jobSizes;
  } cases[] = {
      {64, 20, {8, 8, 4}}, {64, 8, {8}}, {4, 10, {4, 4, 2}}, {3, 7, {3, 3, 1}}, {1, 3, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "look-ahead " << c.lookAhead << ", " << c.files << " files");
    std::filesystem::remove_all(dir.path() / "T");
    WritePrograms(c.files);
    LookAhead ahead(scanner, *pool, stack, c.lookAhead);
    const std::vector<Taken> taken = Walk(ahead, Open("C:\\T"), "C:\\T");
    EXPECT_EQ(Names(taken), PlainListing("C:\\T"));
    EXPECT_EQ(JobSizes(taken), c.jobSizes);
    for (const Taken& t : taken) {
      ASSERT_TRUE(t.job) << t.name;
      EXPECT_EQ(t.verdict, VerdictOfProgram(t.name)) << t.name;
    }
  }
}

// Only files the walk will read from the host go in jobs: not directories,
// not files of 16 bytes or less, not files the walk passes over (by name or
// on the ignore list), not archives it opens.
TEST_F(LookAheadTest, OnlyFilesTheWalkWillReadGoInJobs) {
  dir.Write("T/A.COM", test::kHelloProgram);
  dir.Write("T/B.TXT", test::kHelloProgram);
  dir.Write("T/C.ZIP", test::kHelloProgram);
  dir.Write("T/D.COM", std::string("\xE9\x01\x00\x90", 4));
  dir.Write("T/E.EXE", test::kHelloProgram);
  dir.MakeDir("T/SUB");
  AddIgnoreEntry(scanner, IgnoreKind::File, "C:\\T\\E.EXE");
  struct Case {
    bool openArchives;
    bool allScan;
    std::set<std::string> inJobs;
  } cases[] = {
      {true, false, {"A.COM"}},
      {true, true, {"A.COM", "B.TXT"}},
      {false, false, {"A.COM"}},
      {false, true, {"A.COM", "B.TXT", "C.ZIP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "archives " << c.openArchives << ", all files " << c.allScan);
    scanner.settings.openArchives = c.openArchives;
    scanner.settings.allScan = c.allScan;
    LookAhead ahead(scanner, *pool, stack, 64);
    const std::vector<Taken> taken = Walk(ahead, Open("C:\\T"), "C:\\T");
    EXPECT_EQ(Names(taken), PlainListing("C:\\T"));
    std::set<std::string> inJobs;
    for (const Taken& t : taken)
      if (t.job) inJobs.insert(t.name);
    EXPECT_EQ(inJobs, c.inJobs);
    stack.ClearDirectoryStack();
  }
}

// After an entry that may have changed what later verdicts are made from,
// every file still ahead is read again, in new jobs, with its own verdict.
TEST_F(LookAheadTest, FilesAheadOfAnUnsettlingEntryGoInNewJobs) {
  WritePrograms(12);
  LookAhead ahead(scanner, *pool, stack, 64);
  const std::vector<Taken> taken = Walk(ahead, Open("C:\\T"), "C:\\T", 1, "P01.COM");
  ASSERT_EQ(taken.size(), 12u);
  EXPECT_EQ(JobSizes(taken), (std::vector<size_t>{2, 8, 2}));
  EXPECT_NE(taken[2].job, taken[1].job);
  for (const Taken& t : taken) {
    ASSERT_TRUE(t.job) << t.name;
    EXPECT_EQ(t.verdict, VerdictOfProgram(t.name)) << t.name;
  }
}

// The directory the walk enters next is listed (and its files queued) once
// the one before has listed everything and no directory is left to walk in
// it; not when a quarantine copy or a pause could still change it, not when
// it lies too deep, and a listing of a directory the walk does not enter is
// dropped: the walk then lists that one itself.
TEST_F(LookAheadTest, TheNextDirectoryIsListedEarlyOnlyWhenNothingCanChangeIt) {
  dir.Write("T/A.COM", test::kHelloProgram);
  dir.Write("T/SUB1/X.COM", test::kHelloProgram);
  dir.Write("T/SUB2/Y.COM", test::kEicarFile);
  dir.Write("T/SUB2/Z.COM", test::kHelloProgram);
  struct Case {
    const char* name;
    bool quarantine = false;
    bool pauseWithKeyboard = false;
    int depth = 1;
    const char* entered =
        "SUB2";  // the walk enters SUB2, the last one pushed, unless told otherwise
    bool early = true;
  } cases[] = {
      {"nothing can change it"},
      {"quarantine copies", true, false, 1, "SUB2", false},
      {"a pause with a keyboard", false, true, 1, "SUB2", false},
      {"too deep", false, false, kMaxDepth + 1, "SUB2", false},
      {"the walk goes elsewhere", false, false, 1, "SUB1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scanner.settings.quarantineOn = c.quarantine;
    scanner.settings.pause = c.pauseWithKeyboard;
    pc.keyboard->interactive = c.pauseWithKeyboard;
    LookAhead ahead(scanner, *pool, stack, 64);
    auto parent = Open("C:\\T");
    EXPECT_EQ(Names(Walk(ahead, parent, "C:\\T", c.depth)),
              (std::vector<std::string>{"A.COM", "SUB1", "SUB2"}));
    // The walk takes the next directory off the stack, then asks for its listing.
    PendingDirectory popped;
    ASSERT_TRUE(stack.PopDirectory(popped));
    const std::string entered = std::string("C:\\T\\") + c.entered;
    std::shared_ptr<pc::DosDir> next = ahead.TakeEarly(parent.get(), entered);
    EXPECT_EQ(next != nullptr, c.early);
    if (!next) next = Open(entered);
    const std::vector<Taken> taken = Walk(ahead, next, entered);
    EXPECT_EQ(Names(taken), PlainListing(entered));
    for (const Taken& t : taken) {
      ASSERT_TRUE(t.job) << t.name;
      EXPECT_EQ(t.verdict, t.name == "Y.COM" ? ScanVerdict::Infected : ScanVerdict::Clean)
          << t.name;
    }
    stack.ClearDirectoryStack();
  }
}

}  // namespace
}  // namespace qmx::scan
