// The repair program's screen at start-up, every menu window, every help
// record, the warning screens and the exit question, compared cell by cell
// at each key wait; in colour on VGA and CGA and in monochrome.
#include <gtest/gtest.h>

#include "program_rig.h"

namespace qmx::repair {
namespace {

using test::ProgramOptions;
using test::ProgramRig;
using test::ScreenShot;
namespace key = pc::key;

// The menus as the user sees them: outer rectangle, text colour on
// background, frame colour on background, title, items.
struct MenuWindow {
  const char* name;
  // Typed by Type() before Main runs. It is empty for the main menu, which already shows at the
  // first key wait, and one letter for each submenu.
  const char* open;  // keys from the main menu
  // ExpectMenu checks the frame at right - 2 and bottom - 1. The two columns past it and the row
  // below carry the shadow. Main: 24, 4, 56, 12 gives a frame from (24, 4) to (54, 11).
  int left, top, right, bottom;
  // These are colour indices, not attributes. ExpectMenu passes each pair through the adapter's
  // attribute function, so one table serves VGA, CGA and monochrome.
  int text, textBackground, frame, frameBackground;
  const char* title;
  // The items also fix the expected bar rows: item i stands on row top + 2 + i.
  std::vector<std::string> items;
};

// clang-format off
const std::vector<MenuWindow> kMenus = {
    {"main", "", 24, 4, 56, 12, 15, 9, 1, 10, "[ MAIN MENU ]",
     {"WARNINGS & TERMS", "PARTITION RECORD OPERATIONS", "BOOT RECORD OPERATIONS", "DISK UTILITIES"}},
    {"warning", "W", 5, 7, 32, 15, 15, 8, 15, 4, "[ WARNING MENU ]",
     {"Usage Warning", "Incompatibilities", "Recommendations", "Definitions"}},
    {"partition", "P", 49, 8, 78, 19, 15, 1, 14, 0, "[ PARTITION RECORD OPS ]",
     {"Show current MBR", "Backup current MBR", "Replace current MBR", "Construct new MBR", "Make MBR",
      "Look for MBR", "Find XPBR"}},
    {"boot record", "B", 3, 9, 30, 16, 15, 10, 15, 4, "[ BR OPERATIONS MENU ]",
     {"Display current BR", "Find BR", "Ravelize floppy BR"}},
    {"utilities", "D", 48, 10, 75, 21, 15, 8, 15, 4, "[ UTILITIES MENU ]",
     {"Display sector", "Edit sector", "Copy sector to file", "Write file to sector", "Move sector to sector",
      "Zero out sector", "Hard disk parameters"}},
};
// clang-format on

// Colour attribute on a VGA (bright backgrounds, bit 7 kept).
uint8_t Colour(int foreground, int background) {
  // Foreground goes in the low nibble and background in the high one. Colour(15, 9) = 15 + 144 =
  // 159 = 0x9F, whose bit 7 comes from the background 9.
  return static_cast<uint8_t>(foreground + 16 * background);
}

// A menu window as it must stand at a key wait with item `bar` highlighted:
// frame (single horizontal, double vertical lines), title, the items in
// black on light grey with the red hot key, the shadow over the background.
void ExpectMenu(const ScreenShot& s, const MenuWindow& m, int bar, uint8_t (*attr)(int, int),
                bool monochrome) {
  // Labels every failed cell below with the menu's name.
  SCOPED_TRACE(m.name);
  // fr and fb are the frame's right column and bottom row; for the main menu fr = 54 and fb = 11.
  const int fl = m.left, ft = m.top, fr = m.right - 2, fb = m.bottom - 1;
  // Main menu on VGA: frame = Colour(1, 10) = 0xA1 and text = Colour(15, 9) = 0x9F. MonoAttribute
  // makes both 0x70.
  const uint8_t frame = attr(m.frame, m.frameBackground), text = attr(m.text, m.textBackground);
  // The four corners are checked clockwise from top left, all in the frame attribute.
  EXPECT_EQ(s.At(fl, ft), (pc::Cell{0xD6, frame}));
  EXPECT_EQ(s.At(fr, ft), (pc::Cell{0xB7, frame}));
  EXPECT_EQ(s.At(fr, fb), (pc::Cell{0xBD, frame}));
  EXPECT_EQ(s.At(fl, fb), (pc::Cell{0xD3, frame}));
  // On each row strictly between the corners, both sides are vertical lines. The column just
  // inside the left side stays a blank in the window's text attribute.
  for (int r = ft + 1; r < fb; ++r) {
    EXPECT_EQ(s.At(fl, r), (pc::Cell{0xBA, frame})) << r;
    EXPECT_EQ(s.At(fr, r), (pc::Cell{0xBA, frame})) << r;
    EXPECT_EQ(s.At(fl + 1, r), (pc::Cell{' ', text})) << r;
  }
  // Only the first cell of the bottom edge is checked for a horizontal line.
  EXPECT_EQ(s.At(fl + 1, fb), (pc::Cell{0xC4, frame}));
  const std::string title = m.title;
  const int width = fr - fl;
  // The title is centred between the corners, and an odd leftover rounds down. Main: width 54 - 24
  // = 30 and "[ MAIN MENU ]" has 13 characters, so start = 24 + 17 / 2 + 1 = 33.
  const int start = fl + (width - static_cast<int>(title.size())) / 2 + 1;
  EXPECT_EQ(s.Text(start, ft, static_cast<int>(title.size())), title);
  EXPECT_EQ(s.At(start, ft).attribute, frame);
  // The cell just before the title is still the horizontal line, so the title sits on the top edge
  // with no blank before it.
  EXPECT_EQ(s.At(start - 1, ft).character, 0xC4);
  // Items from interior column 2 (screen column left + 2), interior rows 2 on.
  const int fieldWidth = (fr - 1) - (fl + 1) + 1 - 2;
  // attr(0, 7) is 0x70 under all three attribute functions.
  const uint8_t item = attr(0, 7);
  // In colour the hot key keeps the item's background nibble with foreground 4, giving 0x74;
  // monochrome expects 0x0F instead.
  const uint8_t hot = monochrome ? 0x0F : static_cast<uint8_t>((item & 0xF0) | 0x04);
  // The row right after the last item is blank across the whole field.
  EXPECT_EQ(s.Text(fl + 2, ft + 2 + static_cast<int>(m.items.size()), fieldWidth),
            std::string(size_t(fieldWidth), ' '));
  for (size_t i = 0; i < m.items.size(); ++i) {
    const int row = ft + 2 + static_cast<int>(i);
    // The bar is expected as an XOR with 0x77: item 0x70 becomes 0x07, colour hot 0x74 becomes
    // 0x03, and monochrome hot 0x0F becomes 0x78.
    const uint8_t x = static_cast<int>(i) == bar ? 0x77 : 0x00;
    std::string expected = m.items[i];
    // The item text must continue as blanks up to the field's end; resize would also cut a longer
    // item to the field.
    expected.resize(size_t(fieldWidth), ' ');
    EXPECT_EQ(s.Text(fl + 2, row, fieldWidth), expected) << i;
    // Only an item's first character carries the hot-key attribute. The second cell and the
    // field's last cell carry the plain item attribute, flipped the same way under the bar.
    EXPECT_EQ(s.At(fl + 2, row).attribute, hot ^ x) << i;
    EXPECT_EQ(s.At(fl + 3, row).attribute, item ^ x) << i;
    EXPECT_EQ(s.At(fl + 1 + fieldWidth, row).attribute, item ^ x) << i;
    // The cell after the field, fr - 1, is a blank in the window's text colour and is never part
    // of the bar.
    EXPECT_EQ(s.At(fl + 2 + fieldWidth, row), (pc::Cell{' ', text})) << i;
  }
  // The shadow: two columns to the right, one row below, over the shaded background.
  EXPECT_EQ(s.At(m.right, ft + 1).attribute & 0x8F, 0);
  EXPECT_EQ(s.At(m.right - 1, fb).attribute & 0x8F, 0);
  EXPECT_EQ(s.At(m.left + 2, m.bottom).attribute & 0x8F, 0);
  EXPECT_EQ(s.At(m.right, m.bottom).attribute & 0x8F, 0);
  if (!monochrome) {
    // At left + 1 on the row below, outside the shadow, the colour shade keeps foreground 3 (0x83
    // or 0x03). The monochrome shade 0x70 has foreground 0, so this check runs only in colour.
    EXPECT_NE(s.At(m.left + 1, m.bottom).attribute & 0x0F, 0);  // where the shadow does not reach
  }
}

// VGA keeps bit 7 of Colour as it is.
uint8_t VgaAttribute(int fg, int bg) {
  return Colour(fg, bg);
}
uint8_t CgaAttribute(int fg, int bg) {
  // CGA clears bit 7: the main menu's text Colour(15, 9) = 0x9F becomes 0x1F.
  return static_cast<uint8_t>(Colour(fg, bg) & 0x7F);
}
uint8_t MonoAttribute(int, int) {
  // Both arguments are ignored, so frame, text and item all read 0x70 in monochrome.
  return 0x70;
}

// Each case starts the program on one adapter or with one argument, leaves at once with ESC and Y,
// and checks the first screen and what exit restores.
TEST(StartUpScreenTest, ShadedBackgroundTitleLineAndKeyLabels) {
  struct Case {
    const char* name;
    pc::DisplayAdapter adapter;
    std::vector<std::string> args;
    // These are the expected attributes of the shade, the F1 label and the ESC label. CGA differs
    // from VGA only in the shade's bit 7, and both monochrome cases expect 0x70 for the shade and
    // 0x0F for both labels.
    uint8_t shade, help, exit;
    // The video mode at the first key wait: 3 in colour, 2 with -LCD and 7 on the monochrome
    // adapter.
    int mode;
    // Chooses how ExpectMenu turns the table's colour indices into attributes for this case.
    uint8_t (*attr)(int, int);
    bool monochrome;
  } cases[] = {
      {"vga", pc::DisplayAdapter::Vga, {}, 0x83, 0x0E, 0x4F, 3, VgaAttribute, false},
      {"ega", pc::DisplayAdapter::Ega, {}, 0x83, 0x0E, 0x4F, 3, VgaAttribute, false},
      {"cga: bit 7 cleared", pc::DisplayAdapter::Cga, {}, 0x03, 0x0E, 0x4F, 3, CgaAttribute, false},
      {"-LCD", pc::DisplayAdapter::Vga, {"-LCD"}, 0x70, 0x0F, 0x0F, 2, MonoAttribute, true},
      {"mono adapter", pc::DisplayAdapter::Mono, {}, 0x70, 0x0F, 0x0F, 7, MonoAttribute, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.settings.display = c.adapter;
    // Each case builds its own rig, so keys and shots do not carry over between adapters.
    ProgramRig p(std::move(options));
    // The keys are queued before Main runs. ESC at the main menu opens the exit question and Y
    // answers it, so exactly two key waits occur.
    p.Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(c.args), 0);
    ASSERT_EQ(p.Waits(), 2u);
    // Wait 0 is the main menu as first shown.
    const ScreenShot& s = p.Shot(0);
    EXPECT_EQ(s.mode, c.mode);
    // Row 1: the banner on black on light grey.
    EXPECT_EQ(s.Text(1, 1, static_cast<int>(BannerLine().size())), BannerLine());
    EXPECT_NE(BannerLine().find("NERAMOND"), std::string::npos);
    EXPECT_NE(BannerLine().find("3.0M"), std::string::npos);
    // Both ends and the middle of row 1 carry attr(0, 7), so the bar spans the full width past the
    // banner text.
    for (int col : {1, 40, 80})
      EXPECT_EQ(s.At(col, 1).attribute, c.attr(0, 7)) << col;
    EXPECT_EQ(s.At(80, 1).character, ' ');
    // The shade in cyan on dark grey everywhere else.
    for (int row : {2, 3, 13, 25}) {
      EXPECT_EQ(s.At(1, row), (pc::Cell{0xB1, c.shade})) << row;
      EXPECT_EQ(s.At(80, row), (pc::Cell{0xB1, c.shade})) << row;
    }
    // The label covers columns 67 to 77, and column 78 after it is shade again.
    EXPECT_EQ(s.Text(67, 3, 11), " F1 - Help ");
    EXPECT_EQ(s.At(67, 3).attribute, c.help);
    EXPECT_EQ(s.At(77, 3).attribute, c.help);
    EXPECT_EQ(s.At(78, 3), (pc::Cell{0xB1, c.shade}));
    // The label covers columns 4 to 15, and column 3 before it is shade.
    EXPECT_EQ(s.Text(4, 3, 12), " ESC - Exit ");
    EXPECT_EQ(s.At(4, 3).attribute, c.exit);
    EXPECT_EQ(s.At(3, 3), (pc::Cell{0xB1, c.shade}));
    // The main menu starts with its bar on the first item.
    ExpectMenu(s, kMenus[0], 0, c.attr, c.monochrome);
    // Y at the exit question: the screen and mode given back, the farewell printed.
    EXPECT_EQ(p.rig->pc->screen.Mode(), c.adapter == pc::DisplayAdapter::Mono ? 7 : 3);
    EXPECT_TRUE(p.rig->pc->screen.Blink());
    EXPECT_EQ(p.rig->console->text, "\r\n Thank you for using NERAMOND\r\n");
    EXPECT_EQ(p.rig->machine->memory().ReadByte(0x0320), 0);
    // No XMS memory stays allocated once the program has ended.
    EXPECT_EQ(p.rig->pc->xms.Allocated(), 0u);
  }
}

// For each menu, the test checks the window at its first wait and after one Down. For submenus it
// also checks the main menu once ESC has closed them.
TEST(MenuTreeTest, EachMenuWindowAndItsItems) {
  for (const MenuWindow& m : kMenus) {
    SCOPED_TRACE(m.name);
    ProgramRig p;
    p.Type(m.open);
    // Down moves the bar to item 1, and ESC closes the submenu. The main menu's own ESC and Y then
    // end the program.
    if (*m.open) p.Press(key::Down).Press(key::Escape);
    p.Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(), 0);
    // The main menu's first wait is 0, so a submenu's first wait is 1. For the main menu only that
    // one shot is checked.
    const size_t first = *m.open ? 1 : 0;
    ExpectMenu(p.Shot(first), m, 0, VgaAttribute, false);
    if (*m.open) {
      ExpectMenu(p.Shot(first + 1), m, 1, VgaAttribute, false);
      // The main menu stays behind with its item highlighted again afterwards.
      ExpectMenu(p.Shot(first + 2), kMenus[0], static_cast<int>(std::string("WPBD").find(m.open)),
                 VgaAttribute, false);
    }
  }
}

// "/lcd" in lower case with a slash also selects monochrome. Wait 0 is the main menu and wait 1
// the partition menu.
TEST(MenuTreeTest, MonochromeMenusOnTheWayDown) {
  ProgramRig p;
  p.Type("P").Press(key::Escape).Press(key::Escape).Type("y");
  ASSERT_EQ(p.Main({"/lcd"}), 0);
  ExpectMenu(p.Shot(1), kMenus[2], 0, MonoAttribute, true);
}

// Waits: 0 the main menu, 1 after End with the bar on item 3, 2 the exit question, 3 the menu
// after N, and 4 the question again before Y.
TEST(ExitQuestionTest, NKeepsTheMenuAndYLeaves) {
  ProgramRig p;
  p.Press(key::End).Press(key::Escape).Type("n").Press(key::Escape).Type("y");
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 5u);
  const ScreenShot& ask = p.Shot(2);
  EXPECT_EQ(ask.Text(23, 15, 31), " Would you like to exit (Y/N)? ");
  // 0xA0 equals Colour(0, 10).
  EXPECT_EQ(ask.At(23, 15).attribute, 0xA0);
  // The cell one row above and one column left of the question text is the corner of its frame,
  // attribute 0x4B.
  EXPECT_EQ(ask.At(22, 14), (pc::Cell{0xD5, 0x4B}));
  ExpectMenu(p.Shot(3), kMenus[0], 3, VgaAttribute, false);           // the same item highlighted
  // The question's row reads as it did at wait 0, before the question was drawn over it.
  EXPECT_EQ(p.Shot(3).Text(23, 15, 31), p.Shot(0).Text(23, 15, 31));  // the question is gone
}

// Every help record: the title on the frame, the lines in order, the window
// as high as its lines.
struct HelpCase {
  // Empty for the main menu's own items.
  const char* open;  // keys to the menu
  // The number of Down presses before F1, and so the item whose record appears.
  int item;
  const char* title;
  // Printed in order, one per row, each after a leading blank.
  std::vector<std::string> lines;
};

// clang-format off
const std::vector<HelpCase> kHelp = {
    {"", 0, "[ HELP WARNINGS ]",
     {"This option tells you about possible and known conflicts between", "NERAMOND and other programs."}},
    {"", 1, "[ HELP MBR OPERATIONS ]",
     {"This option allows you to perform various operations related to the",
      "master boot record on the hard drive. This is the very first sector",
      "on a hard drive (head 0, cylinder 0, sector 1). It holds the partition",
      "table and some code to load the boot sector of the active partition."}},
    {"", 2, "[ HELP BR OPERATIONS ]",
     {"This option allows you to perform various operations related to the",
      "boot record on the hard drive. Boot record is the first sector of a",
      "logical DOS partition and it contains the BIOS Parameter Block."}},
    {"", 3, "[ HELP UTILITIES ]",
     {"This option allows you to access powerful disk manipulation", "routines to perform various operations.",
      "WARNING: NERAMOND provides you with precise tools to do micro-surgery",
      "on a hard drive.  Remember that incorrect usage can be fatal!"}},
    {"W", 0, "[ HELP WARNING ]", {"Tells you about the nature of operations NERAMOND performs."}},
    {"W", 1, "[ HELP INCOMPATIBILITY ]", {"Tells you about possible incompatibilities NERAMOND may cause."}},
    {"W", 2, "[ HELP RECOMMENDATIONS ]", {"Provides recommendations on the usage of NERAMOND."}},
    {"W", 3, "[ HELP DEFINITIONS ]", {"Defines certain terms as we use them so that you can avoid confusion."}},
    {"P", 0, "[ HELP SHOW MASTER BOOT RECORD ]",
     {"This option lets you look at the contents of the current master boot",
      "record (MBR). Display is first in HEX, and then in interpreted form.",
      "Hard drives partitioned using DOS FDISK program contain a structure",
      "called PARTITION TABLE within the MBR.  This table shows the",
      "layout of the disk and it is needed to be able to access the files", "stored on the disk."}},
    {"P", 1, "[ HELP BACKUP MASTER BOOT RECORD ]",
     {"This option lets you put a copy of the current master boot record (MBR)",
      "into a file.  It is a very good idea to have a copy of your partition",
      "table stored in a file on a floppy diskette in case it gets damaged."}},
    {"P", 2, "[ HELP REPLACE MASTER BOOT RECORD ]",
     {"This option lets you write the contents of a file onto the master boot", "record (MBR).",
      "WARNING: This command may cause DAMAGE if used incorrectly.",
      "Make sure you first backup the current MBR on a floppy diskette."}},
    {"P", 3, "[ HELP CONSTRUCT NEW MASTER BOOT RECORD ]",
     {"This option uses the current partition table to create a new", "master boot record (MBR) for the hard drive.",
      "MBR code is replaced to eradicate a possible virus. Use this option",
      "if the hard drive is infected with a partition sector virus."}},
    {"P", 4, "[ HELP MAKE MASTER BOOT RECORD ]",
     {"This option injects the current partition table into a file.",
      "The file should have a copy of a valid MBR with clean code.",
      "The updated file will NOT be written to the hard drive's MBR.",
      "You should use REPLACE MBR option to do that."}},
    {"P", 5, "[ HELP FIND MASTER BOOT RECORD ]",
     {"This option looks for a master boot record (MBR) in all but the",
      "first sector of the disk, where it is located in general.  Some",
      "viruses move the original MBR to a different sector, and put their",
      "own code in the very first sector of the disk. If you can find the",
      "original MBR, it is easy restore it: a copy found can be made the MBR.",
      "This operation may take", "several minutes to complete."}},
    {"P", 6, "[ HELP FIND EXTENDED PARTITION RECORD ]",
     {"This option looks for an extended partition record (XPR) in all but",
      "the first cylinder of the disk. This operation is useful when you need ",
      "to reconstruct the drive chain on a hard disk.  A record that no entry",
      "of the partition table covers can be put back as an extended partition.", "This operation may take several minutes to complete."}},
    {"B", 0, "[ HELP SHOW BOOT RECORD ]",
     {"This option lets you look at the contents of the active boot sector.",
      "Display is first in HEX, and then in interpreted form. Each DOS disk",
      "contains a data structure called BIOS PARAMETER BLOCK (or BPB) within",
      "the boot sector. This structure is extracted and displayed in",
      "interpreted form, showing the values of various fields in BPB."}},
    {"B", 1, "[ HELP FIND BOOT RECORD ]",
     {"This option looks for a boot record (BR) in all but the first sector",
      "of the disk.  A boot record found can be put back: as a partition in a",
      "free entry of the partition table, or as the first logical drive of an",
      "extended partition whose first record was lost.",
      "This operation may take several minutes to complete."}},
    {"B", 2, "[ HELP FRESHEN FLOPPY BOOT RECORD ]",
     {"Freshens boot sector on a diskette, thus removing boot sector viruses.",
      "If the diskette is bootable, and you want to keep it bootable, then",
      "use DOS SYS program to remove the boot sector virus."}},
    {"D", 0, "[ HELP DISPLAY SECTOR ]",
     {"This option lets you look at the contents of a given sector.  You can",
      "use PGDN and PGUP keys to move to the previous and the next sector. It",
      "is a convenient way to browse through your hard disk sector by sector."}},
    {"D", 1, "[ HELP EDIT SECTOR ]",
     {"This option allows you to edit a sector using hex or ASCII values.",
      "If the contents of the sector are modified, you will be asked if you",
      "would like to save the changes to the disk. PGUP and PGDN keys load",
      "the previous or the next sector accordingly. HOME and END keys let",
      "you move to the start or the end of the sector during editing. Arrow",
      "keys can be used to navigate through the sector a nibble at a time.",
      "Pressing F3 will move between hex and ASCII screens.", "WARNING: Incorrect usage can cause damage to data!"}},
    {"D", 2, "[ HELP COPY SECTOR TO FILE ]", {"This option lets you write the contents of a given sector to a file."}},
    {"D", 3, "[ HELP WRITE FILE TO SECTOR ]",
     {"This option lets you write the contents of a file to a sector.",
      "WARNING: This command may cause damage if used incorrectly."}},
    {"D", 4, "[ HELP MOVE SECTOR ]",
     {"This option allows you to copy a given sector to another sector.",
      "WARNING: Incorrect usage can cause damage to data!"}},
    {"D", 5, "[ HELP ZERO OUT SECTOR ]",
     {"This option allows you to write all zeroes to a sector.", "WARNING: Incorrect usage can cause damage to data!"}},
    {"D", 6, "[ HELP DISK PARAMETERS ]",
     {"This option shows the parameters for the first hard disk.",
      "These parameters include the number of heads, cylinder count,", "and the number of sectors per track."}},
};
// clang-format on

TEST(HelpTest, F1OnEveryItemShowsItsRecord) {
  for (const HelpCase& h : kHelp) {
    SCOPED_TRACE(h.title);
    ProgramRig p;
    p.Type(h.open);
    // Each Down adds one more key wait before F1.
    for (int i = 0; i < h.item; ++i)
      p.Press(key::Down);
    // F1 opens the record and "x" dismisses it.
    p.Press(key::F1).Type("x");
    if (*h.open) p.Press(key::Escape);
    p.Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(), 0);
    // Opening the submenu costs one wait and each Down one more; the record is the next wait. For
    // "P" item 6: 0 main, 1 partition menu, 2 to 7 after the downs, so the record is at 8 = 1 + 6
    // + 1.
    const size_t wait = (*h.open ? 1 : 0) + static_cast<size_t>(h.item) + 1;
    const ScreenShot& s = p.Shot(wait);
    const int n = static_cast<int>(h.lines.size());
    // The window's bottom stays on row 22 and its top rises with the line count: top = 18 - n.
    // Four lines give top 14, a blank row 15, text rows 16 to 19 and the prompt on row 21.
    const int top = 23 - n - 5;
    // The frame corners stand at columns 2 and 77 with attribute 0x0E. On failure Dump prints the
    // whole screen.
    EXPECT_EQ(s.At(2, top), (pc::Cell{0xD5, 0x0E})) << s.Dump();
    EXPECT_EQ(s.At(77, top), (pc::Cell{0xB8, 0x0E}));
    EXPECT_EQ(s.At(2, 22), (pc::Cell{0xD4, 0x0E}));
    const std::string title = h.title;
    // The title uses the same centring as the menus, between columns 2 and 77. "[ HELP WARNINGS ]"
    // has 17 characters, so start = 2 + 58 / 2 + 1 = 32.
    const int start = 2 + (75 - static_cast<int>(title.size())) / 2 + 1;
    EXPECT_EQ(s.Text(start, top, static_cast<int>(title.size())), title);
    // The row under the title is blank over the 74 interior columns 3 to 76.
    EXPECT_EQ(s.Text(3, top + 1, 74), std::string(74, ' '));
    for (int i = 0; i < n; ++i) {
      const std::string line = " " + h.lines[size_t(i)];
      // Each line is padded with blanks to the 74 interior columns.
      EXPECT_EQ(s.Text(3, top + 2 + i, 74), line + std::string(74 - line.size(), ' ')) << i;
      // Column 4 holds each line's first character after its leading blank.
      EXPECT_EQ(s.At(4, top + 2 + i).attribute, 0x70);
    }
    // The prompt stays on row 21 whatever the number of lines.
    EXPECT_EQ(s.Text(3, 21, 30), " Press a key to continue . . .");
    // The shadow along the bottom row and the right.
    EXPECT_EQ(s.At(79, top + 1).attribute & 0x8F, 0);
    EXPECT_EQ(s.At(10, 23).attribute & 0x8F, 0);
  }
}

// The warning screens: double horizontal and single vertical lines, frame
// yellow on dark grey, white text, an empty line first.
TEST(WarningScreenTest, EachScreenWithItsWindowAndText) {
  struct Case {
    const char* key;
    // background is the colour index of the text. Every screen's frame uses the same 0x8E.
    int left, top, right, bottom, background;
    const char* title;
    std::vector<std::string> lines;
    // clang-format off
  } cases[] = {
      {"U", 5, 8, 77, 20, 4, "[ WARNING ]",
       {" NERAMOND accesses the hard drive directly.  We recommend that",
        " you remove all memory resident programs such as disk caches",
        " before running NERAMOND to ensure correct operation.  For best",
        " results, start the computer from a system diskette with a simple",
        " CONFIG.SYS and AUTOEXEC.BAT.  If you installed a disk compression",
        " program on your hard drive, do NOT run NERAMOND!"}},
      {"I", 5, 8, 77, 21, 0, "[ INCOMPATIBILITIES ]",
       {" NERAMOND should not be run on non-standard hard drives",
        " prepared using disk compression programs such as Stacker.",
        " It is also wise not to use it on a hard drive that requires",
        " a special device driver to access, such as the one Ontrack's",
        " Disk Manager installs on large drives. If you have a hard disk",
        " partitioned to have another operating system such as XENIX as well",
        " as DOS, then you should not run NERAMOND on that system."}},
      {"R", 5, 8, 77, 18, 1, "[ RECOMMENDATIONS ]",
       {" We recommend that you remove all memory resident programs such",
        " as disk caches before running NERAMOND to ensure correct operation.",
        " For best results, start the computer from a system diskette with a",
        " simple CONFIG.SYS and AUTOEXEC.BAT."}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ProgramRig p;
    // W opens the warning menu, the case's letter opens the screen and "x" dismisses it. Waits: 0
    // main, 1 warning menu, 2 the screen, 3 the menu again.
    p.Type("W").Type(c.key).Type("x").Press(key::Escape).Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(), 0);
    const ScreenShot& s = p.Shot(2);
    // As in ExpectMenu, the frame's right column and bottom row are two columns and one row inside
    // the outer rectangle.
    const int fr = c.right - 2, fb = c.bottom - 1;
    // 0x8E equals Colour(14, 8). The text is Colour(15, background), for example 0x4F for the
    // usage warning.
    const uint8_t frame = 0x8E, text = Colour(15, c.background);
    EXPECT_EQ(s.At(c.left, c.top), (pc::Cell{0xD5, frame}));
    EXPECT_EQ(s.At(fr, c.top), (pc::Cell{0xB8, frame}));
    EXPECT_EQ(s.At(fr, fb), (pc::Cell{0xBE, frame}));
    EXPECT_EQ(s.At(c.left, fb), (pc::Cell{0xD4, frame}));
    // The left side just below the top corner is the single vertical line.
    EXPECT_EQ(s.At(c.left, c.top + 1), (pc::Cell{0xB3, frame}));
    const std::string title = c.title;
    // The title is centred as in ExpectMenu. "[ WARNING ]" between 5 and 75 starts at 5 + (70 -
    // 11) / 2 + 1 = 35.
    EXPECT_EQ(s.Text(c.left + (fr - c.left - static_cast<int>(title.size())) / 2 + 1, c.top,
                     static_cast<int>(title.size())),
              title);
    // x1 and width span the interior, fr - x1 columns. For the usage warning x1 = 6, width = 69
    // and y1 = 9.
    const int x1 = c.left + 1, width = fr - 1 - x1 + 1, y1 = c.top + 1;
    EXPECT_EQ(s.Text(x1, y1, width), std::string(size_t(width), ' '));
    for (size_t i = 0; i < c.lines.size(); ++i) {
      std::string expected = c.lines[i];
      expected.resize(size_t(width), ' ');
      // The lines start on the second interior row, each padded to the interior width.
      EXPECT_EQ(s.Text(x1, y1 + 1 + static_cast<int>(i), width), expected) << i;
      // Each line begins with a blank, so x1 + 1 holds its first letter.
      EXPECT_EQ(s.At(x1 + 1, y1 + 1 + static_cast<int>(i)).attribute, text);
    }
    // The prompt follows the last line after one blank row.
    EXPECT_EQ(s.Text(x1, y1 + 2 + static_cast<int>(c.lines.size()), 30),
              " Press a key to continue . . .");
    EXPECT_EQ(s.At(c.right, c.top + 1).attribute & 0x8F, 0);  // shadow
    // Back in the warning menu afterwards.
    ExpectMenu(p.Shot(3), kMenus[1], static_cast<int>(std::string("UIRD").find(c.key)),
               VgaAttribute, false);
  }
}

TEST(WarningScreenTest, DefinitionsShowTermsInYellowAndDefinitionsInWhite) {
  // An empty term marks a continuation row. Its definition text carries the indentation that lines
  // it up under the row before.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {" MBR (Master Boot Record):", " The first sector on track 0, head 0 of a"},
      {"", "                           hard disk, not floppy."},
      {" BR (Boot Record):", " The first logical sector of a DOS disk."},
      {" Partition Table:", " A structure, located inside the MBR, showing"},
      {"", "                  the layout of a hard disk."},
      {" BPB (Bios Parameter Block):", " A structure, located inside the BR,"},
      {"", "                             showing the organization of a disk."},
      {" FAT (File Allocation Table):", " A list of cluster numbers on the disk."},
      {" Cluster:", " Smallest allocation unit used by DOS to record files."},
      {" FDISK:", " A program included with DOS and used to partition a new disk"},
      {"", "        after low-level formatting."},
      {" Low-level format:", " A procedure done on new hard drives to initialize"},
      {"", "                   sectors so that they can record information."},
      {" DOS system diskette:", " A diskette that can be used to start a PC."},
  };
  // The same screen is run in colour and with -LCD.
  for (bool monochrome : {false, true}) {
    SCOPED_TRACE(monochrome ? "monochrome" : "colour");
    ProgramRig p;
    p.Type("WD").Type("x").Press(key::Escape).Press(key::Escape).Type("y");
    ASSERT_EQ(p.Main(monochrome ? std::vector<std::string>{"-LCD"} : std::vector<std::string>{}),
              0);
    // Waits: 0 main, 1 warning menu, 2 the definitions.
    const ScreenShot& s = p.Shot(2);
    // (4,3)-(78,23): frame columns 4-76, rows 3-22; text from column 5, row 4.
    EXPECT_EQ(s.At(4, 3), (pc::Cell{0xD5, monochrome ? uint8_t(0x70) : uint8_t(0x8E)}));
    EXPECT_EQ(s.At(76, 22).character, 0xBE);
    // The title is centred from column 5 over 72 columns: 5 + (72 - 15) / 2 = 33.
    EXPECT_EQ(s.Text(5 + (72 - 15) / 2, 3, 15), "[ DEFINITIONS ]");
    EXPECT_EQ(s.Text(5, 4, 71), std::string(71, ' '));
    // In colour, terms are 0x1E and definitions 0x1F; monochrome makes both 0x70.
    const uint8_t term = monochrome ? 0x70 : 0x1E, definition = monochrome ? 0x70 : 0x1F;
    for (size_t i = 0; i < rows.size(); ++i) {
      // The definitions start on row 5, after the blank row 4.
      const int row = 5 + static_cast<int>(i);
      const std::string& t = rows[i].first;
      const std::string line = t + rows[i].second;
      EXPECT_EQ(s.Text(5, row, static_cast<int>(line.size())), line) << i;
      if (!t.empty()) {
        // Column 6 is the term's first letter after its leading blank. Continuation rows have no
        // term to check.
        EXPECT_EQ(s.At(6, row).attribute, term) << i;
      }
      // Column 5 + size(term) + 1 is just past the definition's leading blank. On a continuation
      // row it is column 6, inside the indentation, which must still carry the definition
      // attribute.
      EXPECT_EQ(s.At(5 + static_cast<int>(t.size()) + 1, row).attribute, definition) << i;
    }
    // The prompt follows one blank row after the last definition.
    EXPECT_EQ(s.Text(5, 5 + static_cast<int>(rows.size()) + 1, 30),
              " Press a key to continue . . .");
  }
}

}  // namespace
}  // namespace qmx::repair
