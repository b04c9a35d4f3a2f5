/*
 * Holds the text of every menu item's help screen and draws the four warning screens. The help
 * text is one table of records, built once on first use and searched by exact title. Three of the
 * warning screens share one routine: open a framed window, print an empty line and the lines, show
 * the key prompt, wait, close. The definitions screen opens its window the same way but switches
 * the text attribute between each term and its definition. If a window cannot be opened, the
 * screen returns at once, with nothing printed and no key awaited.
 */
#include "repair/helptext.h"

#include <array>
#include <string>
#include <vector>

namespace qmx::repair {
namespace {

// Wraps a title and its lines as one record of the table below.
HelpRecord Help(std::string title, std::vector<std::string> lines) {
  HelpRecord record;
  // The count is taken before `lines` is moved into the record; after the move, the moved-from
  // vector's size could no longer be relied on. The longest record here, EDIT SECTOR, has 8 lines,
  // well inside int16_t.
  record.lineCount = static_cast<int16_t>(lines.size());
  record.title = std::move(title);
  record.lines = std::move(lines);
  return record;
}

// One table of every help screen's text; it is data, not steps, and reads
// best whole, so it stays one function above the length limit.
const std::vector<HelpRecord>& HelpRecords() {  // NOLINT(readability-function-size)
  // A function-local static: it is built on the first call and lives to the end of the program, so
  // the pointers FindHelp hands out stay valid. A title must match what callers pass to FindHelp
  // character for character, brackets and spaces included. Lookup goes by title, so the order of
  // the records only groups them by menu.
  static const std::vector<HelpRecord> records = {
      // Main menu.
      Help("[ HELP WARNINGS ]", {"This option tells you about possible and known conflicts between",
                                 "NERAMOND and other programs."}),
      Help("[ HELP MBR OPERATIONS ]",
           {"This option allows you to perform various operations related to the",
            "master boot record on the hard drive. This is the very first sector",
            "on a hard drive (head 0, cylinder 0, sector 1). It holds the partition",
            "table and some code to load the boot sector of the active partition."}),
      Help("[ HELP BR OPERATIONS ]",
           {"This option allows you to perform various operations related to the",
            "boot record on the hard drive. Boot record is the first sector of a",
            "logical DOS partition and it contains the BIOS Parameter Block."}),
      Help("[ HELP UTILITIES ]",
           {"This option allows you to access powerful disk manipulation",
            "routines to perform various operations.",
            "WARNING: NERAMOND provides you with precise tools to do micro-surgery",
            "on a hard drive.  Remember that incorrect usage can be fatal!"}),
      // Warning menu.
      Help("[ HELP WARNING ]", {"Tells you about the nature of operations NERAMOND performs."}),
      Help("[ HELP INCOMPATIBILITY ]",
           {"Tells you about possible incompatibilities NERAMOND may cause."}),
      Help("[ HELP RECOMMENDATIONS ]", {"Provides recommendations on the usage of NERAMOND."}),
      Help("[ HELP DEFINITIONS ]",
           {"Defines certain terms as we use them so that you can avoid confusion."}),
      // Partition record menu.
      Help("[ HELP SHOW MASTER BOOT RECORD ]",
           {"This option lets you look at the contents of the current master boot",
            "record (MBR). Display is first in HEX, and then in interpreted form.",
            "Hard drives partitioned using DOS FDISK program contain a structure",
            "called PARTITION TABLE within the MBR.  This table shows the",
            "layout of the disk and it is needed to be able to access the files",
            "stored on the disk."}),
      Help("[ HELP BACKUP MASTER BOOT RECORD ]",
           {"This option lets you put a copy of the current master boot record (MBR)",
            "into a file.  It is a very good idea to have a copy of your partition",
            "table stored in a file on a floppy diskette in case it gets damaged."}),
      Help("[ HELP REPLACE MASTER BOOT RECORD ]",
           {"This option lets you write the contents of a file onto the master boot",
            "record (MBR).", "WARNING: This command may cause DAMAGE if used incorrectly.",
            "Make sure you first backup the current MBR on a floppy diskette."}),
      Help("[ HELP CONSTRUCT NEW MASTER BOOT RECORD ]",
           {"This option uses the current partition table to create a new",
            "master boot record (MBR) for the hard drive.",
            "MBR code is replaced to eradicate a possible virus. Use this option",
            "if the hard drive is infected with a partition sector virus."}),
      Help("[ HELP MAKE MASTER BOOT RECORD ]",
           {"This option injects the current partition table into a file.",
            "The file should have a copy of a valid MBR with clean code.",
            "The updated file will NOT be written to the hard drive's MBR.",
            "You should use REPLACE MBR option to do that."}),
      Help("[ HELP FIND MASTER BOOT RECORD ]",
           {"This option looks for a master boot record (MBR) in all but the",
            "first sector of the disk, where it is located in general.  Some",
            "viruses move the original MBR to a different sector, and put their",
            "own code in the very first sector of the disk. If you can find the",
            "original MBR, it is easy restore it: a copy found can be made the MBR.",
            "This operation may take", "several minutes to complete."}),
      Help("[ HELP FIND EXTENDED PARTITION RECORD ]",
           {"This option looks for an extended partition record (XPR) in all but",
            "the first cylinder of the disk. This operation is useful when you need ",
            "to reconstruct the drive chain on a hard disk.  A record that no entry",
            "of the partition table covers can be put back as an extended partition.",
            "This operation may take several minutes to complete."}),
      // Boot record menu.
      Help("[ HELP SHOW BOOT RECORD ]",
           {"This option lets you look at the contents of the active boot sector.",
            "Display is first in HEX, and then in interpreted form. Each DOS disk",
            "contains a data structure called BIOS PARAMETER BLOCK (or BPB) within",
            "the boot sector. This structure is extracted and displayed in",
            "interpreted form, showing the values of various fields in BPB."}),
      Help("[ HELP FIND BOOT RECORD ]",
           {"This option looks for a boot record (BR) in all but the first sector",
            "of the disk.  A boot record found can be put back: as a partition in a",
            "free entry of the partition table, or as the first logical drive of an",
            "extended partition whose first record was lost.",
            "This operation may take several minutes to complete."}),
      Help("[ HELP FRESHEN FLOPPY BOOT RECORD ]",
           {"Freshens boot sector on a diskette, thus removing boot sector viruses.",
            "If the diskette is bootable, and you want to keep it bootable, then",
            "use DOS SYS program to remove the boot sector virus."}),
      // Utilities menu.
      Help("[ HELP DISPLAY SECTOR ]",
           {"This option lets you look at the contents of a given sector.  You can",
            "use PGDN and PGUP keys to move to the previous and the next sector. It",
            "is a convenient way to browse through your hard disk sector by sector."}),
      Help("[ HELP EDIT SECTOR ]",
           {"This option allows you to edit a sector using hex or ASCII values.",
            "If the contents of the sector are modified, you will be asked if you",
            "would like to save the changes to the disk. PGUP and PGDN keys load",
            "the previous or the next sector accordingly. HOME and END keys let",
            "you move to the start or the end of the sector during editing. Arrow",
            "keys can be used to navigate through the sector a nibble at a time.",
            "Pressing F3 will move between hex and ASCII screens.",
            "WARNING: Incorrect usage can cause damage to data!"}),
      Help("[ HELP COPY SECTOR TO FILE ]",
           {"This option lets you write the contents of a given sector to a file."}),
      Help("[ HELP WRITE FILE TO SECTOR ]",
           {"This option lets you write the contents of a file to a sector.",
            "WARNING: This command may cause damage if used incorrectly."}),
      Help("[ HELP MOVE SECTOR ]",
           {"This option allows you to copy a given sector to another sector.",
            "WARNING: Incorrect usage can cause damage to data!"}),
      Help("[ HELP ZERO OUT SECTOR ]", {"This option allows you to write all zeroes to a sector.",
                                        "WARNING: Incorrect usage can cause damage to data!"}),
      Help("[ HELP DISK PARAMETERS ]",
           {"This option shows the parameters for the first hard disk.",
            "These parameters include the number of heads, cylinder count,",
            "and the number of sectors per track."}),
  };
  // A reference to the one static table, so no caller copies it.
  return records;
}

// A warning screen: its window, an empty line, the lines, the key wait.
void ShowWarningScreen(Tui& tui, TextWindow window, const std::vector<std::string_view>& lines) {
  // A window that fails to open is not closed and no key is awaited; the screen simply does not
  // appear.
  if (OpenWindow(tui, window) != 0) return;
  // The blank line separates the text from the window's top frame.
  PutText(tui, "\r\n");
  // Each line ends with "\r\n", so the next line starts at the left edge, one row down.
  for (std::string_view line : lines) {
    PutText(tui, line);
    PutText(tui, "\r\n");
  }
  // The prompt has no line break after it, so the cursor stays at its end while the key is
  // awaited.
  PutText(tui, "\r\n Press a key to continue . . .");
  WaitForKey(tui);
  // The window is closed only after the key, so the text stays up until the user answers.
  CloseWindow(tui, window);
}

// White on a background, frame yellow on dark grey, double horizontal and
// single vertical lines, shadow.
TextWindow WarningWindow(int left, int top, int right, int bottom, int background,
                         std::string_view title) {
  // Only the corners, the background and the title differ between the warning screens; the text
  // colour, frame colours, line style and shadow are fixed here.
  return MakeWindow(left, top, right, bottom, 15, background, 14, 8, 3, true, title);
}

}  // namespace

// A linear scan of the table; the first record whose title matches is returned. Null when no title
// matches, so a caller must check before using the record.
const HelpRecord* FindHelp(std::string_view title) {
  for (const HelpRecord& record : HelpRecords())
    if (record.title == title) return &record;
  return nullptr;
}

void ShowUsageWarning(Tui& tui) {
  // Each window's bottom row is 14 plus the number of text lines: six lines here end at row 20.
  // Every line starts with a space, which holds the text one column off the left frame.
  ShowWarningScreen(tui, WarningWindow(5, 8, 77, 20, 4, "[ WARNING ]"),
                    {" NERAMOND accesses the hard drive directly.  We recommend that",
                     " you remove all memory resident programs such as disk caches",
                     " before running NERAMOND to ensure correct operation.  For best",
                     " results, start the computer from a system diskette with a simple",
                     " CONFIG.SYS and AUTOEXEC.BAT.  If you installed a disk compression",
                     " program on your hard drive, do NOT run NERAMOND!"});
}

// Seven lines, so by the same rule the window ends one row lower than the usage warning, at 21.
void ShowIncompatibilities(Tui& tui) {
  ShowWarningScreen(tui, WarningWindow(5, 8, 77, 21, 0, "[ INCOMPATIBILITIES ]"),
                    {" NERAMOND should not be run on non-standard hard drives",
                     " prepared using disk compression programs such as Stacker.",
                     " It is also wise not to use it on a hard drive that requires",
                     " a special device driver to access, such as the one Ontrack's",
                     " Disk Manager installs on large drives. If you have a hard disk",
                     " partitioned to have another operating system such as XENIX as well",
                     " as DOS, then you should not run NERAMOND on that system."});
}

// Four lines, so the window ends at row 18.
void ShowRecommendations(Tui& tui) {
  ShowWarningScreen(tui, WarningWindow(5, 8, 77, 18, 1, "[ RECOMMENDATIONS ]"),
                    {" We recommend that you remove all memory resident programs such",
                     " as disk caches before running NERAMOND to ensure correct operation.",
                     " For best results, start the computer from a system diskette with a",
                     " simple CONFIG.SYS and AUTOEXEC.BAT."});
}

// Each term and the first line of its definition share one row, because no line break follows the
// term. Continuation lines start with as many spaces as the term takes, plus the first line's
// leading space, so the text lines up. For example, " Partition Table:" takes 17 columns, so its
// second line starts with 18 spaces.
void ShowDefinitions(Tui& tui) {
  struct Term {
    std::string_view term;
    std::vector<std::string_view> definition;
  };
  // Static, so the term table is built once and reused on every later call.
  static const Term kTerms[] = {
      {" MBR (Master Boot Record):",
       {" The first sector on track 0, head 0 of a",
        "                           hard disk, not floppy."}},
      {" BR (Boot Record):", {" The first logical sector of a DOS disk."}},
      {" Partition Table:",
       {" A structure, located inside the MBR, showing",
        "                  the layout of a hard disk."}},
      {" BPB (Bios Parameter Block):",
       {" A structure, located inside the BR,",
        "                             showing the organization of a disk."}},
      {" FAT (File Allocation Table):", {" A list of cluster numbers on the disk."}},
      {" Cluster:", {" Smallest allocation unit used by DOS to record files."}},
      {" FDISK:",
       {" A program included with DOS and used to partition a new disk",
        "        after low-level formatting."}},
      {" Low-level format:",
       {" A procedure done on new hard drives to initialize",
        "                   sectors so that they can record information."}},
      {" DOS system diskette:", {" A diskette that can be used to start a PC."}},
  };
  // Larger than the other warning screens: nine terms with fourteen definition lines between them
  // need rows 3 to 23.
  TextWindow window = WarningWindow(4, 3, 78, 23, 1, "[ DEFINITIONS ]");
  // As with the other screens, a window that fails to open ends the call before anything is
  // printed.
  if (OpenWindow(tui, window) != 0) return;
  // In colour the terms stand out in yellow; in monochrome all is the window's attribute.
  const bool colour = tui.screen.colourMode != 0;
  // Read after the window is opened, so this is the window's own attribute. It is put back before
  // the prompt.
  const uint8_t plain = tui.tty.Attribute();
  // The background given here matches the window's background, 1, so the coloured text blends into
  // the window's fill.
  const uint8_t termAttribute = colour ? ComposeAttribute(tui, 1, 14) : plain;
  const uint8_t definitionAttribute = colour ? ComposeAttribute(tui, 1, 15) : plain;
  PutText(tui, "\r\n");
  for (const Term& t : kTerms) {
    // Set again for every term, because the previous definition left the definition attribute in
    // force.
    SetTextAttribute(tui, termAttribute);
    PutText(tui, t.term);
    SetTextAttribute(tui, definitionAttribute);
    for (std::string_view line : t.definition) {
      PutText(tui, line);
      PutText(tui, "\r\n");
    }
  }
  // Restored so that the prompt appears in the window's plain attribute rather than in the last
  // definition's.
  SetTextAttribute(tui, plain);
  PutText(tui, "\r\n Press a key to continue . . .");
  WaitForKey(tui);
  CloseWindow(tui, window);
}

}  // namespace qmx::repair
