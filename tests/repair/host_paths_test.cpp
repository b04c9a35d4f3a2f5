// File names typed as host paths, and pauses that a key ends without the
// key being lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "action_checks.h"
#include "action_rig.h"
#include "layout/sector.h"
#include "repair/window.h"

namespace qmx::repair {
namespace {

using test::ActionRig;
using test::kLeave;
namespace fs = std::filesystem;

// The program with a start directory and a home of its own, below its
// temporary directory, so that no test writes where it runs.
struct HostRig {
  HostRig() {
    start = p.dir.MakeDir("start/inner");
    home = p.dir.MakeDir("home");
    p.program->hostStartDirectory = start.string();
    p.program->hostHome = home.string();
  }
  // What the last pause shows in window row `row`, trailing blanks cut.
  std::string Result(int row) const {
    if (p.rig->Pauses().empty()) return "(no pause)";
    std::string text = p.rig->Pauses().back().Text(6, row, 69);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  ActionRig p;
  fs::path start, home;
};

TEST(HostPathFilesTest, BackupToATypedHostPath) {
  struct Case {
    const char* name;
    std::string typed;      // after the rig's directory is known: see below
    std::string where;      // relative to the rig's directory
    const char* extraKeys;  // the overwrite answer, the error window's key
    const char* result;
    bool written;
  } cases[] = {
      {"absolute", "@/abs/MiXed.bin", "abs/MiXed.bin", "", " Operation completed successfully.",
       true},
      {"relative", "../up.bin", "start/up.bin", "", " Operation completed successfully.", true},
      {"home", "~/mbr.bin", "home/mbr.bin", "", " Operation completed successfully.", true},
      {"existing, N", "@/old.bin", "old.bin", "n", " Not written.", false},
      {"existing, Y", "@/old.bin", "old.bin", "y", " Operation completed successfully.", true},
      {"link to a file", "@/link.bin", "victim.bin", "x", " Not written.", false},
      {"dangling link", "@/dangling.bin", "nowhere.bin", "x", " Not written.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig h;
    const fs::path root = h.p.dir.path();
    (void)h.p.dir.MakeDir("abs");
    h.p.dir.Write("old.bin", "older");
    h.p.dir.Write("victim.bin", "victim");
    fs::create_symlink(root / "victim.bin", root / "link.bin");
    fs::create_symlink(root / "nowhere.bin", root / "dangling.bin");
    std::string typed = c.typed;
    if (typed[0] == '@') typed = root.string() + typed.substr(1);
    h.p.Type("PBx").Type(typed + "\r").Type(c.extraKeys).Type(kLeave);
    ASSERT_EQ(h.p.Main(), 0);
    const std::string mbr = h.p.ImageBytes().substr(0, layout::kSectorSize);
    const fs::path where = fs::weakly_canonical(root / c.where);
    EXPECT_EQ(h.Result(14), c.result);
    if (c.written) {
      EXPECT_EQ(test::ReadHostFile(where), mbr);
      EXPECT_EQ(h.Result(15), " Written to " + where.string());
    } else {
      EXPECT_NE(fs::exists(where) ? test::ReadHostFile(where) : "", mbr);
    }
    // Nothing went through a link: its target is as it was, or still absent.
    EXPECT_EQ(test::ReadHostFile(root / "victim.bin"), "victim");
    EXPECT_FALSE(fs::exists(root / "nowhere.bin"));
    EXPECT_TRUE(fs::is_symlink(root / "link.bin"));
  }
}

// A key pressed during the result pause ends it and is the next key the
// menu reads: ESC there leaves the partition menu, so one ESC less is typed.
TEST(HostPathFilesTest, AKeyEndsTheResultPauseAndReachesTheMenu) {
  HostRig h;
  int pressed = 0;
  h.p.rig->clock->onDelay = [&] {
    if (pressed++ == 0) h.p.rig->keyboard->typeAhead.push_back(pc::key::Escape);
  };
  h.p.Type("PBx~/mbr.bin\r").Type(kLeave.substr(1));
  ASSERT_EQ(h.p.Main(), 0);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(h.p.rig->clock->Waited(), 0);  // the pause ended as the key came
  EXPECT_EQ(test::ReadHostFile(h.home / "mbr.bin"),
            h.p.ImageBytes().substr(0, layout::kSectorSize));
}

// The same for the timed message box: the key ends its 3 s and is read next,
// with no wait for a key of its own.
TEST(HostPathFilesTest, AKeyEndsTheTimedMessageBoxAndIsReadNext) {
  ActionRig p;
  p.rig->clock->onDelay = [&] { p.rig->keyboard->typeAhead.push_back(0x1071); };  // 'q'
  int key = 0;
  ASSERT_TRUE(p.Do([&] {
    ShowMessageBox(p.R().tui, "Cannot read MBR.", 0);
    FlushKeyboard(p.R().tui);  // as every read does before it reads
    key = GetCh(p.R().tui);
  }));
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(p.rig->clock->Waited(), 0);
  EXPECT_TRUE(p.rig->keyboard->shots.empty());
  EXPECT_EQ(p.ExtraWindows(), 0);
}

}  // namespace
}  // namespace qmx::repair
