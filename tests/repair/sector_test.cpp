// The sector tools: location entry and its limits, stepping with its wraps,
// the dump, the display with PgUp/PgDn, the editor (panes, nibbles, arrows
// at the edges, F3, the save question) and the sector utilities, each
// checked on the image bytes and on the screen at its waits.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "action_rig.h"
#include "common/format.h"
#include "layout/sector.h"
#include "pc/journal.h"
#include "repair/sector.h"

namespace qmx::repair {
namespace {

using test::ActionRig;
using test::ProgramOptions;
using test::ScreenShot;
namespace key = pc::key;

// Cells the dump and display draw carry this attribute, so checking it tells an untouched cell
// from an edited one drawn in kYellow; the monochrome test also expects it on the header.
constexpr uint8_t kWindow = 0x70;  // black on light grey
constexpr uint8_t kYellow = 0x7E;  // an edited cell
// Cursor shapes as ScreenShot::cursorShape reports them: the tests expect the block one while the
// editor's cursor is in the hex pane, and the normal one in the text pane, at the save question
// and after the editor returns.
constexpr uint16_t kBlockCursor = 0x0007, kNormalCursor = 0x0708;

// The test disk (2 cylinders, 16 heads, 63 sectors) with a pattern in LBA 1-4.
std::string PatternDisk() {
  // Starts from the shared test disk with a type 06h first partition entry; only LBA 1-4 are
  // rewritten, so LBA 0 keeps its own bytes, which the display test reads as its first sector.
  std::string image = test::DiskWithTypes({0x06, 0, 0, 0});
  // Byte i of LBA n becomes (i * 7 + n * 3) & FFh: for LBA 1, byte 0 is 03h and byte 1 is 0Ah.
  // Neighbouring bytes and sectors differ, so a dump shifted by a byte or showing the wrong sector
  // fails the comparisons.
  for (size_t lba = 1; lba <= 4; ++lba)
    for (size_t i = 0; i < layout::kSectorSize; ++i)
      image[lba * layout::kSectorSize + i] = static_cast<char>((i * 7 + lba * 3) & 0xFF);
  return image;
}

// Options holding the pattern image and defaults elsewhere; tests copy them and set faults,
// readOnly or journal on top.
ProgramOptions PatternOptions() {
  ProgramOptions o;
  o.image = PatternDisk();
  return o;
}

// Two upper-case hex digits, as the dump prints a byte, high nibble first: 0xA3 gives "A3".
std::string Hex2(uint8_t b) {
  static const char* digits = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 15]};
}

// The text at column, row of a screen, as long as `expected`.
std::string TextAt(const ScreenShot& s, int column, int row, const std::string& expected) {
  // Reading exactly as many cells as `expected` has makes the comparison exact without the caller
  // counting lengths; text further along the row is ignored.
  return s.Text(column, row, static_cast<int>(expected.size()));
}
// Wrapping `expected` in std::string makes a string literal compare by content, and a failure
// prints both strings.
#define EXPECT_TEXT(shot, column, row, expected) \
  EXPECT_EQ(TextAt(shot, column, row, expected), std::string(expected))

// Counts every sound since the rig was made; each test makes its own rig, so the count belongs to
// the one action run.
int Beeps(ActionRig& p) {
  return static_cast<int>(p.rig->speaker->sounds.size());
}

// The message boxes shown so far (their centred text, row 18).
std::vector<std::string> Boxes(ActionRig& p) {
  std::vector<std::string> texts;
  // Only paused screens are searched; a message box is told apart from other pauses by the cell at
  // column 2, row 15 holding D5h in attribute F0h.
  for (const ScreenShot& s : p.rig->Pauses()) {
    if (s.At(2, 15).character != 0xD5 || s.At(2, 15).attribute != 0xF0) continue;
    std::string row = s.Text(3, 18, 73);
    // Trims both ends; a row of only spaces becomes empty, since erase(0, npos) clears it and the
    // following find_last_not_of gives npos + 1, which is 0.
    row.erase(0, row.find_first_not_of(' '));
    row.erase(row.find_last_not_of(' ') + 1);
    texts.push_back(row);
  }
  return texts;
}

// The three location fields answered with their defaults, which are `l`.
void AtLocation(ActionRig& p, Location l) {
  // Works because the entry offers lastLocation as each field's default, so three Enters return
  // exactly `l` and leave lastLocation unchanged.
  p.R().lastLocation = l;
  p.Type("\r\r\r");
}

// The geometry the other tests reckon with: whole cylinders 0 and 1 make 2 × 16 × 63 = 2016
// sectors, yet the location entry still admits cylinder 2, so a read there lies past the default
// disk.
TEST(SectorGeometryTest, TheTestDiskHasTwoCylindersOfSixteenHeads) {
  ActionRig p;
  EXPECT_EQ(p.R().repairGeometry.maxHead, 15);
  EXPECT_EQ(p.R().repairGeometry.cylinders, 2);
  EXPECT_EQ(p.R().repairGeometry.sectorsPerTrack, 63);
}

// "123456789" is the standard check input of CRC-16/ARC, whose check value is BB3Dh; the empty
// span shows the register starts at 0.
TEST(Crc16Test, CheckValueOfTheArcCrc) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc16(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), 0xBB3D);
  EXPECT_EQ(Crc16({}), 0);
}

// ---- Location entry ----------------------------------------------------------

TEST(EnterLocationTest, LimitsDefaultsAndWaysOut) {
  // Keys are queued before EnterLocation runs; `location` is compared with lastLocation for every
  // result and with the output only when the result is Given.
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    LocationEntry result;
    Location location;  // what lastLocation holds afterwards
  };
  // Turns terminal text into the key words the rig feeds, so "\r" becomes the same Enter as the
  // raw 0x1C0D entries below.
  auto typed = [](std::string_view text) {
    std::vector<uint16_t> keys;
    for (uint16_t k : pc::DecodeTerminalKeys(std::string(text)))
      keys.push_back(k);
    return keys;
  };
  // Location lists head, cylinder, sector, as the "all given" case shows; start is head 1,
  // cylinder 1, sector 5, the defaults offered, and every Invalid or Abandoned case must leave it
  // in lastLocation.
  const Location start{1, 1, 5};
  // A field ends at Enter or when its width fills, so "123" and "99999" need one Enter fewer;
  // every Invalid case still answers all three fields before the result is judged.
  const std::vector<Case> cases = {
      {"defaults", typed("\r\r\r"), LocationEntry::Given, start},
      {"all given", typed("15\r2\r63\r"), LocationEntry::Given, {15, 2, 63}},
      {"the cylinder count itself", typed("\r2\r\r"), LocationEntry::Given, {1, 2, 5}},
      {"leading digits", typed("7x\r0 1\r12abc\r"), LocationEntry::Given, {7, 0, 12}},
      {"no digits is 0", typed("ab\r\r\r"), LocationEntry::Given, {0, 1, 5}},
      {"three characters end the head", typed("123\r\r"), LocationEntry::Invalid, start},
      {"head above the highest", typed("16\r\r\r"), LocationEntry::Invalid, start},
      {"negative head", typed("-1\r\r\r"), LocationEntry::Invalid, start},
      {"cylinder above the count", typed("\r3\r\r"), LocationEntry::Invalid, start},
      {"five-digit cylinder", typed("\r99999\r"), LocationEntry::Invalid, start},
      {"sector 0", typed("\r\r0\r"), LocationEntry::Invalid, start},
      {"sector above the track", typed("\r\r64\r"), LocationEntry::Invalid, start},
      {"ESC at the head", {key::Escape}, LocationEntry::Abandoned, start},
      {"ESC at the sector", {0x1C0D, 0x1C0D, key::Escape}, LocationEntry::Abandoned, start},
      {"an arrow at the cylinder", {0x1C0D, key::Up}, LocationEntry::Abandoned, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionRig p;
    p.R().lastLocation = start;
    for (uint16_t k : c.keys)
      p.Press(k);
    // Seeded with -9s so that a Given result proves the output was written; other results are not
    // checked against it.
    Location got{-9, -9, -9};
    LocationEntry result = LocationEntry::Abandoned;
    ASSERT_TRUE(p.Do([&] { result = EnterLocation(p.R(), got); }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(p.R().lastLocation, c.location);
    if (result == LocationEntry::Given) {
      EXPECT_EQ(got, c.location);
    }
    // Every way out, Given, Invalid or Abandoned, must close the location window.
    EXPECT_EQ(p.ExtraWindows(), 0);
    // The window at the first wait: the head prompt with range and default,
    // the cursor on the default.
    const ScreenShot& s = p.Shot(0);
    // Shot 0 is the screen at the first wait, before any key: the head prompt shows the range 0-15
    // from maxHead and the default 1 from start.
    EXPECT_NE(s.Row(13).find("[ LOCATION ]"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.At(12, 13), (pc::Cell{0xC9, 0xB0}));
    EXPECT_EQ(s.Text(13, 15, 30), " Head [0 - 15  ]   : 1        ");
    EXPECT_EQ(s.At(13, 15).attribute, 0x71);
    EXPECT_EQ(s.cursorColumn, 34);
    EXPECT_EQ(s.cursorRow, 15);
    // Only cases opening with an Enter reach the cylinder prompt at the second wait, whose range
    // runs up to the cylinder count 2 itself.
    if (c.keys.size() >= 2 && c.keys[0] == 0x1C0D) {
      EXPECT_TEXT(p.Shot(1), 13, 16, " Cyl  [0 - 2   ]   : 1        ");
    }
  }
}

// With lastLocation never set, the defaults are head 0, cylinder 0, sector 1; shot 2 is the sector
// prompt after two Enters, showing range 1-63 and default 1.
TEST(EnterLocationTest, TheFirstEntryOfARunIsHeadZeroCylinderZeroSectorOne) {
  ActionRig p;
  p.Type("\r\r\r");
  Location got;
  ASSERT_TRUE(p.Do([&] { EXPECT_EQ(EnterLocation(p.R(), got), LocationEntry::Given); }));
  EXPECT_EQ(got, (Location{0, 0, 1}));
  EXPECT_TEXT(p.Shot(2), 13, 17, " Sec  [1 - 63  ]   : 1    ");
}

// ---- Stepping ------------------------------------------------------------------

TEST(StepLocationTest, SectorsThenHeadsThenCylinders) {
  // previous 1 steps back and 0 forward; result 0 means moved, -1 refused with a beep and the
  // location left as it was.
  struct Case {
    Location from;
    int previous;
    int result;
    Location to;
  } cases[] = {
      {{0, 0, 1}, 1, -1, {0, 0, 1}},  // the first sector
      {{0, 0, 2}, 1, 0, {0, 0, 1}},
      {{1, 0, 1}, 1, 0, {0, 0, 63}},
      {{0, 1, 1}, 1, 0, {15, 0, 63}},
      {{0, 2, 1}, 1, 0, {15, 1, 63}},  // from the cylinder one past the last
      {{0, 0, 62}, 0, 0, {0, 0, 63}},
      {{3, 0, 63}, 0, 0, {4, 0, 1}},
      {{15, 0, 63}, 0, 0, {0, 1, 1}},
      {{15, 1, 63}, 0, 0, {0, 0, 1}},  // the last real sector wraps to the first
      {{0, 2, 63}, 0, 0, {1, 2, 1}},
      {{15, 2, 63}, 0, -1, {15, 2, 63}},  // the last sector the entry accepts
  };
  for (const Case& c : cases) {
    ActionRig p;
    // A sentinel: lastLocation must take the new location after a move and keep this value after a
    // refusal.
    const Location before{5, 0, 9};
    p.R().lastLocation = before;
    Location l = c.from;
    // Forward from head 3, sector 63 goes to head 4, sector 1; from head 15, cylinder 1, sector
    // 63, the last whole-cylinder sector, it wraps to the first, while inside cylinder 2 it
    // continues up to head 15, sector 63 and stops.
    EXPECT_EQ(StepLocation(p.R(), l, c.previous), c.result);
    EXPECT_EQ(l, c.to);
    EXPECT_EQ(p.R().lastLocation, c.result == 0 ? c.to : before);
    EXPECT_EQ(Beeps(p), c.result == 0 ? 0 : 1);
  }
}

// ---- The dump ------------------------------------------------------------------

TEST(DumpSectorTest, TwentyFiveBytesARowHexAndText) {
  ActionRig p;
  // A full-screen window whose inside starts at screen column 2, row 2, so window column c is
  // screen column c + 1, as the checks below rely on.
  TextWindow window = MakeWindow(1, 1, 80, 25, 0, 7, 15, 4, 1, false);
  ASSERT_EQ(OpenWindow(p.R().tui, window), 0);
  // What stood in the window before goes, the gaps and row ends included.
  for (int r = 1; r <= 23; ++r) {
    GotoXY(p.R().tui, 1, r);
    PutText(p.R().tui, std::string(78, 'X'));
  }
  // Byte i holds i mod 256, so offsets 256-511 repeat 00h-FFh; the uint8_t cast in the checks
  // wraps the same way.
  std::array<uint8_t, layout::kSectorSize> sector{};
  for (size_t i = 0; i < layout::kSectorSize; ++i)
    sector[i] = static_cast<uint8_t>(i);
  DumpSector(p.R().tui, sector);
  const ScreenShot s = p.rig->Now();
  // Offsets at the edges: 24/25 a row end and start, 31/32 and 126/127 the printable bounds, 255
  // the largest value, 499/500 the last full row's end and the short row's start, 511 the last
  // byte.
  for (int i : {0, 24, 25, 31, 32, 126, 127, 255, 499, 500, 511}) {
    SCOPED_TRACE(i);
    // 25 bytes a row from screen row 2: offset 511 is dump row 20 (screen row 22) at index 11, its
    // hex at column 24 and its character at 65.
    const int row = i / 25 + 2, k = i % 25;
    EXPECT_EQ(s.Text(2 + 2 * k, row, 2), Hex2(static_cast<uint8_t>(i)));
    // Only codes 32-126 print as themselves; the offsets here past 255 (499, 500, 511) wrap to
    // F3h, F4h and FFh, so a dot is right for them too.
    const char shown = i >= 32 && i <= 126 ? static_cast<char>(i) : '.';
    EXPECT_EQ(s.Text(54 + k, row, 1), std::string(1, shown));
    EXPECT_EQ(s.At(54 + k, row).attribute, kWindow);
  }
  EXPECT_EQ(s.Text(52, 2, 2), "  ");                    // the gap between the panes
  EXPECT_EQ(s.Text(79, 2, 1), "X");                     // column 78 of the window: not the dump's
  // 512 bytes fill 20 rows of 25 plus 12 on the last: its hex ends at column 25, blanks run from
  // 26 to 53, and the text pane keeps the X past its twelfth character at 65.
  EXPECT_EQ(s.Text(26, 22, 28), std::string(28, ' '));  // row 21: 12 bytes
  EXPECT_EQ(s.Text(66, 22, 13), std::string(13, 'X'));  // row 21 is printed as far as its bytes
  EXPECT_EQ(s.Text(2, 23, 3), "XXX");                   // below the dump: left alone
  CloseWindow(p.R().tui, window);
}

// ---- Display sector --------------------------------------------------------------

TEST(DisplaySectorTest, PgUpAndPgDnBrowseAndAnyOtherKeyLeaves) {
  ActionRig p(PatternOptions());
  const std::string image = p.ImageBytes();
  AtLocation(p, {0, 0, 1});
  // PgUp on head 0, cylinder 0, sector 1 is refused, PgDn moves to sector 2, and Home, not a
  // paging key, ends the display.
  p.Press(key::PageUp).Press(key::PageDown).Press(key::Home);
  ASSERT_TRUE(p.Do([&] { DisplaySector(p.R()); }));
  // Six waits, one key each: the three location Enters, the first display, the screen after the
  // refused PgUp, and the second sector.
  ASSERT_EQ(p.Waits(), 6u);
  const ScreenShot& first = p.Shot(3);
  EXPECT_EQ(first.Text(1, 1, 80), "\xDA" + std::string(30, '\xC4') + "[ DISPLAY SECTOR ]" +
                                      std::string(30, '\xC4') + "\xBF");
  EXPECT_EQ(first.At(1, 1).attribute, 0x4F);
  EXPECT_EQ(first.Text(2, 2, 6),
            Hex2(uint8_t(image[0])) + Hex2(uint8_t(image[1])) + Hex2(uint8_t(image[2])));
  // Bytes 510 and 511 fall on dump row 21 (screen row 22) at index 10, columns 22-25; LBA 0 of the
  // test disk ends in 55h AAh.
  EXPECT_EQ(first.Text(22, 22, 4), "55AA");
  EXPECT_EQ(first.Text(4, 23, 16), " HEAD  CYL   SEC");
  EXPECT_EQ(first.At(4, 23).attribute, 0x75);  // magenta
  EXPECT_TEXT(first, 3, 24, " ( 0    0     1  ) Press PGUP/PGDN or another key . . .   ");
  EXPECT_EQ(first.At(3, 24).attribute, kWindow);
  // PgUp on the first sector: a beep, nothing read, the same screen.
  EXPECT_EQ(p.Shot(4).Dump(), first.Dump());
  EXPECT_EQ(Beeps(p), 1);
  const ScreenShot& second = p.Shot(5);
  EXPECT_EQ(second.Text(2, 2, 4), Hex2(uint8_t(image[layout::kSectorSize])) +
                                      Hex2(uint8_t(image[layout::kSectorSize + 1])));
  EXPECT_EQ(second.Text(3, 24, 18), " ( 0    0     2  )");
  // Home is another key: the display ends there.
  EXPECT_EQ(p.R().lastLocation, (Location{0, 0, 2}));
  // Two transfers, LBA 0 and LBA 1; the refused PgUp and the Home read nothing.
  EXPECT_EQ(p.calls->Transfers().size(), 2u);
  EXPECT_EQ(p.ExtraWindows(), 0);
  EXPECT_EQ(p.ImageBytes(), image);
}

// Cylinder 2, head 0, sector 1 is LBA 2016, one past the default disk's 2016 sectors: the entry
// accepts it, the read fails, and two boxes and a beep follow; an invalid entry shows only its
// box, ESC nothing.
TEST(DisplaySectorTest, RefusedOrUnreadableLocations) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::string> boxes;
    int beeps;
  } cases[] = {
      {"invalid", "\r\r0\r", {"Invalid location entered."}, 0},
      {"ESC", "\x1b", {}, 0},
      {"past the disk",
       "\r2\r\r",
       {"Disk Access Error Occurred", "Cannot read sector: [ 0  2   1  ] LBA: 2016"},
       1},
  };
  for (const Case& c : cases) {
    // Display and edit share the entry and the read, so each case runs on both and must give the
    // same boxes, beeps and image.
    for (bool edit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (edit ? " edit" : " display"));
      ActionRig p;
      const std::string image = p.ImageBytes();
      p.Type(c.keys);
      ASSERT_TRUE(p.Do([&] { edit ? EditSector(p.R()) : DisplaySector(p.R()); }));
      EXPECT_EQ(Boxes(p), c.boxes);
      EXPECT_EQ(Beeps(p), c.beeps);
      EXPECT_EQ(p.ExtraWindows(), 0);
      EXPECT_EQ(p.ImageBytes(), image);
    }
  }
}

TEST(DisplaySectorTest, ABadSectorIsShownWithWhatTheBufferHolds) {
  ProgramOptions o = PatternOptions();
  // A fault on LBA 2, the sector PgDn reaches from head 0, cylinder 0, sector 2.
  o.faults = {"2:0A"};
  ActionRig p(std::move(o));
  AtLocation(p, {0, 0, 2});
  p.Press(key::PageDown).Type("q");
  ASSERT_TRUE(p.Do([&] { DisplaySector(p.R()); }));
  // LBA 2 reports a bad sector: no message, the last sector's bytes stay.
  EXPECT_TRUE(Boxes(p).empty());
  // Shot 3 is LBA 1 as loaded and shot 4 follows the PgDn: the location line moves on to sector 3
  // while the dump's first row keeps LBA 1's bytes.
  EXPECT_EQ(p.Shot(4).Text(3, 24, 18), " ( 0    0     3  )");
  EXPECT_EQ(p.Shot(4).Text(2, 2, 50), p.Shot(3).Text(2, 2, 50));
}

// On a monochrome adapter the magenta header attribute 75h is not used; the header takes the
// window's own.
TEST(DisplaySectorTest, MonochromeShowsTheHeaderInTheWindowsAttribute) {
  ProgramOptions o;
  o.settings.display = pc::DisplayAdapter::Mono;
  ActionRig p(std::move(o));
  AtLocation(p, {0, 0, 1});
  p.Type("q");
  ASSERT_TRUE(p.Do([&] { DisplaySector(p.R()); }));
  EXPECT_EQ(p.Shot(3).At(4, 23).attribute, kWindow);
}

// ---- Edit sector ------------------------------------------------------------------

TEST(EditSectorTest, ANibbleTypedInTheHexPaneIsSavedAfterYWithItsJournalRecord) {
  ProgramOptions o = PatternOptions();
  // With the journal on, a write leaves a record of the sector's old bytes in hd.img.qmxundo
  // beside the image, read back below.
  o.journal = true;
  ActionRig p(std::move(o));
  const std::string image = p.ImageBytes();
  AtLocation(p, {0, 0, 2});
  p.Type("a").Press(key::Escape).Type("y");
  ASSERT_TRUE(p.Do([&] { EditSector(p.R()); }));
  // Six waits: three location Enters, the loaded editor reading "a", the screen reading ESC, and
  // the save question reading "y".
  ASSERT_EQ(p.Waits(), 6u);

  const ScreenShot& loaded = p.Shot(3);
  EXPECT_NE(loaded.Row(1).find("[ EDIT SECTOR ]"), std::string::npos);
  EXPECT_EQ(loaded.Text(3, 23, 16), " HEAD  CYL   SEC");
  EXPECT_EQ(loaded.At(3, 23).attribute, 0x75);
  EXPECT_EQ(loaded.Text(3, 24, 18), "( 0     0     2  )");
  EXPECT_TEXT(loaded, 23, 24, " BYTE OFFSET: 1   (0x000)   F3 to toggle HEX/ASCII ");
  EXPECT_EQ(loaded.At(23, 24).attribute, 0x71);
  // The cursor starts on byte 0's high nibble, window column 1, row 1 (screen 2, 2), in the hex
  // pane's block shape.
  EXPECT_EQ(loaded.cursorColumn, 2);
  EXPECT_EQ(loaded.cursorRow, 2);
  EXPECT_EQ(loaded.cursorShape, kBlockCursor);

  // "a" puts A in the high nibble of byte 0 (03h): A3h, shown in yellow.
  const ScreenShot& typed = p.Shot(4);
  // Only the changed nibble's digit turns yellow, along with the byte's text cell, where A3h, not
  // printable, shows as a dot.
  EXPECT_EQ(typed.At(2, 2), (pc::Cell{'A', kYellow}));
  EXPECT_EQ(typed.At(3, 2), (pc::Cell{'3', kWindow}));
  EXPECT_EQ(typed.At(54, 2), (pc::Cell{'.', kYellow}));
  // The cursor moves to the low nibble of the same byte, so the offset line still names byte 1.
  EXPECT_EQ(typed.cursorColumn, 3);
  EXPECT_EQ(typed.Text(23, 24, 17), " BYTE OFFSET: 1  ");

  const ScreenShot& ask = p.Shot(5);
  EXPECT_EQ(ask.Text(10, 9, 63), "\xDA" + std::string(23, '\xC4') + "[ SAVE CHANGES ]" +
                                     std::string(22, '\xC4') + "\xBF");
  EXPECT_EQ(ask.At(10, 9).attribute, 0x0E);
  EXPECT_EQ(ask.Text(11, 10, 51), " Would you like to save changes to the disk (Y/N)? ");
  EXPECT_EQ(ask.At(11, 10).attribute, 0x8F);
  EXPECT_EQ(ask.cursorShape, kNormalCursor);

  // Only byte 0 of LBA 1, image offset 512, changes, from 03h to A3h.
  std::string expected = image;
  expected[layout::kSectorSize] = static_cast<char>(0xA3);
  EXPECT_EQ(p.ImageBytes(), expected);
  const std::string journal = test::ReadHostFile(p.dir.path() / "hd.img.qmxundo");
  const auto records =
      pc::ParseJournal(std::span(reinterpret_cast<const uint8_t*>(journal.data()), journal.size()));
  // One write, one record: LBA 1 with the sector's bytes as they were before the edit, and its
  // good flag set.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].good);
  EXPECT_EQ(records[0].entry.lba, 1u);
  EXPECT_EQ(std::string(records[0].entry.old.begin(), records[0].entry.old.end()),
            image.substr(layout::kSectorSize, layout::kSectorSize));
  EXPECT_EQ(p.ExtraWindows(), 0);
  // Leaving the editor restores the normal cursor.
  EXPECT_EQ(p.rig->Now().cursorShape, kNormalCursor);
}

// The bytes of LBA 1 with byte 509 changed and 510-511 chosen so that the
// CRC-16 stays what it was.
std::array<uint8_t, 3> SameCrcTail(const std::string& image) {
  // Works on a copy of LBA 1; the image itself is not touched.
  std::array<uint8_t, layout::kSectorSize> sector;
  std::copy_n(image.begin() + layout::kSectorSize, layout::kSectorSize, sector.begin());
  // The CRC of the unedited sector, which the new tail must reproduce.
  const uint16_t crc = Crc16(sector);
  // Flipping bit 4 of byte 509 guarantees a changed byte whatever bytes 510-511 become.
  sector[509] ^= 0x10;
  // Tries all 65536 pairs, byte 510 from the low byte of v and 511 from the high, and returns the
  // first whose CRC matches; the three bytes are what the test types at offsets 509-511.
  for (int v = 0; v < 65536; ++v) {
    sector[510] = static_cast<uint8_t>(v);
    sector[511] = static_cast<uint8_t>(v >> 8);
    if (Crc16(sector) == crc) return {sector[509], sector[510], sector[511]};
  }
  // Marks the test failed when no pair keeps the CRC.
  ADD_FAILURE() << "no tail keeps the CRC";
  return {};
}

TEST(EditSectorTest, TheSaveQuestionComesOnlyWhenTheBytesChanged) {
  const std::string image = PatternDisk();
  // In "same CRC, other bytes" three bytes change while Crc16 of the sector stays the same, and
  // the save question must still come.
  const std::array<uint8_t, 3> tail = SameCrcTail(image);
  // Byte 0 of LBA 1 is 03h.
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;  // after the location, before ESC
    const char* answer;          // "" when no question may come
    std::map<size_t, uint8_t> written;
  };
  auto typed = [](std::string_view text) { return pc::DecodeTerminalKeys(std::string(text)); };
  // End lands on byte 511's low nibble (window column 24); five Lefts step a nibble each, through
  // 511 high, 510 low, 510 high and 509 low, to byte 509's high nibble, and the six digits then
  // rewrite bytes 509-511.
  std::vector<uint16_t> toByte509 = {key::End,  key::Left, key::Left,
                                     key::Left, key::Left, key::Left};
  for (uint16_t k : typed(Hex2(tail[0]) + Hex2(tail[1]) + Hex2(tail[2])))
    toByte509.push_back(k);
  // "0" over 03h's high nibble, "f" then "0" back, and g and + (not hex digits) all leave the
  // bytes as loaded, so no question comes.
  const std::vector<Case> cases = {
      {"the digit already there", typed("0"), "", {}},
      {"not a hex digit", typed("g+"), "", {}},
      {"changed and typed back", {0x2166 /* f */, key::Left, 0x0B30 /* 0 */}, "", {}},
      {"answered N", typed("ff"), "n", {}},
      {"answered Y", typed("ff"), "y", {{layout::kSectorSize, 0xFF}}},
      {"same CRC, other bytes",
       toByte509,
       "y",
       {{layout::kSectorSize + 509, tail[0]},
        {layout::kSectorSize + 510, tail[1]},
        {layout::kSectorSize + 511, tail[2]}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions o;
    o.image = image;
    ActionRig p(std::move(o));
    AtLocation(p, {0, 0, 2});
    for (uint16_t k : c.keys)
      p.Press(k);
    p.Press(key::Escape);
    // An empty answer means no question may come, so no key is queued for one.
    const bool asked = *c.answer != 0;
    if (asked) p.Type(c.answer);
    ASSERT_TRUE(p.Do([&] { EditSector(p.R()); }));
    // Three location keys, one wait for each edit key and for ESC, and one more only when the
    // question comes; an unexpected question shows as an extra wait.
    EXPECT_EQ(p.Waits(), 3 + c.keys.size() + 1 + (asked ? 1 : 0));
    if (asked) {
      EXPECT_NE(p.Last().Row(9).find("[ SAVE CHANGES ]"), std::string::npos) << p.Last().Dump();
    }
    // Only cases answered Y list bytes; every other case must leave the image as it was.
    std::string expected = image;
    for (const auto& [at, value] : c.written)
      expected[at] = static_cast<char>(value);
    EXPECT_EQ(p.ImageBytes(), expected);
    EXPECT_EQ(p.ExtraWindows(), 0);
  }
}

TEST(EditSectorTest, PgDnAfterAnEditAsksForTheEditedSectorThenShowsTheNext) {
  ActionRig p(PatternOptions());
  const std::string image = p.ImageBytes();
  AtLocation(p, {0, 0, 2});
  // "1" sets byte 0 of LBA 1 to 13h, PgDn raises the question for it, "y" saves, PgUp then returns
  // from LBA 2 to LBA 1 and ESC leaves.
  p.Type("1").Press(key::PageDown).Type("y").Press(key::PageUp).Press(key::Escape);
  ASSERT_TRUE(p.Do([&] { EditSector(p.R()); }));
  // Eight waits: three location Enters, "1", PgDn, the question, LBA 2 shown, and LBA 1 shown
  // again.
  ASSERT_EQ(p.Waits(), 8u);
  const ScreenShot& ask = p.Shot(5);
  EXPECT_NE(ask.Row(9).find("[ SAVE CHANGES ]"), std::string::npos) << ask.Dump();
  EXPECT_EQ(ask.Text(3, 24, 18), "( 0     0     2  )");  // still the edited sector behind it
  // The question is asked over the edited dump, with the yellow digit still in view.
  EXPECT_EQ(ask.At(2, 2), (pc::Cell{'1', kYellow}));
  const ScreenShot& next = p.Shot(6);
  EXPECT_EQ(next.Text(3, 24, 18), "( 0     0     3  )");
  // image[1024] is byte 0 of LBA 2, the sector shown after saving.
  EXPECT_EQ(next.At(2, 2),
            (pc::Cell{static_cast<uint8_t>(Hex2(uint8_t(image[1024]))[0]), kWindow}));
  EXPECT_EQ(next.cursorColumn, 2);  // a new sector starts at its first byte in the hex pane
  EXPECT_EQ(next.cursorShape, kBlockCursor);
  EXPECT_EQ(p.Shot(7).Text(3, 24, 18), "( 0     0     2  )");  // PgUp: back, no question
  std::string expected = image;
  expected[layout::kSectorSize] = 0x13;
  EXPECT_EQ(p.ImageBytes(), expected);
  // lastLocation ends at the sector shown last, reached by PgUp.
  EXPECT_EQ(p.R().lastLocation, (Location{0, 0, 2}));
  EXPECT_EQ(p.ExtraWindows(), 0);
}

// Where the cursor goes (window column, row) after keys from the first byte,
// and whether the last key was refused with a beep.
TEST(EditSectorTest, ArrowsHomeEndAndF3AtTheEdges) {
  // n repeats a key `times` times; cat joins key lists in order.
  auto n = [](uint16_t k, int times) { return std::vector<uint16_t>(size_t(times), k); };
  auto cat = [](std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> all;
    for (const auto& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // In the hex pane byte k of a row has its high nibble at window column 2k + 1 and its low at 2k
  // + 2, in the text pane it sits at 53 + k; row 21 holds only bytes 500-511, ending at column 24
  // (hex) or 64 (text).
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    int x, y;
    int beeps;
    uint16_t shape;
  } cases[] = {
      {"Up on row 1", {key::Up}, 1, 1, 1, kBlockCursor},
      {"Left on the first byte", {key::Left}, 1, 1, 1, kBlockCursor},
      {"Right", {key::Right}, 2, 1, 0, kBlockCursor},
      {"Left at a row start", {key::Down, key::Left}, 50, 1, 0, kBlockCursor},
      {"Right at a row end", {key::Down, key::Left, key::Right}, 1, 2, 0, kBlockCursor},
      {"End", {key::End}, 24, 21, 0, kBlockCursor},
      {"Right on the last byte", {key::End, key::Right}, 24, 21, 1, kBlockCursor},
      {"Down at row 21", {key::End, key::Down}, 24, 21, 1, kBlockCursor},
      {"Down from row 20 at column 30", cat({{key::End, key::Up}, n(key::Right, 6), {key::Down}}),
       30, 20, 1, kBlockCursor},
      {"Down from row 20 at column 20", cat({{key::End, key::Up}, n(key::Left, 4), {key::Down}}),
       20, 21, 0, kBlockCursor},
      {"Down from row 20 at column 24", {key::End, key::Up, key::Down}, 24, 21, 0, kBlockCursor},
      {"Home", {key::End, key::Home}, 1, 1, 0, kBlockCursor},
      {"other extended keys", {key::F1, key::Insert, key::F2}, 1, 1, 0, kBlockCursor},
      {"F3 from a low nibble",
       {key::Right, key::Right, key::Right, key::F3},
       54,
       1,
       0,
       kNormalCursor},
      {"F3 back to the high nibble",
       {key::Right, key::Right, key::Right, key::F3, key::F3},
       3,
       1,
       0,
       kBlockCursor},
      {"text End", {key::F3, key::End}, 64, 21, 0, kNormalCursor},
      {"text Right on the last byte", {key::F3, key::End, key::Right}, 64, 21, 1, kNormalCursor},
      {"text Left at a row start", {key::F3, key::Down, key::Left}, 77, 1, 0, kNormalCursor},
      {"text Right at a row end",
       {key::F3, key::Down, key::Left, key::Right},
       53,
       2,
       0,
       kNormalCursor},
      {"text Down from row 20 at column 67",
       cat({{key::F3, key::End, key::Up}, n(key::Right, 3), {key::Down}}), 67, 20, 1,
       kNormalCursor},
      {"text Home", {key::F3, key::End, key::Home}, 53, 1, 0, kNormalCursor},
      {"text Left on the first byte", {key::F3, key::Left}, 53, 1, 1, kNormalCursor},
  };
  // Beeps counts the whole run, so each case has at most one refused key: Down from row 20 at
  // column 30 is refused since row 21 ends at 24, while from column 20 it goes down.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionRig p(PatternOptions());
    const std::string image = p.ImageBytes();
    AtLocation(p, {0, 0, 2});
    for (uint16_t k : c.keys)
      p.Press(k);
    // ESC without an edit raises no question, so the last shot is the screen that read ESC and the
    // image stays unchanged.
    p.Press(key::Escape);
    ASSERT_TRUE(p.Do([&] { EditSector(p.R()); }));
    const ScreenShot& s = p.Last();
    EXPECT_EQ(s.cursorColumn, c.x + 1);
    EXPECT_EQ(s.cursorRow, c.y + 1);
    EXPECT_EQ(s.cursorShape, c.shape);
    EXPECT_EQ(Beeps(p), c.beeps);
    // The offset line names the byte under the cursor.
    const int byte = (c.y - 1) * 25 + (c.x >= 53 ? c.x - 53 : (c.x - 1) / 2) + 1;
    // Printed 1-based in decimal and 0-based in hex: byte 512 shows as 512 and 0x1FF.
    EXPECT_EQ(s.Text(23, 24, 25), common::Format(" BYTE OFFSET: %-3d (0x%03X)", byte, byte - 1));
    EXPECT_EQ(p.ImageBytes(), image);
  }
}

TEST(EditSectorTest, TypingAdvancesAndStopsAtTheLastByte) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    int x, y;                                 // the cursor afterwards
    std::map<size_t, uint8_t> bytes;          // offsets in the sector and their new values
    std::vector<std::pair<int, int>> yellow;  // window cells drawn in yellow
  };
  auto typed = [](std::string_view text) { return pc::DecodeTerminalKeys(std::string(text)); };
  auto with = [](std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Byte i of LBA 1 is (i * 7 + 3) & FFh.
  // clang-format off
  const std::vector<Case> cases = {
      {"hex: a row end goes on at the next row", with({key::Down, key::Left}, typed("9")), 1, 2,
       {{24, uint8_t(((24 * 7 + 3) & 0xF0) | 9)}}, {{50, 1}, {53 + 24, 1}}},
      {"hex: the last nibble stops", with({key::End}, typed("12")), 24, 21,
       {{511, uint8_t(((511 * 7 + 3) & 0xF0) | 2)}}, {{24, 21}, {64, 21}}},
      {"text: characters, hex digits in yellow", with({key::F3}, typed("Hi")), 55, 1, {{0, 'H'}, {1, 'i'}},
       {{53, 1}, {54, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"text: a row end goes on at the next row", with({key::F3, key::Down, key::Left}, typed("Z")), 53, 2,
       {{24, 'Z'}}, {{77, 1}, {49, 1}, {50, 1}}},
      {"text: the last byte stops", with({key::F3, key::End}, typed("xy")), 64, 21, {{511, 'y'}}, {{64, 21}}},
      {"text: any key is a byte", with({key::F3}, {0x1C0D}), 54, 1, {{0, 0x0D}}, {{53, 1}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Byte 24 of LBA 1 is (24 × 7 + 3) & FFh = ABh, so 9 in its low nibble gives A9h and moves to
    // row 2; byte 511 is FCh, where "1" and then "2" hit the same last nibble and leave F2h; Enter
    // in the text pane writes its low byte 0Dh.
    SCOPED_TRACE(c.name);
    ActionRig p(PatternOptions());
    const std::string image = p.ImageBytes();
    AtLocation(p, {0, 0, 2});
    for (uint16_t k : c.keys)
      p.Press(k);
    // Every case saves with Y, so the image holds exactly the listed bytes.
    p.Press(key::Escape).Type("y");
    ASSERT_TRUE(p.Do([&] { EditSector(p.R()); }));
    // Shot Waits - 1 is the save question and Waits - 2 the screen that read ESC, which shows the
    // state after the last typed key.
    const ScreenShot& s = p.Shot(p.Waits() - 2);  // before ESC
    EXPECT_EQ(s.cursorColumn, c.x + 1);
    EXPECT_EQ(s.cursorRow, c.y + 1);
    // Each listed cell, hex digit or text character, must be yellow; other cells are not checked
    // here.
    for (const auto& [x, y] : c.yellow)
      EXPECT_EQ(s.At(x + 1, y + 1).attribute, kYellow) << x << "," << y;
    std::string expected = image;
    for (const auto& [at, value] : c.bytes)
      expected[layout::kSectorSize + at] = static_cast<char>(value);
    EXPECT_EQ(p.ImageBytes(), expected);
    // Both panes show the new value: hex at screen column 2 + 2k, the character or a dot at 54 +
    // k.
    for (const auto& [at, value] : c.bytes) {
      const int row = static_cast<int>(at) / 25 + 2, k = static_cast<int>(at) % 25;
      EXPECT_EQ(s.Text(2 + 2 * k, row, 2), Hex2(value));
      EXPECT_EQ(s.Text(54 + k, row, 1)[0], value >= 32 && value <= 126 ? char(value) : '.');
    }
  }
}

TEST(EditSectorTest, AFailedSaveIsReportedAndTheDiskKeepsItsBytes) {
  ProgramOptions o = PatternOptions();
  // A read-only image makes the save fail after Y: two boxes, one beep, no change to the disk.
  o.readOnly = true;
  ActionRig p(std::move(o));
  const std::string image = p.ImageBytes();
  AtLocation(p, {0, 0, 2});
  p.Type("7").Press(key::Escape).Type("y");
  ASSERT_TRUE(p.Do([&] { EditSector(p.R()); }));
  EXPECT_EQ(Boxes(p), (std::vector<std::string>{"Disk Access Error Occurred",
                                                "ERROR: Cannot write sector to the disk."}));
  EXPECT_EQ(Beeps(p), 1);
  EXPECT_EQ(p.ImageBytes(), image);
  EXPECT_EQ(p.ExtraWindows(), 0);
}

// ---- Sector utilities ---------------------------------------------------------------

TEST(DiskParametersTest, HeadsAndCylindersCountedFromOneAndTheTranslationNote) {
  struct Case {
    int16_t maxHead, cylinders, sectors;
    std::vector<std::string> lines;
    // clang-format off
  } cases[] = {
      {15, 2, 63, {" Number of Heads     : 16", " Number of Cylinders : 3", " Sectors per Track   : 63", "",
                   " Press a key to continue . . ."}},
      {63, 1023, 63, {" Number of Heads     : 64", " Number of Cylinders : 1024", " Sectors per Track   : 63", "",
                      " Note: Seems like you have a translating drive controller.", "",
                      " Press a key to continue . . ."}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The translation note appears for 64 heads and 1024 cylinders and not for the test disk's
    // geometry.
    ActionRig p;
    // The geometry is set directly, so the screen reckons from these numbers and not from the
    // image.
    p.R().repairGeometry = {c.maxHead, c.cylinders, c.sectors};
    p.Type("x");
    ASSERT_TRUE(p.Do([&] { ShowDiskParameters(p.R()); }));
    // The only wait is the key that closes the window, so shot 0 is the finished screen: maxHead
    // 15 and cylinders 2 show as 16 and 3.
    const ScreenShot& s = p.Shot(0);
    EXPECT_NE(s.Row(10).find("[ DISK PARAMETERS ]"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.At(5, 10), (pc::Cell{0xD5, 0x0E}));
    EXPECT_EQ(s.At(6, 11).attribute, 0x8F);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // Lines are compared trimmed on the right; the empty expected lines are blank rows.
      std::string row = s.Text(6, 12 + static_cast<int>(i), 67);
      row.erase(row.find_last_not_of(' ') + 1);
      EXPECT_EQ(row, c.lines[i]) << i;
    }
    EXPECT_EQ(p.ExtraWindows(), 0);
    EXPECT_EQ(p.Waits(), 1u);
  }
}

// Whether the utility's window shows `line` (from its first column) at the
// last pause: the result it shows for 2000 ms.
bool ResultShown(ActionRig& p, const std::string& line) {
  // With no pause at all this returns false without a message, leaving the report to the caller's
  // EXPECT_TRUE.
  if (p.rig->Pauses().empty()) return false;
  const ScreenShot& s = p.rig->Pauses().back();
  // Searches all 25 rows, each read as 67 cells from column 6 and trimmed on the right, for an
  // exact match.
  for (int row = 1; row <= 25; ++row) {
    std::string text = s.Text(6, row, 67);
    text.erase(text.find_last_not_of(' ') + 1);
    if (text == line) return true;
  }
  // On a miss the failure carries the whole screen dump.
  ADD_FAILURE() << "not shown: \"" << line << "\"\n" << s.Dump();
  return false;
}

TEST(MoveSectorTest, ConfirmedMovesOnlyAndEveryRefusal) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::string> boxes;
    std::string result;  // the line in the window at the pause, "" for none
    int beeps;
    bool moved;
    bool readOnly = false;
    std::vector<std::string> faults = {};
    // clang-format off
  } cases[] = {
      {"Y", "0\r0\r2\r0\r0\r5\ry", {}, " Sector copied over successfully.", 0, true},
      {"N", "0\r0\r2\r0\r0\r5\rn", {}, "", 0, false},
      {"the same sector", "0\r0\r2\r0\r0\r2\r", {}, " Cannot move the same sector over to itself.", 1, false},
      {"invalid source", "0\r0\r0\r", {}, " Invalid location entered.", 0, false},
      {"invalid destination", "0\r0\r2\r16\r0\r2\r", {}, " Invalid location entered.", 0, false},
      {"ESC at the source", "\x1b", {}, "", 0, false},
      {"ESC at the destination", "0\r0\r2\r\x1b", {}, "", 0, false},
      {"unreadable source", "0\r2\r1\r0\r0\r5\ry", {"Disk Access Error Occurred", "Error reading source sector. Not moved."},
       "", 1, false},
      {"write-protected disk", "0\r0\r2\r0\r0\r5\ry", {"Disk Access Error Occurred", "Error writing to destination sector."},
       "", 1, false, true},
      // A sector the disk calls bad shows no box of its own; nothing is copied
      // and the action does not say it succeeded.
      {"bad source sector", "0\r0\r2\r0\r0\r5\ry", {"Error reading source sector. Not moved."}, "", 1, false, false,
       {"1:0A"}},
      {"bad destination sector", "0\r0\r2\r0\r0\r5\ry", {"Error writing to destination sector."}, "", 1, false, false,
       {"4:0A"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Keys give the source's head, cylinder and sector, then the destination's, then the answer: 0
    // 0 2 is LBA 1 and 0 0 5 LBA 4; 0 2 1 is LBA 2016, past the disk; faults "1:0A" and "4:0A" sit
    // on the source and the destination.
    SCOPED_TRACE(c.name);
    ProgramOptions o = PatternOptions();
    o.readOnly = c.readOnly;
    o.faults = c.faults;
    ActionRig p(std::move(o));
    const std::string image = p.ImageBytes();
    p.Type(c.keys);
    ASSERT_TRUE(p.Do([&] { MoveSector(p.R()); }));
    std::string expected = image;
    // Only a confirmed move changes the image, and only LBA 4, image offset 2048, which takes LBA
    // 1's bytes.
    if (c.moved)
      expected.replace(4 * layout::kSectorSize, layout::kSectorSize,
                       image.substr(layout::kSectorSize, layout::kSectorSize));
    EXPECT_EQ(p.ImageBytes(), expected);
    EXPECT_EQ(Boxes(p), c.boxes);
    EXPECT_EQ(Beeps(p), c.beeps);
    // A result line is checked at the last pause; with neither a line nor boxes the action may not
    // pause at all, while cases with boxes rest on the boxes alone.
    if (!c.result.empty()) {
      EXPECT_TRUE(ResultShown(p, c.result));
    } else if (c.boxes.empty()) {
      EXPECT_TRUE(p.rig->Pauses().empty());
    }
    EXPECT_EQ(p.ExtraWindows(), 0);
    // Every case starts with the same window, checked at shot 0, the source's head prompt.
    const ScreenShot& s = p.Shot(0);
    EXPECT_NE(s.Row(8).find("[ MOVE SECTOR TO SECTOR ]"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.At(5, 8), (pc::Cell{0xDA, 0x2F}));
    EXPECT_TEXT(s, 6, 10, " Please enter the location of the source sector.");
    EXPECT_EQ(s.At(6, 10).attribute, 0x1F);
  }
}

TEST(MoveSectorTest, TheConfirmationNamesBothSectors) {
  ActionRig p(PatternOptions());
  // Source head 1, cylinder 1, sector 9 and destination head 0, cylinder 0, sector 5, refused with
  // N.
  p.Type("1\r1\r9\r0\r0\r5\rn");
  ASSERT_TRUE(p.Do([&] { MoveSector(p.R()); }));
  const ScreenShot& s = p.Last();
  EXPECT_NE(s.Row(11).find("[ CONFIRM MOVE ]"), std::string::npos) << s.Dump();
  EXPECT_EQ(s.At(10, 11), (pc::Cell{0xC9, 0x0E}));
  // Each location appears as [head cylinder sector].
  EXPECT_EQ(s.Text(11, 12, 35), " Move [1 1 9] to [0 0 5] (Y/N)?    ");
  EXPECT_EQ(s.At(11, 12).attribute, 0x8F);
  // The entry takes one wait per key, so "1\r1\r9\r" fills waits 0-5 and wait 6 is the
  // destination's first prompt.
  EXPECT_TEXT(p.Shot(6), 6, 11, " Please enter the location of the destination sector.");
}

TEST(ZeroOutSectorTest, ConfirmedZeroesOnlyAndEveryRefusal) {
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::string> boxes;
    std::string result;
    int beeps;
    bool zeroed;
    bool readOnly = false;
    std::vector<std::string> faults = {};
  } cases[] = {
      {"Y", "0\r0\r3\ry", {}, " Sector zeroed out successfully.", 0, true},
      {"N", "0\r0\r3\rn", {}, "", 0, false},
      {"invalid", "0\r0\r64\r", {}, " Invalid location entered.", 0, false},
      {"ESC", "0\r\x1b", {}, "", 0, false},
      {"write-protected disk",
       "0\r0\r3\ry",
       {"Disk Access Error Occurred", "Error wiping out sector."},
       "",
       1,
       false,
       true},
      {"bad sector", "0\r0\r3\ry", {"Error wiping out sector."}, "", 1, false, false, {"2:0A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions o = PatternOptions();
    o.readOnly = c.readOnly;
    o.faults = c.faults;
    ActionRig p(std::move(o));
    const std::string image = p.ImageBytes();
    // 0 0 3 is LBA 2, image offset 1024; "0\r\x1b" leaves at the cylinder field, and the fault
    // "2:0A" sits on LBA 2.
    p.Type(c.keys);
    ASSERT_TRUE(p.Do([&] { ZeroOutSector(p.R()); }));
    std::string expected = image;
    // A confirmed zero-out replaces all 512 bytes of LBA 2 with zeros.
    if (c.zeroed)
      expected.replace(2 * layout::kSectorSize, layout::kSectorSize,
                       std::string(layout::kSectorSize, '\0'));
    EXPECT_EQ(p.ImageBytes(), expected);
    EXPECT_EQ(Boxes(p), c.boxes);
    EXPECT_EQ(Beeps(p), c.beeps);
    if (!c.result.empty()) {
      EXPECT_TRUE(ResultShown(p, c.result));
    } else if (c.boxes.empty()) {
      EXPECT_TRUE(p.rig->Pauses().empty());
    }
    EXPECT_EQ(p.ExtraWindows(), 0);
    const ScreenShot& s = p.Shot(0);
    EXPECT_NE(s.Row(8).find("[ ZERO OUT SECTOR ]"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.At(5, 8), (pc::Cell{0xC9, 0x4F}));
    // Only the N case ends on the question, so its last shot still shows the confirmation window.
    if (std::string(c.name) == "N") {
      const ScreenShot& ask = p.Last();
      EXPECT_NE(ask.Row(11).find("[ CONFIRM ZERO-OUT ]"), std::string::npos) << ask.Dump();
      EXPECT_EQ(ask.At(10, 11), (pc::Cell{0xDA, 0x0E}));
      EXPECT_EQ(ask.Text(11, 12, 27), " Zero out [0 0 3] (Y/N)?   ");
    }
  }
}

TEST(CopySectorToFileTest, TheFileHoldsTheSectorOrNothingChanges) {
  struct Case {
    const char* name;
    std::string keys;
    std::string existing;  // C:\OUT.BIN before, "" for none
    std::string file;      // C:\OUT.BIN after
    std::string result;    // the window's line at the pause, "" for no pause
    int beeps;
    std::vector<std::string> faults = {};
  };
  // 0 0 4, the sector every case copies, is LBA 3.
  const std::string lba3 = PatternDisk().substr(3 * layout::kSectorSize, layout::kSectorSize);
  const std::vector<Case> cases = {
      {"a new file", "0\r0\r4\rc:\\out.bin\r", "", lba3, " Operation completed successfully.", 0},
      {"replaced after Y", "0\r0\r4\rc:\\out.bin\ry", "old", lba3,
       " Operation completed successfully.", 0},
      {"kept after N", "0\r0\r4\rc:\\out.bin\rn", "old", "old", " Error creating file.", 1},
      {"ESC at the name", "0\r0\r4\r\x1b", "", "", "", 0},
      {"ESC at the location", "\x1b", "", "", "", 0},
      {"invalid location", "0\r0\r0\r", "", "", " Invalid location entered.", 0},
      {"unreadable sector", "0\r2\r1\r", "", "", " Cannot read sector: [ 0  2   1  ] LBA: 2016", 1},
      {"bad sector", "0\r0\r4\r", "", "", " Cannot read sector: [ 0  0   4  ] LBA: 3", 1, {"3:0A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions o = PatternOptions();
    o.faults = c.faults;
    ActionRig p(std::move(o));
    const std::string image = p.ImageBytes();
    if (!c.existing.empty()) p.rig->dir.Write("c/OUT.BIN", c.existing);
    p.Type(c.keys);
    ASSERT_TRUE(p.Do([&] { CopySectorToFile(p.R()); }));
    // The name typed as c:\out.bin is checked as OUT.BIN in directory c.
    const auto out = p.rig->dir.path() / "c" / "OUT.BIN";
    // A missing file reads as empty, so cases that write nothing expect "".
    EXPECT_EQ(std::filesystem::exists(out) ? test::ReadHostFile(out) : std::string(), c.file);
    if (!c.result.empty()) {
      EXPECT_TRUE(ResultShown(p, c.result));
    } else {
      // Here every case without a result line must pause nowhere; unreadable and bad sectors
      // report in the window, not in boxes.
      EXPECT_TRUE(p.rig->Pauses().empty());
    }
    EXPECT_EQ(Beeps(p), c.beeps);
    // Copying to a file never writes the disk.
    EXPECT_EQ(p.ImageBytes(), image);
    EXPECT_EQ(p.ExtraWindows(), 0);
    const ScreenShot& s = p.Shot(0);
    EXPECT_NE(s.Row(9).find("[ COPY SECTOR TO FILE ]"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.At(5, 9), (pc::Cell{0xD5, 0x0E}));
    EXPECT_EQ(s.At(6, 10).attribute, 0x1F);
  }
}

TEST(WriteFileToSectorTest, TheFilesBytesGoWhereTheUserSaidAfterY) {
  // A full sector of 'w'; the "short file" case holds 5 bytes, fewer than 512.
  const std::string sector(layout::kSectorSize, 'w');
  struct Case {
    const char* name;
    std::string keys;
    std::string file;    // C:\IN.BIN
    std::string result;  // "" for no pause
    int beeps;
    bool written;
    bool readOnly = false;
    std::vector<std::string> faults = {};
  };
  const std::vector<Case> cases = {
      {"Y", "y", sector, " Operation completed successfully.", 0, true},
      {"N", "n", sector, "", 0, false},
      {"short file", "y", "short", " Error accessing file.", 1, false},
      {"invalid location", "y", sector, " Invalid location entered.", 0, false},
      {"ESC at the location", "y", sector, "", 0, false},
      {"write-protected disk", "y", sector, " Cannot write sector: [ 0  0   5  ] LBA: 4", 1, false,
       true},
      {"bad sector",
       "y",
       sector,
       " Cannot write sector: [ 0  0   5  ] LBA: 4",
       1,
       false,
       false,
       {"4:0A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions o = PatternOptions();
    o.readOnly = c.readOnly;
    o.faults = c.faults;
    ActionRig p(std::move(o));
    const std::string image = p.ImageBytes();
    // IN.BIN is the only file in directory c, so Enter in the file list picks it.
    p.rig->dir.Write("c/IN.BIN", c.file);
    p.Type(c.keys);
    // Only after Y does the action go on; N ends it at the first question with nothing else typed.
    if (c.keys == "y") {
      p.Type("c\r").Type("\r");                              // drive C:, then the only file
      if (c.file.size() < layout::kSectorSize) p.Type("x");  // the file report's key
      const std::string name = c.name;
      // The location follows the file: 0 0 0 is refused, ESC leaves, and 0 0 5 is LBA 4; the short
      // file ends the action after its report, before any location.
      if (name == "invalid location")
        p.Type("0\r0\r0\r");
      else if (name == "ESC at the location")
        p.Type("\x1b");
      else if (name != "short file")
        p.Type("0\r0\r5\r");
    }
    ASSERT_TRUE(p.Do([&] { WriteFileToSector(p.R()); }));
    std::string expected = image;
    // A written case puts the 512 'w' bytes at LBA 4, image offset 2048.
    if (c.written) expected.replace(4 * layout::kSectorSize, layout::kSectorSize, sector);
    EXPECT_EQ(p.ImageBytes(), expected);
    if (!c.result.empty()) {
      EXPECT_TRUE(ResultShown(p, c.result));
    } else {
      EXPECT_TRUE(p.rig->Pauses().empty());
    }
    EXPECT_EQ(Beeps(p), c.beeps);
    EXPECT_EQ(p.ExtraWindows(), 0);
    const ScreenShot& s = p.Shot(0);
    EXPECT_NE(s.Row(9).find("[ WRITE FILE TO SECTOR ]"), std::string::npos) << s.Dump();
    // The window opens with the text, warning and question, checked at shot 0 before any key.
    EXPECT_TEXT(s, 6, 11, " This options writes the contents of a file to a given sector.");
    EXPECT_TEXT(s, 6, 12, " Warning: ");
    EXPECT_EQ(s.At(7, 12).attribute, 0x14);  // red on blue
    EXPECT_EQ(s.At(17, 12).attribute, 0x1F);
    EXPECT_TEXT(s, 6, 13, " Would you like to do this (Y/N)? ");
  }
}

// The utilities menu runs every action, each on its hot key.
TEST(UtilitiesMenuTest, ItemsRunTheirActions) {
  test::ProgramRig p(PatternOptions());
  // Hard disk parameters, then Display sector, from the main menu.
  p.Type("D")
      .Type("H")
      .Type("x")
      .Type("D")
      .Type("\r\r\r")
      .Type("q")
      .Press(key::Escape)
      .Press(key::Escape)
      .Type("y");
  // Main must return 0 once the queued keys are used up.
  EXPECT_EQ(p.Main(), 0);
  bool parameters = false, display = false;
  // Searches every wait's screen for the two titles, so the test does not depend on which wait
  // each falls on.
  for (size_t i = 0; i < p.Waits(); ++i) {
    parameters = parameters || p.Shot(i).Dump().find("[ DISK PARAMETERS ]") != std::string::npos;
    display = display || p.Shot(i).Dump().find("[ DISPLAY SECTOR ]") != std::string::npos;
  }
  EXPECT_TRUE(parameters);
  EXPECT_TRUE(display);
}

// ---- Sector numbers (LBA) ------------------------------------------------------------

// The pattern disk with 70 sectors past its two whole cylinders (LBA
// 2016-2085), which only LBA transfers reach; each sector's first two bytes
// hold its LBA.
constexpr uint64_t kWholeSectors = 2 * 16 * 63, kDiskSectors = kWholeSectors + 70;

// Grows the pattern disk to 2086 sectors, zero-filled; from LBA 5 on, byte 0 holds the LBA's low
// byte and byte 1 its high byte, so LBA 2085 (825h) starts 25h 08h. LBA 0-4 keep the pattern
// disk's bytes.
ProgramOptions TailOptions() {
  ProgramOptions o = PatternOptions();
  o.image.resize(kDiskSectors * layout::kSectorSize, '\0');
  for (uint64_t lba = 5; lba < kDiskSectors; ++lba) {
    o.image[lba * layout::kSectorSize] = static_cast<char>(lba & 0xFF);
    o.image[lba * layout::kSectorSize + 1] = static_cast<char>(lba >> 8);
  }
  return o;
}

// CHS to LBA for 16 heads and 63 sectors, (cylinder × 16 + head) × 63 + sector - 1: head 1,
// cylinder 1, sector 9 gives 17 × 63 + 8 = 1079.
uint64_t LbaOf(const Location& l) {
  return layout::LbaOf({l.cylinder, l.head, l.sector}, 16, 63);
}

TEST(EnterLocationTest, ASectorNumberAfterHashStandsForTheWholeLocation) {
  struct Case {
    const char* name;
    std::string keys;
    LocationEntry result;
    Location location;  // what lastLocation holds afterwards
  };
  const Location start{1, 1, 5};
  // #2085 is 69 sectors into cylinder 2: head 69 / 63 = 1, sector 69 mod 63 + 1 = 7; #2086 equals
  // the disk's sector count and is refused.
  const std::vector<Case> cases = {
      {"the first sector", "#0\r", LocationEntry::Given, {0, 0, 1}},
      {"inside the first cylinder", "#1000\r", LocationEntry::Given, {15, 0, 56}},
      {"the last whole sector", "#2015\r", LocationEntry::Given, {15, 1, 63}},
      {"past the last whole cylinder", "#2016\r", LocationEntry::Given, {0, 2, 1}},
      {"the disk's last sector", "#2085\r", LocationEntry::Given, {1, 2, 7}},
      {"one past the disk's end", "#2086\r", LocationEntry::Invalid, start},
      {"nine digits end the line", "#123456789", LocationEntry::Invalid, start},
      {"no number", "#\r", LocationEntry::Invalid, start},
      {"not only digits", "#12a\r", LocationEntry::Invalid, start},
      {"ESC in the number", "#123\x1b", LocationEntry::Abandoned, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionRig p(TailOptions());
    // The geometry ignores the 70 extra sectors, yet #2016-#2085 are accepted: the # form is
    // bounded by the disk's size, not the geometry.
    EXPECT_EQ(p.R().repairGeometry, (common::DiskGeometry{15, 2, 63}));
    p.R().lastLocation = start;
    p.Type(c.keys);
    Location got{-9, -9, -9};
    LocationEntry result = LocationEntry::Abandoned;
    ASSERT_TRUE(p.Do([&] { result = EnterLocation(p.R(), got); }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(p.R().lastLocation, c.location);
    if (result == LocationEntry::Given) {
      EXPECT_EQ(got, c.location);
    }
    // "#123456789" has ten keys and ten waits: the ninth digit ends the field without Enter.
    EXPECT_EQ(p.Waits(), c.keys.size()) << "one wait a key: no cylinder or sector asked";
    EXPECT_EQ(p.ExtraWindows(), 0);
  }
}

// The display and the editor: the LBA shown above the location is the one
// of the head, cylinder and sector shown, and the dump is that sector's.
TEST(DisplaySectorTest, TheLbaShownIsTheOneOfTheLocationShown) {
  struct Case {
    const char* keys;
    uint64_t lba;
    bool byLba;  // past the last whole cylinder
  } cases[] = {
      {"#0\r", 0, false},      {"#1000\r", 1000, false}, {"15\r1\r63\r", 2015, false},
      {"#2016\r", 2016, true}, {"#2085\r", 2085, true},
  };
  for (const Case& c : cases) {
    for (bool edit : {false, true}) {
      SCOPED_TRACE(std::string(c.keys) + (edit ? " edit" : " display"));
      ActionRig p(TailOptions());
      const std::string image = p.ImageBytes();
      // ESC leaves at once: the display ends on any key but PgUp/PgDn, and the editor, with
      // nothing changed, asks nothing.
      p.Type(c.keys).Press(key::Escape);
      ASSERT_TRUE(p.Do([&] { edit ? EditSector(p.R()) : DisplaySector(p.R()); }));
      const ScreenShot& s = p.Last();
      Location shown{-1, -1, -1};
      // Row 24 from column 3 holds "( head cyl sec )", with a leading space in the display and
      // none in the editor; the space in the format skips either.
      const std::string row = s.Text(3, 24, 20);
      ASSERT_EQ(
          std::sscanf(row.c_str(), " ( %hd %hd %hd )", &shown.head, &shown.cylinder, &shown.sector),
          3)
          << row;
      EXPECT_EQ(LbaOf(shown), c.lba);
      // Left-aligned in ten columns after " LBA: ", 17 cells in all, for every LBA up to 2085.
      EXPECT_EQ(s.Text(23, 23, 17),
                common::Format(" LBA: %-10llu ", static_cast<unsigned long long>(LbaOf(shown))));
      const size_t at = c.lba * layout::kSectorSize;
      // From LBA 5 on the first two bytes are the LBA itself, so the dump proves which sector was
      // read.
      EXPECT_EQ(s.Text(2, 2, 4), Hex2(uint8_t(image[at])) + Hex2(uint8_t(image[at + 1])));
      const std::vector<test::DiskCall> transfers = p.calls->Transfers();
      ASSERT_EQ(transfers.size(), 1u);
      // Within the whole cylinders the one transfer is op 'R'; past them it is 'L' and carries the
      // LBA.
      EXPECT_EQ(transfers[0].op, c.byLba ? 'L' : 'R');
      if (c.byLba) {
        EXPECT_EQ(transfers[0].lba, c.lba);
      }
      EXPECT_EQ(p.ImageBytes(), image);
    }
  }
}

TEST(EditSectorTest, AnEditPastTheLastWholeCylinderIsWrittenByItsLba) {
  ActionRig p(TailOptions());
  // "AB" fills both nibbles of byte 0 of LBA 2085, whose first byte was 25h, giving ABh.
  p.Type("#2085\r").Type("AB").Press(key::Escape).Type("y");
  ASSERT_TRUE(p.Do([&] { EditSector(p.R()); }));
  std::string expected = TailOptions().image;
  expected[2085 * layout::kSectorSize] = static_cast<char>(0xAB);
  EXPECT_EQ(p.ImageBytes(), expected);
  const std::vector<test::DiskCall> transfers = p.calls->Transfers();
  // A read, then the save: a write past the whole cylinders is op 'S' carrying the LBA.
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[1].op, 'S');
  EXPECT_EQ(transfers[1].lba, 2085u);
  EXPECT_TRUE(Boxes(p).empty());
}

// Move and zero-out name their sectors' LBAs on a row of their window the
// confirmation leaves in view, and reach the sectors past the whole cylinders.
TEST(MoveSectorTest, TheLbasAreShownAndTheTailIsReached) {
  struct Case {
    const char* name;
    std::string keys;
    bool move;
    std::string line;  // row 17 of the screen at the question
    uint64_t from, to;
  } cases[] = {
      {"move", "#1000\r#2085\ry", true, " Source LBA: 1000  Destination LBA: 2085", 1000, 2085},
      {"move typed", "1\r1\r9\r0\r0\r5\ry", true, " Source LBA: 1079  Destination LBA: 4", 1079, 4},
      {"zero", "#2050\ry", false, " LBA: 2050", 0, 2050},
      {"zero typed", "3\r0\r5\ry", false, " LBA: 193", 0, 193},
  };
  // In "zero typed" head 3, cylinder 0, sector 5 is 3 × 63 + 4 = 193; zero-out cases leave `from`
  // at 0, unused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionRig p(TailOptions());
    std::string expected = p.ImageBytes();
    p.Type(c.keys);
    ASSERT_TRUE(p.Do([&] { c.move ? MoveSector(p.R()) : ZeroOutSector(p.R()); }));
    const ScreenShot& ask = p.Last();
    // Row 17 stays in view under the confirmation window, and the LBAs are expected there at the
    // question.
    EXPECT_TEXT(ask, 6, 17, c.line);
    const std::string sector =
        c.move ? expected.substr(c.from * layout::kSectorSize, layout::kSectorSize)
               : std::string(layout::kSectorSize, '\0');
    // A move copies the source's bytes over the destination; a zero-out fills it with zeros.
    expected.replace(c.to * layout::kSectorSize, layout::kSectorSize, sector);
    EXPECT_EQ(p.ImageBytes(), expected);
    EXPECT_TRUE(Boxes(p).empty());
    // Writes below LBA 2016 are op 'W' and those at or past it op 'S', so typed and # cases cover
    // both.
    EXPECT_EQ(p.calls->Transfers().back().op, c.to >= kWholeSectors ? 'S' : 'W');
  }
}

}  // namespace
}  // namespace qmx::repair
