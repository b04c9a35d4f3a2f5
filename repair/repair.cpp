/*
 * Runs the disk repair program and holds its disk access. RepairMain starts it in a fixed order:
 * options, DOS version, screen, a check of its own file, the INT 13h handler, the geometry, and
 * the MBR's partition types. Only then does the main menu run. BuildMenus ties each menu item to
 * an operation on the same Repair, and the main menu reaches its submenus through r.menus. Disk
 * transfers go through TransferSectors (C/H/S through the stored handler) or the LBA calls. Both
 * pass through Attempt's retries, and both refuse to run until ChooseDiskHandler has stored a
 * handler.
 */
#include "repair/repair.h"

#include <array>
#include <cctype>

#include "common/doshelp.h"
#include "common/selfcheck.h"
#include "repair/floppy.h"
#include "repair/helptext.h"
#include "repair/mbrops.h"
#include "repair/search.h"
#include "repair/sector.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kBlue = 1, kRed = 4, kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9,
              kLightGreen = 10, kYellow = 14, kWhite = 15;
// Single horizontal with double vertical lines: every menu's frame.
constexpr int kMenuFrame = 4;

// The hot key is each item's first character. The help is looked up by its title. An item built
// without an action does nothing when chosen, but F1 still shows its help.
MenuItem Item(std::string text, std::string_view helpTitle, std::function<void()> action = {}) {
  MenuItem item;
  item.hotKeyIndex = 0;
  item.text = std::move(text);
  item.action = std::move(action);
  item.helpMarker = kHasHelp;
  item.help = FindHelp(helpTitle);
  return item;
}

// The item count is narrowed to int16_t from the vector's size, and askBeforeExit becomes the
// kAskBeforeExit flag or 0.
MenuDefinition Menu(TextWindow window, std::vector<MenuItem> items, bool askBeforeExit = false) {
  MenuDefinition menu;
  menu.window = std::move(window);
  menu.itemColor = kBlack;
  menu.itemBackground = kLightGrey;
  menu.itemCount = static_cast<int16_t>(items.size());
  menu.items = std::move(items);
  menu.askBeforeExit = askBeforeExit ? kAskBeforeExit : 0;
  return menu;
}

// A menu of the main menu. The menus' tables are fixed and fit the screen
// (the menu tests open every one), so it runs until the user leaves it, and
// the main menu takes over again.
void RunSubmenu(Tui& tui, MenuDefinition& menu) {
  (void)RunMenu(tui, menu);
}

// The menus with their actions. Items whose operation the program does not
// carry have no action: choosing them does nothing, and F1 still explains them.
MenuTree BuildMenus(Repair& r) {
  // Every action captures r or its tui by reference, so the menus act on the Repair that built
  // them for as long as it lives.
  MenuTree m;
  Tui& tui = r.tui;
  m.warning = Menu(
      MakeWindow(5, 7, 32, 15, kWhite, kDarkGrey, kWhite, kRed, kMenuFrame, true,
                 "[ WARNING MENU ]"),
      {Item("Usage Warning", "[ HELP WARNING ]", [&tui] { ShowUsageWarning(tui); }),
       Item("Incompatibilities", "[ HELP INCOMPATIBILITY ]",
            [&tui] { ShowIncompatibilities(tui); }),
       Item("Recommendations", "[ HELP RECOMMENDATIONS ]", [&tui] { ShowRecommendations(tui); }),
       Item("Definitions", "[ HELP DEFINITIONS ]", [&tui] { ShowDefinitions(tui); })});
  m.partition = Menu(
      MakeWindow(49, 8, 78, 19, kWhite, kBlue, kYellow, kBlack, kMenuFrame, true,
                 "[ PARTITION RECORD OPS ]"),
      {Item("Show current MBR", "[ HELP SHOW MASTER BOOT RECORD ]", [&r] { ShowCurrentMbr(r); }),
       Item("Backup current MBR", "[ HELP BACKUP MASTER BOOT RECORD ]",
            [&r] { BackupCurrentMbr(r); }),
       Item("Replace current MBR", "[ HELP REPLACE MASTER BOOT RECORD ]",
            [&r] { ReplaceCurrentMbr(r); }),
       Item("Construct new MBR", "[ HELP CONSTRUCT NEW MASTER BOOT RECORD ]",
            [&r] { ConstructNewMbr(r); }),
       Item("Make MBR", "[ HELP MAKE MASTER BOOT RECORD ]", [&r] { MakeMbr(r); }),
       Item("Look for MBR", "[ HELP FIND MASTER BOOT RECORD ]", [&r] { LookForMbr(r); }),
       Item("Find XPBR", "[ HELP FIND EXTENDED PARTITION RECORD ]", [&r] { FindXpbr(r); })});
  m.bootRecord =
      Menu(MakeWindow(3, 9, 30, 16, kWhite, kLightGreen, kWhite, kRed, kMenuFrame, true,
                      "[ BR OPERATIONS MENU ]"),
           {Item("Display current BR", "[ HELP SHOW BOOT RECORD ]", [&r] { DisplayCurrentBr(r); }),
            Item("Find BR", "[ HELP FIND BOOT RECORD ]", [&r] { FindBr(r); }),
            Item("Ravelize floppy BR", "[ HELP FRESHEN FLOPPY BOOT RECORD ]",
                 [&r] { RavelizeFloppyBr(r); })});
  m.utilities = Menu(
      MakeWindow(48, 10, 75, 21, kWhite, kDarkGrey, kWhite, kRed, kMenuFrame, true,
                 "[ UTILITIES MENU ]"),
      {Item("Display sector", "[ HELP DISPLAY SECTOR ]", [&r] { DisplaySector(r); }),
       Item("Edit sector", "[ HELP EDIT SECTOR ]", [&r] { EditSector(r); }),
       Item("Copy sector to file", "[ HELP COPY SECTOR TO FILE ]", [&r] { CopySectorToFile(r); }),
       Item("Write file to sector", "[ HELP WRITE FILE TO SECTOR ]",
            [&r] { WriteFileToSector(r); }),
       Item("Move sector to sector", "[ HELP MOVE SECTOR ]", [&r] { MoveSector(r); }),
       Item("Zero out sector", "[ HELP ZERO OUT SECTOR ]", [&r] { ZeroOutSector(r); }),
       Item("Hard disk parameters", "[ HELP DISK PARAMETERS ]", [&r] { ShowDiskParameters(r); })});
  // The main menu's actions capture a pointer to r.menus rather than to m. The constructor assigns
  // the returned m to r.menus, so at run time the pointer reaches the stored submenus; a capture
  // of the local m would be left dangling after the return.
  MenuTree* tree = &r.menus;
  m.main = Menu(MakeWindow(24, 4, 56, 12, kWhite, kLightBlue, kBlue, kLightGreen, kMenuFrame, true,
                           "[ MAIN MENU ]"),
                {Item("WARNINGS & TERMS", "[ HELP WARNINGS ]",
                      [&tui, tree] { RunSubmenu(tui, tree->warning); }),
                 Item("PARTITION RECORD OPERATIONS", "[ HELP MBR OPERATIONS ]",
                      [&tui, tree] { RunSubmenu(tui, tree->partition); }),
                 Item("BOOT RECORD OPERATIONS", "[ HELP BR OPERATIONS ]",
                      [&tui, tree] { RunSubmenu(tui, tree->bootRecord); }),
                 Item("DISK UTILITIES", "[ HELP UTILITIES ]",
                      [&tui, tree] { RunSubmenu(tui, tree->utilities); })},
                true);
  return m;
}

// This writes straight to the console with attribute 7. It runs before InitScreen, so no window
// exists yet.
void ShowUsage(Repair& r) {
  pc::Console& console = r.machine().console();
  console.SetAttribute(7);
  console.ClearScreen();
  console.Write(BannerLine());
  console.Write("\r\n\r\n");
  console.Write("\r\n usage: NERAMOND  [{-|/}H?X] [{-|/}{LCD}]\r\n\n");
  console.Write(" -H or -? : Show command line options\r\n");
  console.Write(" -LCD     : Force monochrome (easier to read on laptops)\r\n");
  console.Write(" -X       : Compatibility with some DOS clones\r\n\n");
  console.Flush();
}

// The exit routine: the title line closes, the screen is given back and the
// farewell goes on the restored screen.
void ExitRoutine(Repair& r) {
  // The title line is closed before the screen is shut down, and the farewell comes after, so it
  // lands on the restored screen.
  CloseWindow(r.tui, r.titleLine);
  ShutdownScreen(r.tui);
  r.machine().console().Write("\r\n Thank you for using NERAMOND\r\n");
  r.machine().console().Flush();
}

// Runs every registered exit routine, ExitRoutine once it is registered, before the code is handed
// back.
[[nodiscard]] int Finish(Repair& r, int code) {
  r.exits.Run();
  return code;
}

// The program file checked against the checksum the build wrote into it. A
// changed file may carry a virus: the user is told and may quit. -1 to quit.
[[nodiscard]] int CheckOwnExecutable(Repair& r) {
  // A zero from the check means the file matches and nothing is shown.
  if (common::CheckExecutableIntegrity(r.programFile) == 0) return 0;
  ErrorBeep(r.machine());
  TextWindow window = MakeWindow(5, 10, 75, 17, kWhite, kBlack, kWhite, kRed, kMenuFrame, true,
                                 "[ INTEGRITY CHECK ]");
  // When the window cannot open, startup goes on as if the check had passed.
  if (OpenWindow(r.tui, window) != 0) return 0;
  PutText(r.tui, "\r\n NERAMOND's program file is not as it was built: it has been\r\n");
  PutText(r.tui, " changed, damaged or infected, and cannot be trusted.\r\n");
  PutText(r.tui, " Would you like to quit now (Y/N)? ");
  const bool quit = AskYesNo(r.tui);
  CloseWindow(r.tui, window);
  return quit ? -1 : 0;
}

// The current INT 13h vector, or the BIOS's own handler when it can be
// located (unless told not to look); an address of 0000:0000 is not stored.
void ChooseDiskHandler(Repair& r) {
  const pc::Memory& memory = r.machine().memory();
  // Vector 13h sits at 13h × 4 = 4Ch in the interrupt table, with the offset word at 4Ch and the
  // segment word at 4Eh.
  common::FarAddress address{memory.ReadWord(0x4E), memory.ReadWord(0x4C)};
  bool throughVector = true;
  // Compatibility mode (-X, or Windows found) keeps the vector. Otherwise a located BIOS handler
  // is used, and transfers are called directly instead of through the vector.
  if (!r.compatibilityMode) {
    common::FarAddress located;
    if (common::LocateBiosDiskHandler(memory, located)) {
      address = located;
      throughVector = false;
    }
  }
  // With no address stored, the marker stays unset, so every TransferSectors, ReadSectorsByLba and
  // WriteSectorsByLba call returns Failed.
  if (address.segment == 0 && address.offset == 0) return;
  r.diskHandler.address = address;
  r.diskHandler.throughVector = throughVector;
  r.diskHandler.marker = kHandlerStored;
}

// INT 13h function 08h for drive 80h; false when it fails.
[[nodiscard]] bool ProbeGeometry(Repair& r) {
  pc::DriveParameters p;
  if (r.machine().disks().GetParameters(0x80, p) != pc::biosstatus::Ok) return false;
  // The values go through the packed CX form. The cylinder count is the highest cylinder plus one.
  // The sectors per track are CX's low six bits, so at most 63.
  const uint16_t cx = layout::PackCylinderSector(p.maxCylinder, p.sectorsPerTrack);
  r.repairGeometry.maxHead = p.maxHead;
  r.repairGeometry.cylinders = static_cast<int16_t>(layout::CylinderOf(cx) + 1);
  r.repairGeometry.sectorsPerTrack = static_cast<int16_t>(cx & 0x3F);
  return true;
}

// The non-DOS partition question: true when the user chose to stop.
bool AbortForNonDosPartition(Repair& r) {
  TextWindow window = MakeWindow(5, 10, 75, 17, kWhite, kBlack, kWhite, kRed, kMenuFrame, true,
                                 "[ NON-DOS PARTITION ]");
  if (OpenWindow(r.tui, window) != 0) return false;
  PutText(r.tui, "\r\n It seems that your hard disk has non-DOS partitions.\r\n");
  PutText(r.tui, " NERAMOND may not work properly on such disks.\r\n");
  PutText(r.tui, " Would you like to abort operation now (Y/N)? ");
  const bool abort = AskYesNo(r.tui);
  CloseWindow(r.tui, window);
  if (!abort) return false;
  ShowMessageBox(r.tui, "Program aborting at user request due to non-DOS partition.", 0);
  return true;
}

// One call of the disk handler with the registers as the BIOS takes them.
[[nodiscard]] uint8_t CallHandler(Repair& r, int operation, uint8_t drive, int head, int cylinder,
                                  int sector, int count, std::span<uint8_t> buffer) {
  // The operation is the INT 13h function number: 0 reset, 2 read, 3 write, 4 verify. Any other
  // number returns BadCommand. Only reads and writes follow ChooseDiskHandler's choice between the
  // vector and the direct handler.
  pc::BiosDisks& disks = r.machine().disks();
  const bool vector = r.diskHandler.throughVector;
  switch (operation) {
    case 0:
      return disks.Reset(drive);
    case 2:
      return vector ? disks.ReadThroughVector(drive, cylinder, head, sector, count, buffer)
                    : disks.Read(drive, cylinder, head, sector, count, buffer);
    case 3:
      return vector ? disks.WriteThroughVector(drive, cylinder, head, sector, count, buffer)
                    : disks.Write(drive, cylinder, head, sector, count, buffer);
    case 4:
      return disks.Verify(drive, cylinder, head, sector, count);
    default:
      return pc::biosstatus::BadCommand;
  }
}

// Up to ten attempts of one transfer with a reset after each failure. A
// bad sector or track is passed back quietly; any other failure is shown.
template <typename Call, typename Reset>
[[nodiscard]] TransferResult Attempt(Repair& r, const Call& call, const Reset& reset) {
  // Only the last attempt's status decides between BadSector and Failed. The reset also runs after
  // the tenth failure.
  uint8_t status = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    status = call();
    if (status == pc::biosstatus::Ok) return TransferResult::Done;
    // A reset that fails shows in the next attempt, or in the last one's status.
    (void)reset();
  }
  // The BIOS status 0Ah is a flagged bad sector and 0Bh a flagged bad track. These are returned
  // without a message so that callers such as searches can go on.
  if (status == 0x0A || status == 0x0B) return TransferResult::BadSector;
  ShowMessageBox(r.tui, "Disk Access Error Occurred", 0);
  return TransferResult::Failed;
}

}  // namespace

// The menus are built once pc and tui exist. Their actions hold references to this object, so they
// act on it and never on a copy.
Repair::Repair(pc::FullScreenPc& p) : pc(p), tui(p) {
  menus = BuildMenus(*this);
}

// args[0] is skipped. An argument shorter than two characters, or not starting with '-' or '/', is
// ignored. The rest is uppercased, so "/lcd" matches. "LCD" is matched as a prefix, and a bare
// "-L" matches nothing. An 'H' or '?' ends parsing. For example, "-x /h -lcd" sets compatibility
// and usage but never reaches -lcd.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
    std::string rest = arg.substr(1);
    for (char& c : rest)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (rest.compare(0, 3, "LCD") == 0) {
      line.forceMonochrome = 1;
    } else if (rest[0] == 'X') {
      line.compatibilityMode = 1;
    } else if (rest[0] == '?' || rest[0] == 'H') {
      line.usage = true;
      break;
    }
  }
  return line;
}

TransferResult TransferSectors(Repair& r, int operation, uint8_t drive, int head, int cylinder,
                               int sector, int count, std::span<uint8_t> buffer) {
  // Transfers are refused when no handler is stored, for a zero count on anything but a reset, and
  // for sector 0, since C/H/S sectors count from 1.
  if (r.diskHandler.marker != kHandlerStored || (count == 0 && operation != 0) || sector == 0)
    return TransferResult::Failed;
  // What the registers carry: AL the count, CX the packed cylinder and
  // sector, DH the head.
  const uint16_t cx =
      layout::PackCylinderSector(static_cast<uint16_t>(cylinder), static_cast<uint16_t>(sector));
  // The cylinder and sector are taken back out of the packed CX, so they hold only what CX can
  // carry. The head and count are cut to one byte, so head 256 becomes 0.
  const int c = layout::CylinderOf(cx), s = layout::SectorOf(cx), h = head & 0xFF, n = count & 0xFF;
  // The reset goes the way of the transfer, through the stored handler.
  return Attempt(
      r, [&] { return CallHandler(r, operation, drive, h, c, s, n, buffer); },
      [&] { return CallHandler(r, 0, drive, h, c, s, n, buffer); });
}

// The LBA path always goes through BiosDisks for drive 80h, whichever handler ChooseDiskHandler
// chose. Only the stored marker is required.
TransferResult ReadSectorsByLba(Repair& r, uint64_t lba, int count, std::span<uint8_t> buffer) {
  if (r.diskHandler.marker != kHandlerStored || count <= 0) return TransferResult::Failed;
  pc::BiosDisks& disks = r.machine().disks();
  return Attempt(
      r, [&] { return disks.ReadSectors(0x80, lba, count, buffer); },
      [&] { return disks.Reset(0x80); });
}

TransferResult WriteSectorsByLba(Repair& r, uint64_t lba, int count,
                                 std::span<const uint8_t> buffer) {
  if (r.diskHandler.marker != kHandlerStored || count <= 0) return TransferResult::Failed;
  pc::BiosDisks& disks = r.machine().disks();
  return Attempt(
      r, [&] { return disks.WriteSectors(0x80, lba, count, buffer); },
      [&] { return disks.Reset(0x80); });
}

// A read past the probed cylinder count, with its head and sector in range, goes by LBA. For
// example, cylinder g.cylinders with head 0 and sector 1 is read by LBA. A head above maxHead, or
// a sector of 0, stays on the C/H/S path.
TransferResult ReadHardDiskSector(Repair& r, int head, int cylinder, int sector,
                                  std::span<uint8_t, layout::kSectorSize> buffer) {
  const common::DiskGeometry& g = r.repairGeometry;
  const bool pastWholeCylinders = cylinder >= g.cylinders && head >= 0 && head <= g.maxHead &&
                                  sector >= 1 && sector <= g.sectorsPerTrack;
  if (!pastWholeCylinders) return TransferSectors(r, 2, 0x80, head, cylinder, sector, 1, buffer);
  return ReadSectorsByLba(
      r, layout::LbaOf({cylinder, head, sector}, g.maxHead + 1, g.sectorsPerTrack), 1, buffer);
}

// The MBR is cylinder 0, head 0, sector 1 of drive 80h. The result is 0 when read and -1
// otherwise.
int ReadMbr(Repair& r, std::span<uint8_t, layout::kSectorSize> buffer) {
  return TransferSectors(r, 2, 0x80, 0, 0, 1, 1, buffer) == TransferResult::Done ? 0 : -1;
}

// The sector is copied into a local buffer because TransferSectors takes a writable span.
int WriteMbr(Repair& r, std::span<const uint8_t, layout::kSectorSize> buffer) {
  std::array<uint8_t, layout::kSectorSize> copy;
  std::copy(buffer.begin(), buffer.end(), copy.begin());
  return TransferSectors(r, 3, 0x80, 0, 0, 1, 1, copy) == TransferResult::Done ? 0 : -1;
}

// Only drives 0 and 1 are accepted. Any other drive returns -1 without touching the disk.
int ReadFloppyBootSector(Repair& r, uint8_t drive, std::span<uint8_t, layout::kSectorSize> buffer) {
  if (drive > 1) return -1;
  return TransferSectors(r, 2, drive, 0, 0, 1, 1, buffer) == TransferResult::Done ? 0 : -1;
}

int WriteFloppyBootSector(Repair& r, uint8_t drive,
                          std::span<const uint8_t, layout::kSectorSize> buffer) {
  if (drive > 1) return -1;
  std::array<uint8_t, layout::kSectorSize> copy;
  std::copy(buffer.begin(), buffer.end(), copy.begin());
  return TransferSectors(r, 3, drive, 0, 0, 1, 1, copy) == TransferResult::Done ? 0 : -1;
}

// Each of the four entries starts at 446 + 16 × i, with its type byte 4 bytes in. Entry 2's type,
// for example, is byte 482. Types 00h, 01h, 04h, 05h and 06h are passed over. The first entry of
// any other type decides at once: C0h–CFh sets the special flag and gives Secured, and anything
// else, FAT32's 0Bh and 0Ch among them, gives OtherType, so later entries go unread.
StartupPartitions CheckStartupPartitions(Repair& r) {
  std::array<uint8_t, layout::kSectorSize> mbr{};
  if (ReadMbr(r, mbr) != 0) {
    ErrorBeep(r.machine());
    ShowMessageBox(r.tui, "Cannot read MBR.", 0);
    return StartupPartitions::Unreadable;
  }
  r.specialPartitionFlag = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t type = mbr[446 + 16 * i + 4];
    if (type == 0x00 || type == 0x01 || type == 0x04 || type == 0x05 || type == 0x06) continue;
    if (type >= 0xC0 && type <= 0xCF) {
      r.specialPartitionFlag = kSpecialPartition;
      return StartupPartitions::Secured;
    }
    return StartupPartitions::OtherType;
  }
  return StartupPartitions::AllDos;
}

int RepairMain(Repair& r, const std::vector<std::string>& args) {
  Tui& tui = r.tui;
  FlushKeyboard(tui);

  // The command line only adds to flags the host may already have set; it never clears them.
  const CommandLine line = ParseCommandLine(args);
  // Monochrome may have been asked for already by the host (a terminal
  // without colours); the options add to what the program was given.
  r.forceMonochrome = r.forceMonochrome || line.forceMonochrome ? 1 : 0;
  r.compatibilityMode = r.compatibilityMode || line.compatibilityMode ? 1 : 0;
  if (line.usage) {
    ShowUsage(r);
    return 0;
  }

  // The DOS version is kept with the major number in the high byte, so 0300h is 3.0.
  GetDosVersion(r.machine(), r.errors);
  if (r.errors.dosVersion < 0x0300) {
    ErrorBeep(r.machine());
    r.machine().console().Write("\r\n NERAMOND requires DOS 3.0 or above.\r\n");
    r.machine().console().Flush();
    return 255;
  }
  // Windows forces compatibility mode, so ChooseDiskHandler keeps the INT 13h vector.
  if (common::WindowsPresent(r.machine())) r.compatibilityMode = 1;

  const uint16_t equipment = r.machine().environment().EquipmentWord();
  // In the equipment word, bit 0 says diskettes are present and bits 6–7 hold the drive count
  // minus one. Any of those bits set means two or more drives.
  if ((equipment & 0x0001) && (equipment & 0x00C0)) {
    r.singleFloppy = 0;
  } else {
    // The one diskette drive answers as A:.
    r.singleFloppy = 1;
    r.machine().memory().WriteByte(pc::Memory::Linear(0x0050, 0x0004), 0);
  }

  // A failure here returns before any exit routine is registered, so nothing is undone.
  if (InitScreen(tui, r.forceMonochrome) != 0) return 255;
  FillScreen(tui, 3, 8, 68);

  const bool monochrome = tui.screen.colourMode == 0;
  const uint8_t mainAttribute = tui.tty.Attribute();
  GotoXY(tui, 67, 3);
  SetTextAttribute(tui, monochrome ? 0x0F : 0x0E);
  PutText(tui, " F1 - Help ");
  GotoXY(tui, 4, 3);
  SetTextAttribute(tui, monochrome ? 0x0F : 0x4F);
  PutText(tui, " ESC - Exit ");
  SetTextAttribute(tui, mainAttribute);

  r.titleLine = MakeWindow(1, 1, 80, 1, kBlack, kLightGrey, kBlack, kLightGrey, 5, false);
  // The title line and the integrity check must both succeed before ExitRoutine is registered.
  // Until then, a failure closes the window and shuts down the screen here.
  bool started = OpenWindow(tui, r.titleLine) == 0;
  if (started) {
    PutText(tui, BannerLine());
    started = CheckOwnExecutable(r) == 0;
    if (started) r.exits.Register([&r] { ExitRoutine(r); });
  }
  if (!started) {
    CloseWindow(tui, r.titleLine);
    ShutdownScreen(tui);
    return 255;
  }

  // From here on, failures return through Finish, so the registered exit routines restore the
  // screen.
  InstallBreakAndErrorHandlers(tui, r.errors, r.exits);
  ChooseDiskHandler(r);
  // ProbeGeometry must come before CheckStartupPartitions and the menus, which read the disk
  // through repairGeometry and the stored handler.
  if (!ProbeGeometry(r)) return Finish(r, 255);
  if (CheckStartupPartitions(r) == StartupPartitions::OtherType && AbortForNonDosPartition(r))
    return Finish(r, 255);

  // The main menu's table is fixed and fits the screen (the menu tests open
  // every menu), so it runs until the user leaves it.
  (void)RunMenu(tui, r.menus.main);
  // An unreadable MBR or a secured partition still leads to the menu. Only a declined non-DOS
  // question or a failed probe ends the program early.
  return Finish(r, 0);
}

}  // namespace qmx::repair
