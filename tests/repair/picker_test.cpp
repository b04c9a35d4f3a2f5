// Choosing files: the drive prompt, the directory browser over mounted DOS
// drives (list forms, order, window size, titles, keys, help, hostile host
// names, big directories, drives that are not ready), the name prompt, and
// the 512-byte sector files with the overwrite question.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "action_rig.h"
#include "layout/sector.h"
#include "repair/picker.h"
#include "repair/sectorfile.h"

namespace qmx::repair {
namespace {

using test::ActionRig;
using test::ProgramOptions;
using test::ScreenShot;
namespace key = pc::key;
namespace fs = std::filesystem;

constexpr uint8_t kItem = 0x71;  // blue on light grey
// kBar = 0x71 ^ 0x77 = 0x06, the same XOR the menus use for their bar.
constexpr uint8_t kBar = kItem ^ 0x77;

// The list window's lines as they stand: interior columns 54-74 of rows 6 on.
std::vector<std::string> ListLines(const ScreenShot& s, int count) {
  // Each list line is 21 cells wide, columns 54 to 74.
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back(s.Text(54, 6 + i, 21));
  return lines;
}

// Fits text to 21 cells: shorter text gets trailing blanks, and longer text would be cut.
std::string Padded(std::string text) {
  text.resize(21, ' ');
  return text;
}

// The row (0 on) of the list that carries the bar, -1 for none.
int BarRow(const ScreenShot& s, int rows) {
  // The bar is found from the attribute of each line's first cell only.
  for (int i = 0; i < rows; ++i)
    if (s.At(54, 6 + i).attribute == kBar) return i;
  return -1;
}

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds two files at the root, a file of exactly one sector in DOS and an empty src, then
    // mounts them as fixed drive D.
    root = p.dir.MakeDir("d");
    p.dir.Write("d/COMMAND.COM", std::string(12, 'c'));
    p.dir.Write("d/readme.TXT", "abc");
    p.dir.Write("d/DOS/SYS.COM", std::string(layout::kSectorSize, 's'));
    p.dir.MakeDir("d/src");
    ASSERT_EQ(dos().Mount({'D', root.string(), pc::DriveKind::Fixed, -1}), 0);
    // Recorded before any pick, so ExpectPutBack can compare against it.
    startDrive = dos().CurrentDrive();
    startDirectory = dos().CurrentDirectory(startDrive);
  }
  pc::DosFs& dos() { return p.rig->machine->dos(); }
  // Returns false when the picker does, and also when p.Do fails, which the EXPECT records.
  bool Pick(std::string& out) {
    bool result = false;
    EXPECT_TRUE(p.Do([&] { result = AskFileInDirectory(p.R(), out); }));
    return result;
  }
  // After any pick, the current drive and its directory are as before, D's own directory is the
  // root, and no window stays open.
  void ExpectPutBack() {
    EXPECT_EQ(dos().CurrentDrive(), startDrive);
    EXPECT_EQ(dos().CurrentDirectory(startDrive), startDirectory);
    // Drive 3 is D here, as the test of the current drive shows.
    EXPECT_EQ(dos().CurrentDirectory(3), "\\");
    EXPECT_EQ(p.ExtraWindows(), 0);
  }

  ActionRig p;
  fs::path root;
  int startDrive = -1;
  std::string startDirectory;
};

TEST_F(PickerTest, WalkDownAndUpAndChooseAFile) {
  // Keys: "d" and Enter at the drive prompt, S jumps, Enter goes into src, Enter on ".." comes
  // back, two Downs reach COMMAND.COM, and Enter chooses it.
  p.Type("d\r").Type("S").Type("\r").Type("\r").Press(key::Down).Press(key::Down).Type("\r");
  std::string out;
  ASSERT_TRUE(Pick(out));
  EXPECT_EQ(out, "D:\\COMMAND.COM");
  ExpectPutBack();

  // The drive prompt: an untitled-looking red frame with its title, one line.
  const ScreenShot& prompt = p.Shot(0);
  // Row 16 holds the prompt's title. On failure Dump prints the screen.
  EXPECT_NE(prompt.Row(16).find("[ DRIVE ]"), std::string::npos) << prompt.Dump();
  EXPECT_EQ(prompt.Text(26, 17, 27), " Drive where file is -->   ");
  EXPECT_EQ(prompt.At(26, 17).attribute, 0x70);
  // The frame's corner at (25, 16) has attribute 0x4F.
  EXPECT_EQ(prompt.At(25, 16), (pc::Cell{0xDA, 0x4F}));

  // The root: four entries, directories first (DOS before src in code order),
  // names as the host spells them, sizes left-aligned; no parent.
  const ScreenShot& top = p.Shot(2);  // waits 0 and 1: the drive letter and Enter
  // Directory lines are 20 characters long, so Padded adds one blank; file lines fill all 21
  // cells.
  EXPECT_EQ(ListLines(top, 4), (std::vector<std::string>{
                                   Padded("DOS            <DIR>"), Padded("src            <DIR>"),
                                   "COMMAND.COM    12    ", "readme.TXT     3     "}));
  EXPECT_EQ(top.Text(61, 5, 8), "[ Root ]");
  // The frame corner stands at column 52, two left of the list text, with attribute 0x0F.
  EXPECT_EQ(top.At(52, 5), (pc::Cell{0xC9, 0x0F}));
  // Four entries: the window shrinks to rows 5-10 (frame 5-10, shadow row 11).
  EXPECT_EQ(top.At(52, 10), (pc::Cell{0xC8, 0x0F}));
  // Column 53, between the frame and the text, has 0x70.
  EXPECT_EQ(top.At(53, 6).attribute, 0x70);
  EXPECT_EQ(BarRow(top, 4), 0);
  // S jumps to src, whose host name is in small letters.
  EXPECT_EQ(BarRow(p.Shot(3), 4), 1);

  // Below the root: the parent first, the title names the directory.
  const ScreenShot& src = p.Shot(4);
  EXPECT_EQ(src.Text(54, 6, 21), Padded("..   (parent)  <DIR>"));
  EXPECT_NE(src.Row(5).find("[ ..\\src ]"), std::string::npos) << src.Dump();
  // With one entry the frame spans rows 5 to 7.
  EXPECT_EQ(src.At(52, 7), (pc::Cell{0xC8, 0x0F}));  // one entry: three lines high
  // Back at the root, the bar starts on the first entry again.
  EXPECT_EQ(ListLines(p.Shot(5), 1)[0], Padded("DOS            <DIR>"));
  EXPECT_EQ(BarRow(p.Shot(5), 4), 0);
}

TEST_F(PickerTest, AFileInASubdirectoryComesBackWithItsFullPath) {
  // An upper-case "D" works too. Enter on the first entry goes into DOS, Down passes "..", and
  // Enter picks SYS.COM.
  p.Type("D\r\r").Press(key::Down).Type("\r");
  std::string out;
  ASSERT_TRUE(Pick(out));
  EXPECT_EQ(out, "D:\\DOS\\SYS.COM");
  // Wait 3 is the DOS listing, with ".." on row 6 and SYS.COM on row 7.
  EXPECT_EQ(p.Shot(3).Text(54, 7, 21), "SYS.COM        512   ");
  ExpectPutBack();
  std::array<uint8_t, layout::kSectorSize> buffer{};
  // The returned path opens through ReadSectorFile, and the file's last byte is 's'.
  ASSERT_TRUE(p.Do([&] { EXPECT_EQ(ReadSectorFile(p.R(), out, buffer), 0); }));
  EXPECT_EQ(buffer[511], 's');
}

// Every way out without a choice returns false, empties out and leaves the drive and directory as
// they were.
TEST_F(PickerTest, WaysOutGiveMinusOneAndPutEverythingBack) {
  struct Case {
    const char* name;
    std::function<void(ActionRig&)> keys;
    // An empty message means no message box is expected.
    std::string message;  // the message box, if any
  } cases[] = {
      {"ESC at the drive prompt", [](ActionRig& r) { r.Press(key::Escape); }, ""},
      {"an arrow at the drive prompt", [](ActionRig& r) { r.Press(key::Up); }, ""},
      {"a drive without a letter", [](ActionRig& r) { r.Type("\r"); },
       "You have entered an invalid drive letter."},
      {"a drive that is not mounted", [](ActionRig& r) { r.Type("q\r"); },
       "You have entered an invalid drive letter."},
      {"a digit", [](ActionRig& r) { r.Type("1:\r"); },
       "You have entered an invalid drive letter."},
      {"ESC in the list", [](ActionRig& r) { r.Type("d\r").Press(key::Escape); }, ""},
      {"ESC in a subdirectory", [](ActionRig& r) { r.Type("d\r\r").Press(key::Escape); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share the fixture's rig. Clearing the shots makes each case's waits start from 0.
    ActionRig& r = p;
    r.rig->view.shots.clear();
    c.keys(r);
    // A preset value that must come back empty.
    std::string out = "unchanged";
    EXPECT_FALSE(Pick(out));
    EXPECT_EQ(out, "");
    ExpectPutBack();
    if (!c.message.empty()) {
      // The message is looked for in row 18 of the last pause.
      ASSERT_FALSE(r.rig->Pauses().empty());
      EXPECT_NE(r.rig->Pauses().back().Row(18).find(c.message), std::string::npos)
          << r.rig->Pauses().back().Dump();
    }
  }
}

TEST_F(PickerTest, TheCurrentDriveMayBeChosenAndStaysCurrent) {
  // D is made current with \DOS as its directory before the pick.
  ASSERT_EQ(dos().SetCurrentDrive(3), 0);
  ASSERT_EQ(dos().ChangeDirectory("D:\\DOS"), 0);
  startDrive = 3;
  startDirectory = "\\DOS";
  // The listing starts in D:'s current directory; ".." leads to the root.
  p.Type("d\r\r").Press(key::Down).Press(key::Down).Type("\r");
  std::string out;
  ASSERT_TRUE(Pick(out));
  EXPECT_EQ(out, "D:\\COMMAND.COM");
  // Wait 2 is the DOS listing, with SYS.COM on the row after "..".
  EXPECT_EQ(p.Shot(2).Text(54, 7, 21), "SYS.COM        512   ");
  // Picking on the current drive leaves it current, with its directory still \DOS.
  EXPECT_EQ(dos().CurrentDrive(), 3);
  EXPECT_EQ(dos().CurrentDirectory(3), "\\DOS");
  EXPECT_EQ(p.ExtraWindows(), 0);
}

TEST_F(PickerTest, F1ShowsTheHelpOfTheFileList) {
  // Waits: 0 and 1 the drive prompt, 2 the list, 3 after Down, 4 the help, 5 the list again after
  // "x". ESC then gives up.
  p.Type("d\r").Press(key::Down).Press(key::F1).Type("x").Press(key::Escape);
  std::string out;
  EXPECT_FALSE(Pick(out));
  const ScreenShot& help = p.Shot(4);
  // The list's F1 shows the record titled "[ HELP WRITE FILE TO SECTOR ]", the same title the help
  // test expects for the utilities menu's write-file-to-sector item.
  EXPECT_NE(help.Dump().find("[ HELP WRITE FILE TO SECTOR ]"), std::string::npos) << help.Dump();
  EXPECT_NE(help.Dump().find("This option lets you write the contents of a file to a sector."),
            std::string::npos);
  EXPECT_EQ(BarRow(p.Shot(5), 4), 1);  // back in the list on the same entry
  ExpectPutBack();
}

// The list window (rows 5 on) shrinks to its entries when they are fewer
// than its 16 rows; with more it keeps its height and scrolls.
TEST(PickerWindowTest, HeightFollowsTheNumberOfEntries) {
  struct Case {
    int entries;
    // The frame starts on row 5 and the entries on row 6. The bottom frame row is 6 + entries,
    // capped at 22 from 16 entries on.
    int bottomFrameRow;
  } cases[] = {{1, 7}, {3, 9}, {15, 21}, {16, 22}, {40, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    ActionRig p;
    // The names F100, F101 and so on sort in numeric order.
    for (int i = 0; i < c.entries; ++i)
      p.dir.Write("w/F" + std::to_string(100 + i), "x");
    ASSERT_EQ(
        p.rig->machine->dos().Mount({'W', (p.dir.path() / "w").string(), pc::DriveKind::Fixed, -1}),
        0);
    // Only the first listing is needed, and ESC abandons it.
    p.Type("w\r").Press(key::Escape);
    std::string out;
    bool result = true;
    ASSERT_TRUE(p.Do([&] { result = AskFileInDirectory(p.R(), out); }));
    EXPECT_FALSE(result);
    const ScreenShot& s = p.Shot(2);
    EXPECT_EQ(s.At(52, 5).character, 0xC9);
    EXPECT_EQ(s.At(52, c.bottomFrameRow).character, 0xC8) << s.Dump();
    // The row below the frame is shadow at column 54.
    EXPECT_EQ(s.At(54, c.bottomFrameRow + 1).attribute & 0x0F, 0);  // the shadow below it
    // The last visible row holds entry min(entries, 16) - 1; with 40 entries, row 21 shows F115.
    EXPECT_EQ(s.Text(54, c.bottomFrameRow - 1, 4),
              "F" + std::to_string(100 + std::min(c.entries, 16) - 1));
  }
}

TEST(PickerLineTest, FormsOfTheListLines) {
  struct Case {
    std::string name;
    uint32_t size;
    bool directory;
    std::string line;
    // Without keepCase, a name shows with a capital first letter and the rest in small letters, as
    // the first case shows.
    bool keepCase = false;  // a host directory's name
  } cases[] = {
      {"COMMAND.COM", 54645, false, "Command.com    54645   "},
      {"COMMAND.COM", 54645, false, "COMMAND.COM    54645   ", true},
      {"hd.img", 67108864, false, "hd.img         65536K  ", true},
      {"Hd.Img", 999999, false, "Hd.Img         999999  ", true},
      {"..", 0, true, "..   (parent)  <DIR>"},
      {"DOS", 0, true, "DOS            <DIR>"},
      {"lower", 0, true, "lower          <DIR>"},
      {"Mixed.Case.tar.gz", 7, false, "Mixed.case.tar.gz  7       "},
      {"big.img", 0xFFFFFFFFu, false, "Big.img        4096M   "},
      {"esc\x1b[2Jx", 1, false, "Esc<1B>[2jx    1       "},
      {"nl\nname", 0, true, "nl<0A>name     <DIR>"},
      {"caf\xc3\xa9", 2, false, "Caf\x82           2       "},
      {"\xe2\x82\xac", 3, false, "?              3       "},
      {"raw\xff", 4, false, "Raw<FF>        4       "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PickerLine(c.name, c.size, c.directory, c.keepCase), c.line) << c.name;
}

// Sizes fill their columns in full, else in K, M or G rounded up; never cut.
TEST(PickerLineTest, SizesFitTheirColumns) {
  struct Case {
    uint32_t size;
    size_t columns;
    std::string text;
  } cases[] = {
      {0, 6, "0"},
      {999999, 6, "999999"},
      {1000000, 6, "977K"},
      {67108864, 6, "65536K"},
      {67108865, 6, "65537K"},
      {1048576000, 6, "1000M"},
      {4294967295u, 6, "4096M"},
      {4294967295u, 3, "4G"},
      {67108864, 4, "64M"},
  };
  // 1000000 / 1024 = 976.6, shown as 977K. 4294967295 would need 4194304K, seven characters, so it
  // shows as 4096M, and in three columns as 4G.
  for (const Case& c : cases) {
    EXPECT_EQ(SizeText(c.size, c.columns), c.text) << c.size << " in " << c.columns;
    // The text is never longer than its columns.
    EXPECT_LE(SizeText(c.size, c.columns).size(), c.columns) << c.size;
  }
}

// Host names DOS could not have: each choice opens the file it names, even
// when two names differ only in case or their lines look alike.
TEST(PickerHostNamesTest, EveryChoiceOpensTheFileItNames) {
  ActionRig p;
  const fs::path root = p.dir.MakeDir("h");
  const std::vector<std::string> names = {"Same.bin",
                                          "SAME.BIN",
                                          "a very long file name one.bin",
                                          "a very long file name two.bin",
                                          "esc\x1b[31m.bin",
                                          "caf\xc3\xa9.bin",
                                          "x:y.bin",
                                          "star*.bin",
                                          "spaced name"};
  // File i is filled with 'A' + i, so the first byte read tells which file a choice opened.
  for (size_t i = 0; i < names.size(); ++i)
    p.dir.Write("h/" + names[i], std::string(layout::kSectorSize, static_cast<char>('A' + i)));
  pc::DosFs& dos = p.rig->machine->dos();
  ASSERT_EQ(dos.Mount({'H', root.string(), pc::DriveKind::Fixed, -1}), 0);
  // Listed in code order of the lines: S... before a..., the others after.
  std::vector<std::string> lines;
  // The expected list order uses the first 15 characters of each line.
  for (const std::string& n : names)
    lines.push_back(PickerLine(n, layout::kSectorSize, false, true).substr(0, 15));
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Names whose first 15 characters match, such as the two long names, are ordered by full name.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return lines[a] < lines[b] || (lines[a] == lines[b] && names[a] < names[b]);
  });
  for (size_t row = 0; row < order.size(); ++row) {
    SCOPED_TRACE(row);
    // Each row is picked anew: the drive prompt, Down row times, then Enter.
    p.Type("h\r");
    for (size_t k = 0; k < row; ++k)
      p.Press(key::Down);
    p.Type("\r");
    std::string out;
    bool result = false;
    ASSERT_TRUE(p.Do([&] { result = AskFileInDirectory(p.R(), out); }));
    ASSERT_TRUE(result);
    std::array<uint8_t, layout::kSectorSize> buffer{};
    ASSERT_TRUE(p.Do([&] { ASSERT_EQ(ReadSectorFile(p.R(), out, buffer), 0); }));
    const size_t expected = order[row];
    // The path carries the host name as spelled, not the line shown.
    EXPECT_EQ(out, "H:\\" + names[expected]);
    EXPECT_EQ(buffer[0], 'A' + expected) << out;
  }
  // No control character reaches the screen: the escape shows as <1B>.
  const std::string screen = p.Last().Dump();
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  EXPECT_NE(screen.find("esc<1B>[31m.bin"), std::string::npos) << screen;
}

// Thousands of entries: the list is built at once and scrolls a page or a
// line a key; letters jump through it.
TEST(PickerBigDirectoryTest, ThousandsOfEntriesScrollAtOnce) {
  ActionRig p;
  const fs::path root = p.dir.MakeDir("big");
  constexpr int kFiles = 4000;
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.BIN", i);
    // Each host file is written directly, one byte long.
    std::ofstream(root / name).put('x');
  }
  p.dir.Write("big/ZZ.TXT", "z");
  ASSERT_EQ(p.rig->machine->dos().Mount({'B', root.string(), pc::DriveKind::Fixed, -1}), 0);
  p.Type("b\r");
  // The keys are 100 PageDowns, End, F, Up and ESC; with the drive prompt's two keys that makes
  // 106.
  for (int i = 0; i < 100; ++i)
    p.Press(key::PageDown);
  p.Press(key::End).Type("F").Press(key::Up).Press(key::Escape);
  std::string out;
  const auto start = std::chrono::steady_clock::now();
  bool result = true;
  ASSERT_TRUE(p.Do([&] { result = AskFileInDirectory(p.R(), out); }));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(result);
  // 106 keys over 4001 entries; generous for the sanitizer build.
  EXPECT_LT(seconds, 20.0);
  const size_t afterList = 2;  // waits 0 and 1 are the drive prompt
  // A page is 16 rows, rows 6 to 21.
  EXPECT_EQ(p.Shot(afterList).Text(54, 6, 21), "F00000.BIN     1     ");
  EXPECT_EQ(p.Shot(afterList).Text(54, 21, 21), "F00015.BIN     1     ");
  // One PageDown moves the whole page, so row 6 shows F00016.
  EXPECT_EQ(p.Shot(afterList + 1).Text(54, 6, 21), "F00016.BIN     1     ");  // one page on
  // Wait 2 + 101 follows End. ZZ.TXT, the last of 4001 entries, sits on the bottom row with the
  // bar.
  const ScreenShot& end = p.Shot(afterList + 101);
  EXPECT_EQ(end.Text(54, 21, 21), "ZZ.TXT         1     ");
  EXPECT_EQ(BarRow(end, 16), 15);
  // After "F" the bar is back on F00000 at the top of the page.
  const ScreenShot& jumped = p.Shot(afterList + 102);
  EXPECT_EQ(jumped.Text(54, 6, 21), "F00000.BIN     1     ");
  EXPECT_EQ(BarRow(jumped, 16), 0);
  EXPECT_EQ(p.ExtraWindows(), 0);
}

TEST(PickerCriticalErrorTest, ADriveThatIsNotReadyAsksAndGivesUpOnEsc) {
  struct Case {
    const char* fault;
    std::vector<uint16_t> keys;  // at the pop-up
    // chosen tells whether the pick must end with DISK.BIN. The "*1" form is the case where a key
    // at the pop-up retries successfully.
    bool chosen;
  } cases[] = {
      {"A=not-ready", {key::Escape}, false},
      {"A=not-ready*1", {0x1C0D}, true},  // any key retries; the door is closed now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ProgramOptions options;
    std::string error;
    // The fault is parsed into a new entry of driveFaults before the rig is built from the
    // options.
    ASSERT_TRUE(pc::ParseDriveFault(c.fault, options.settings.driveFaults.emplace_back(), error))
        << error;
    ActionRig p(std::move(options));
    p.dir.Write("a/DISK.BIN", std::string(layout::kSectorSize, 'd'));
    ASSERT_EQ(p.rig->machine->dos().Mount(
                  {'A', (p.dir.path() / "a").string(), pc::DriveKind::Removable, -1}),
              0);
    // Waits 0 and 1 are at the drive prompt, and wait 2 is the pop-up.
    p.Type("a\r");
    for (uint16_t k : c.keys)
      p.Press(k);
    // After the retry, Enter chooses DISK.BIN, the only entry.
    if (c.chosen) p.Type("\r");
    std::string out;
    // Preset to the opposite of the expected result, so an unchanged value fails.
    bool chosen = !c.chosen;
    ASSERT_TRUE(p.Do([&] { chosen = AskFileInDirectory(p.R(), out); }));
    EXPECT_EQ(chosen, c.chosen);
    const ScreenShot& popUp = p.Shot(2);
    // The top line is 53 cells: a corner, 16 lines, the 18-character title, 17 lines and a corner.
    EXPECT_EQ(popUp.Text(13, 12, 53), "\xC9" + std::string(16, '\xCD') + "[ CRITICAL ERROR ]" +
                                          std::string(17, '\xCD') + "\xBB");
    EXPECT_EQ(popUp.Text(14, 13, 33), " Error when accessing drive A:   ");
    EXPECT_EQ(popUp.Text(14, 14, 41), " Close drive door and press a key or ESC.");
    EXPECT_EQ(out, c.chosen ? "A:\\DISK.BIN" : "");
    EXPECT_EQ(p.ExtraWindows(), 0);
    // The pop-up gave back what it covered.
    EXPECT_EQ(p.rig->Now().At(30, 13), (pc::Cell{0xB1, 0x83}));
  }
}

TEST(AskFileNameTest, TheNameIsUpperCasedAndEscAbandons) {
  struct Case {
    // A backspace ("\b") deletes the character before it, so "x.b\bin" gives "X.IN". ESC and F1
    // both give up with an empty name.
    std::function<void(ActionRig&)> keys;
    bool given;
    std::string name;
  } cases[] = {
      {[](ActionRig& r) { r.Type("copy.bin\r"); }, true, "COPY.BIN"},
      {[](ActionRig& r) { r.Type("c:\\sub\\x.b\bin\r"); }, true, "C:\\SUB\\X.IN"},
      {[](ActionRig& r) { r.Type("abc").Press(key::Escape); }, false, ""},
      {[](ActionRig& r) { r.Type("abc").Press(key::F1); }, false, ""},
      {[](ActionRig& r) { r.Type(std::string(99, 'n')); }, true, std::string(99, 'N')},
  };
  for (const Case& c : cases) {
    ActionRig p;
    c.keys(p);
    // A preset value that must be replaced, even by an empty name.
    std::string name = "unchanged";
    bool given = !c.given;
    ASSERT_TRUE(p.Do([&] { given = AskFileName(p.R(), name); }));
    EXPECT_EQ(given, c.given);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(p.ExtraWindows(), 0);
    // Wait 0 shows the prompt: the title on row 11, the text on row 12 from column 4, and the
    // corner (3, 11) with 0x3F.
    const ScreenShot& s = p.Shot(0);
    EXPECT_NE(s.Row(11).find("[ FILE ]"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.Text(4, 12, 15), " File name --> ");
    EXPECT_EQ(s.At(4, 12).attribute, 0x0E);
    EXPECT_EQ(s.At(3, 11), (pc::Cell{0xDA, 0x3F}));
  }
}

// ---- Sector files -------------------------------------------------------------

std::array<uint8_t, layout::kSectorSize> Pattern(uint8_t seed) {
  // Byte i is seed + 7i, modulo 256; seed 1 gives 1, 8, 15 and so on.
  std::array<uint8_t, layout::kSectorSize> b{};
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

std::string AsString(const std::array<uint8_t, layout::kSectorSize>& b) {
  return std::string(b.begin(), b.end());
}

// Files of the directory apart from `keep`: a temporary file left behind shows up here.
std::vector<std::string> OtherFiles(const fs::path& dir, const std::string& keep) {
  // Lists every name but keep; with an empty keep, it lists all names.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != keep) names.push_back(e.path().filename().string());
  return names;
}

class SectorFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = p.dir.MakeDir("s");
    ASSERT_EQ(p.rig->machine->dos().Mount({'S', root.string(), pc::DriveKind::Fixed, -1}), 0);
  }
  // 99 is not a result the write returns, so a failed p.Do shows up as a mismatch.
  int Write(std::string_view name, const std::array<uint8_t, layout::kSectorSize>& b, int replace) {
    int result = 99;
    EXPECT_TRUE(p.Do([&] { result = WriteSectorFile(p.R(), name, b, replace); }));
    return result;
  }
  int Read(std::string_view name, std::array<uint8_t, layout::kSectorSize>& b) {
    int result = 99;
    EXPECT_TRUE(p.Do([&] { result = ReadSectorFile(p.R(), name, b); }));
    return result;
  }
  // The "[ ERROR ]" pop-up's text line at the last key wait.
  std::string ErrorLine() { return p.Last().Text(14, 13, 52); }

  ActionRig p;
  fs::path root;
};

TEST_F(SectorFileTest, ANewFileHoldsExactlyTheSector) {
  ASSERT_EQ(Write("S:\\NEW.BIN", Pattern(1), 0), 0);
  EXPECT_EQ(test::ReadHostFile(root / "NEW.BIN"), AsString(Pattern(1)));
  // No temporary file stays beside the new one.
  EXPECT_TRUE(OtherFiles(root, "NEW.BIN").empty());
  // A new file is written without any question.
  EXPECT_EQ(p.Waits(), 0u);  // nothing asked
  std::array<uint8_t, layout::kSectorSize> back{};
  // Reading with a lower-case name finds the same file.
  ASSERT_EQ(Read("s:\\new.bin", back), 0);
  EXPECT_EQ(back, Pattern(1));
}

TEST_F(SectorFileTest, AnExistingFileIsReplacedOnlyAfterY) {
  // "n" refuses with -1; "x\by" erases the x and answers Y; replace 1 writes without asking.
  struct Case {
    const char* answer;
    int replace;
    int result;
    bool replaced;
    bool asked;
  } cases[] = {{"n", 0, -1, false, true}, {"x\by", 0, 0, true, true}, {"", 1, 0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The old content is longer than a sector, so a replaced file equal to the pattern shows it
    // was cut to 512 bytes.
    const std::string old = "an older file, longer than a sector: " + std::string(600, 'o');
    // The host name is in mixed case and is reached as OLD.BIN.
    p.dir.Write("s/Old.bin", old);
    // Cleared so that Waits counts this case only.
    p.rig->keyboard->shots.clear();
    p.Type(c.answer);
    ASSERT_EQ(Write("S:\\OLD.BIN", Pattern(2), c.replace), c.result);
    EXPECT_EQ(test::ReadHostFile(root / "Old.bin"), c.replaced ? AsString(Pattern(2)) : old);
    EXPECT_TRUE(OtherFiles(root, "Old.bin").empty());
    EXPECT_EQ(p.ExtraWindows(), 0);
    ASSERT_EQ(p.Waits() > 0, c.asked);
    if (c.asked) {
      const ScreenShot& s = p.Shot(0);
      EXPECT_NE(s.Row(12).find("[ OVERWRITE ]"), std::string::npos) << s.Dump();
      // The question's text is 51 cells on row 14 from column 11.
      EXPECT_EQ(s.Text(11, 14, 51), " S:\\OLD.BIN already exists. Overwrite it (Y/N)?    ");
      EXPECT_EQ(s.At(11, 14).attribute, 0x71);
      EXPECT_EQ(s.At(10, 12), (pc::Cell{0xDA, 0x4F}));
    }
  }
}

TEST_F(SectorFileTest, FailuresAreReportedAndLeaveNothingBehind) {
  // One byte short of a sector.
  p.dir.Write("s/SHORT.BIN", std::string(511, 's'));
  p.dir.MakeDir("s/ADIR");
  p.dir.Write("s/RO.BIN", "read-only");
  // The write bits are removed, so writing it fails unless the process runs as root.
  fs::permissions(root / "RO.BIN",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Two host names that differ only in case.
  p.dir.Write("s/twin.bin", "1");
  p.dir.Write("s/TWIN.BIN", "2");
  struct Case {
    const char* name;
    bool write;
    const char* answer;
    std::string text;
  };
  std::vector<Case> cases = {
      {"S:\\MISSING.BIN", false, "", " No such file or directory"},
      {"S:\\SHORT.BIN", false, "", " File is shorter than 512 bytes."},
      {"S:\\ADIR", false, "", " Permission denied"},
      {"S:\\ADIR", true, "", " Permission denied"},
      {"S:\\NODIR\\X.BIN", true, "", " No such file or directory"},
      {"S:\\Twin.Bin", true, "", " Name matches several host files that differ only in case"},
      {"Q:\\X.BIN", true, "", " No such device"},
      {"", true, "", " No such file or directory"},
  };
  // Root may write any file.
  if (::geteuid() != 0) cases.push_back({"S:\\RO.BIN", true, "y", " Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.rig->keyboard->shots.clear();
    // The overwrite answer, if any, comes first; "x" then ends the report.
    p.Type(c.answer).Type("x");  // the key that ends the report
    std::array<uint8_t, layout::kSectorSize> b{};
    // Every case fails with -1.
    EXPECT_EQ(c.write ? Write(c.name, Pattern(3), 0) : Read(c.name, b), -1);
    // The two report rows are joined and a blank is added. The expected text must be followed by a
    // blank, so a longer message that merely starts with the same words fails.
    const std::string shown = ErrorLine() + p.Last().Text(14, 14, 52) + " ";
    EXPECT_EQ(shown.substr(0, c.text.size() + 1), c.text + " ") << p.Last().Dump();
    // The top line is 53 cells: a corner, 22 lines, "[ ERROR ]", 20 lines and a corner.
    EXPECT_EQ(p.Last().Text(13, 12, 53),
              "\xC9" + std::string(22, '\xCD') + "[ ERROR ]" + std::string(20, '\xCD') + "\xBB");
    EXPECT_EQ(p.ExtraWindows(), 0);
  }
  // Neither refused write changed its file.
  EXPECT_EQ(test::ReadHostFile(root / "RO.BIN"), "read-only");
  EXPECT_EQ(test::ReadHostFile(root / "twin.bin"), "1");
  std::vector<std::string> left = OtherFiles(root, "");
  std::sort(left.begin(), left.end());
  // No case left a new file or directory behind.
  EXPECT_EQ(left,
            (std::vector<std::string>{"ADIR", "RO.BIN", "SHORT.BIN", "TWIN.BIN", "twin.bin"}));
  fs::permissions(root / "RO.BIN", fs::perms::owner_write, fs::perm_options::add);
}

// A diskette that is not ready or write-protected brings up the critical-error
// pop-up; ESC makes the file operation fail, and the report names the drive.
TEST(SectorFileCriticalErrorTest, TheFileReportNamesTheDriveAndItsError) {
  struct Case {
    const char* fault;
    bool write;
    std::vector<uint16_t> keys;  // ESC at the pop-up; Y when asked to overwrite
    // The wait of the pop-up: 0 when it comes first, and 1 after the overwrite question for the
    // existing MBR.BIN.
    size_t popUpWait;
    std::string prompt, error;
    // clang-format off
  } cases[] = {
      {"A=not-ready", false, {key::Escape}, 0, " Close drive door and press a key or ESC.",
       " Error 2: Drive not ready"},
      {"A=not-ready", true, {key::Escape}, 0, " Close drive door and press a key or ESC.",
       " Error 2: Drive not ready"},
      {"A=write-protected", true, {0x1579, key::Escape}, 1, " Remove write-protection and press a key or ESC.",
       " Error 0: Write-protected disk"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ProgramOptions options;
    std::string error;
    ASSERT_TRUE(pc::ParseDriveFault(c.fault, options.settings.driveFaults.emplace_back(), error))
        << error;
    ActionRig p(std::move(options));
    p.dir.Write("a/MBR.BIN", AsString(Pattern(4)));
    ASSERT_EQ(p.rig->machine->dos().Mount(
                  {'A', (p.dir.path() / "a").string(), pc::DriveKind::Removable, -1}),
              0);
    for (uint16_t k : c.keys)
      p.Press(k);
    // "x" ends the report that follows the pop-up.
    p.Type("x");  // the report's key
    std::array<uint8_t, layout::kSectorSize> b{};
    int result = 99;
    ASSERT_TRUE(p.Do([&] {
      result = c.write ? WriteSectorFile(p.R(), "A:\\MBR.BIN", Pattern(5), 0)
                       : ReadSectorFile(p.R(), "A:\\MBR.BIN", b);
    }));
    EXPECT_EQ(result, -1);
    // The pop-up's second text row gives the prompt that matches each fault.
    EXPECT_EQ(p.Shot(c.popUpWait).Text(14, 14, static_cast<int>(c.prompt.size())), c.prompt);
    const ScreenShot& report = p.Last();
    // The report after ESC names drive A and the error.
    EXPECT_EQ(report.Text(14, 13, 33), " Error when accessing drive A:   ");
    EXPECT_EQ(report.Text(14, 14, static_cast<int>(c.error.size())), c.error);
    // The host file keeps its old content in every case.
    EXPECT_EQ(test::ReadHostFile(p.dir.path() / "a" / "MBR.BIN"), AsString(Pattern(4)));
    // No critical error stays pending once the report is shown.
    EXPECT_EQ(p.R().errors.pendingCriticalError, PendingCritical::None);
    EXPECT_EQ(p.ExtraWindows(), 0);
  }
}

// A critical error that an earlier operation met is not blamed for a later
// failure of another kind.
TEST(SectorFileCriticalErrorTest, AnEarlierCriticalErrorIsNotReportedForALaterFailure) {
  ProgramOptions options;
  std::string error;
  ASSERT_TRUE(
      pc::ParseDriveFault("A=not-ready*1", options.settings.driveFaults.emplace_back(), error));
  ActionRig p(std::move(options));
  p.dir.Write("a/X.BIN", AsString(Pattern(6)));
  ASSERT_EQ(p.rig->machine->dos().Mount(
                {'A', (p.dir.path() / "a").string(), pc::DriveKind::Removable, -1}),
            0);
  // "r" retries at the pop-up.
  p.Type("r");  // retry at the pop-up: the read then works
  std::array<uint8_t, layout::kSectorSize> b{};
  ASSERT_TRUE(p.Do([&] { EXPECT_EQ(ReadSectorFile(p.R(), "A:\\X.BIN", b), 0); }));
  p.Type("x");
  // A second read, of a file that does not exist.
  ASSERT_TRUE(p.Do([&] { EXPECT_EQ(ReadSectorFile(p.R(), "A:\\NONE.BIN", b), -1); }));
  // The report gives the file error, not the drive error met before.
  EXPECT_EQ(p.Last().Text(14, 13, 26), " No such file or directory");
}

}  // namespace
}  // namespace qmx::repair
