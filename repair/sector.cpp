#include "repair/sector.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/format.h"
#include "pc/video.h"
#include "repair/picker.h"
#include "repair/sectorfile.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kRed = 4, kMagenta = 5, kLightGrey = 7,
              kDarkGrey = 8, kLightCyan = 11, kYellow = 14, kWhite = 15;
constexpr int kDoubleLines = 0, kSingleLines = 1, kDoubleHorizontal = 3;

constexpr int kRead = 2, kWrite = 3;
constexpr uint8_t kHardDisk = 0x80;
// Rows of the dump, bytes in a row, and where the text column starts.
constexpr int kDumpRows = 21, kRowBytes = 25, kTextColumn = 53;
constexpr int kLastHexColumn = 50, kLastTextColumn = 77;
constexpr int kLastRowHexColumn = 24, kLastRowTextColumn = 64;  // row 21 holds 12 bytes

// The display's and the editor's sector number stands above the byte offset.
constexpr int kLbaColumn = 22;
// "#" and up to nine digits: every sector a cylinder of the location reaches.
constexpr int kLbaEntryLength = 10;
// The window row of the move and zero-out windows under their confirmation.
constexpr int kBelowConfirmationRow = 9;

constexpr const char* kInvalidLocation = "Invalid location entered.";
constexpr const char* kAskSaveChanges = " Would you like to save changes to the disk (Y/N)? ";

char HexDigit(int nibble) {
  return "0123456789ABCDEF"[nibble & 0x0F];
}
char Shown(uint8_t byte) {
  return byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '.';
}

// A number as the run-time's atoi reads it: blanks, a sign, then the leading
// digits; text without digits is 0. Large values stay large (out of range).
int LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 1000000)
    value = value * 10 + (text[i++] - '0');
  return static_cast<int>(negative ? -value : value);
}

void SetCursorShape(Tui& tui, uint16_t shape) {
  pc::VideoRegs regs{0x0100, 0, shape};
  tui.pc.video.Int10(regs);
}

// The block cursor of the hex pane: every scan line of the cell.
uint16_t BlockCursorShape(const Tui& tui) {
  return tui.screen.colourMode ? 0x0007 : 0x000D;
}

// Text at window column x, row y in `attribute`; the window's attribute after.
void PutAt(Tui& tui, int x, int y, uint8_t attribute, const std::string& text) {
  const uint8_t normal = tui.tty.Attribute();
  GotoXY(tui, x, y);
  SetTextAttribute(tui, attribute);
  PutText(tui, text);
  SetTextAttribute(tui, normal);
}

// The sector number of a location, counted from 0 as dd, sfdisk and the
// partition tools count it, on the geometry the screens use.
uint64_t LbaOf(const Repair& r, const Location& l) {
  const common::DiskGeometry& g = r.repairGeometry;
  return layout::LbaOf({l.cylinder, l.head, l.sector}, g.maxHead + 1, g.sectorsPerTrack);
}

unsigned long long LbaNumber(const Repair& r, const Location& l) {
  return static_cast<unsigned long long>(LbaOf(r, l));
}

std::string LocationText(const Repair& r, const Location& l) {
  return common::Format("[ %-2d %-3d %-2d ] LBA: %llu", l.head, l.cylinder, l.sector,
                        LbaNumber(r, l));
}

// A sector the disk holds past its last whole cylinder: no C/H/S transfer
// reaches it (its cylinder would wrap onto another), so it goes by its LBA.
bool PastWholeCylinders(Repair& r, const Location& l) {
  return l.cylinder >= r.repairGeometry.cylinders &&
         LbaOf(r, l) < r.machine().disks().DiskSectors(kHardDisk);
}

// A sector the disk calls bad (BadSector) is a failure for the utilities: its
// buffer holds nothing that was read, so it is neither copied nor saved, and a
// write the disk refused did not happen; either way the action says it failed
// rather than report success.
[[nodiscard]] TransferResult Transfer(Repair& r, int operation, const Location& l,
                                      std::span<uint8_t, layout::kSectorSize> buffer) {
  if (PastWholeCylinders(r, l)) {
    return operation == kWrite ? WriteSectorsByLba(r, LbaOf(r, l), 1, buffer)
                               : ReadSectorsByLba(r, LbaOf(r, l), 1, buffer);
  }
  return TransferSectors(r, operation, kHardDisk, l.head, l.cylinder, l.sector, 1, buffer);
}

// The windows of the sector utilities: white on blue, with a shadow.
TextWindow UtilityWindow(int left, int top, int right, int bottom, int frameColor,
                         int frameBackground, int frameStyle, const char* title) {
  return MakeWindow(left, top, right, bottom, kWhite, kBlue, frameColor, frameBackground,
                    frameStyle, true, title);
}

// A confirmation: white on dark grey, framed yellow on black, with a shadow.
// True for Y; false for N, or when the window cannot open.
bool Confirm(Repair& r, const char* title, int frameStyle, const std::string& question) {
  TextWindow window =
      MakeWindow(10, 11, 72, 14, kWhite, kDarkGrey, kYellow, kBlack, frameStyle, true, title);
  if (OpenWindow(r.tui, window) != 0) {
    ErrorBeep(r.machine());
    return false;
  }
  PutText(r.tui, question);
  const bool yes = AskYesNo(r.tui);
  CloseWindow(r.tui, window);
  return yes;
}

// A line on a free row of the move and zero-out windows, below where their
// confirmation opens so that it stays in view during the question; the
// cursor goes back where it was, for the result that follows.
void PutBelowConfirmation(Repair& r, const std::string& text) {
  const int x = r.tui.tty.WhereX(), y = r.tui.tty.WhereY();
  GotoXY(r.tui, 1, kBelowConfirmationRow);
  PutText(r.tui, text);
  GotoXY(r.tui, x, y);
}

// A result printed in the action's window, shown for two seconds.
void ShowResult(Repair& r, const std::string& text) {
  PutText(r.tui, text);
  PauseMilliseconds(r.tui, 2000);
}

// " Warning: " in red (in colour), the rest of the line in white.
void PrintWarning(Repair& r) {
  const uint8_t normal = r.tui.tty.Attribute();
  SetTextAttribute(r.tui, ComposeAttribute(r.tui, kBlue, kRed));
  PutText(r.tui, " Warning: ");
  SetTextAttribute(r.tui, normal);
  PutText(r.tui, " This command may cause damage if used incorrectly.\r\n");
}

// Location entry for the display and the editor: a refused entry is told in
// the message box. True when a location was given.
[[nodiscard]] bool EnterForView(Repair& r, Location& location) {
  const LocationEntry entered = EnterLocation(r, location);
  if (entered == LocationEntry::Invalid) ShowMessageBox(r.tui, kInvalidLocation, 0);
  return entered == LocationEntry::Given;
}

void ReadFailed(Repair& r, const Location& l) {
  ErrorBeep(r.machine());
  ShowMessageBox(r.tui, "Cannot read sector: " + LocationText(r, l), 0);
}

// The sector number beside the head, cylinder and sector of the display and
// the editor, on the free row above their line; padded so that a shorter
// number leaves nothing of the last one behind.
void PutLba(Repair& r, const Location& l) {
  PutAt(r.tui, kLbaColumn, 22, r.tui.tty.Attribute(),
        common::Format(" LBA: %-10llu", LbaNumber(r, l)));
}

// One line of the location entry: its prompt, range and default.
struct LocationField {
  const char* prompt;
  int limit;
  int16_t defaultValue;
  int length;  // characters the line may hold
};

// Prints a field and reads it over its default (typing replaces it). The
// first field also takes "#" and a sector number: once the field is full
// with a "#" in front, the line goes on for the rest of the digits.
LineEnd ReadLocationField(Tui& tui, const LocationField& f, bool first, std::string& line) {
  PrintF(tui, f.prompt, f.limit, f.defaultValue);
  GotoXY(tui, tui.tty.WhereX() - 4, tui.tty.WhereY());
  const LineEnd end = ReadLine(tui, f.length + 1, line);
  if (end != LineEnd::Entered || !first || !line.starts_with('#') ||
      static_cast<int>(line.size()) < f.length)
    return end;
  std::string more;
  const LineEnd rest = ReadLine(tui, kLbaEntryLength - f.length + 1, more);
  line += more;
  return rest;
}

// "#" and a sector number: the location of that sector, when the disk holds
// it and its cylinder fits a location; digits only.
std::optional<Location> LocationOfLba(Repair& r, const std::string& text) {
  const common::DiskGeometry& g = r.repairGeometry;
  if (text.size() < 2 || g.maxHead < 0 || g.sectorsPerTrack < 1) return std::nullopt;
  uint64_t lba = 0;
  for (const char c : text.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    lba = lba * 10 + static_cast<uint64_t>(c - '0');
  }
  if (lba >= r.machine().disks().DiskSectors(kHardDisk)) return std::nullopt;
  const layout::Chs at = layout::ChsOf(lba, g.maxHead + 1, g.sectorsPerTrack);
  if (at.cylinder > std::numeric_limits<int16_t>::max()) return std::nullopt;
  return Location{static_cast<int16_t>(at.head), static_cast<int16_t>(at.cylinder),
                  static_cast<int16_t>(at.sector)};
}

TextWindow ViewWindow(const char* title) {
  return MakeWindow(1, 1, 80, 25, kBlack, kLightGrey, kWhite, kRed, kSingleLines, false, title);
}

// The editor on one sector: its buffer, the cursor in window coordinates and
// the pane it is in (column 1 the hex digits, column 53 the characters).
struct Editor {
  Repair& r;
  std::array<uint8_t, layout::kSectorSize>& buffer;
  int x = 1, y = 1, p = 1;
  bool changed = false;

  bool Hex() const { return p == 1; }
  int ByteIndex() const { return (y - 1) * kRowBytes + (Hex() ? (x - 1) / 2 : x - kTextColumn); }
  int LastColumn() const { return Hex() ? kLastHexColumn : kLastTextColumn; }
  int LastRowColumn() const { return Hex() ? kLastRowHexColumn : kLastRowTextColumn; }
  uint8_t Yellow() const { return ComposeAttribute(r.tui, kLightGrey, kYellow); }
  void Beep() { ErrorBeep(r.machine()); }

  void Home() {
    x = p;
    y = 1;
  }
  void End() {
    x = LastRowColumn();
    y = kDumpRows;
  }
  void Up() {
    if (y == 1) return Beep();
    --y;
  }
  void Down() {
    if (y == kDumpRows || (y == kDumpRows - 1 && x > LastRowColumn())) return Beep();
    ++y;
  }
  void Left() {
    if (x == p && y == 1) return Beep();
    if (x == p) {
      x = LastColumn();
      --y;
    } else {
      --x;
    }
  }
  void Right() {
    if (y == kDumpRows && x == LastRowColumn()) return Beep();
    if (x == LastColumn()) {
      x = p;
      ++y;
    } else {
      ++x;
    }
  }
  void TogglePane() {
    if (Hex()) {
      x = (x + 1) / 2 + 52;
      p = kTextColumn;
      SetCursorShape(r.tui, NormalCursorShape(r.tui));
    } else {
      x = 2 * (x - kTextColumn) + 1;
      p = 1;
      SetCursorShape(r.tui, BlockCursorShape(r.tui));
    }
  }
  void TypeHex(int key) {
    const int c = std::toupper(key);
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return;
    uint8_t& byte = buffer[static_cast<size_t>(ByteIndex())];
    const bool high = x % 2 == 1;
    if (digit != (high ? byte >> 4 : byte & 0x0F)) {
      byte = static_cast<uint8_t>(high ? (digit << 4) | (byte & 0x0F) : (byte & 0xF0) | digit);
      changed = true;
      PutAt(r.tui, x, y, Yellow(), std::string(1, HexDigit(digit)));
      PutAt(r.tui, (x - 1) / 2 + kTextColumn, y, Yellow(), std::string(1, Shown(byte)));
    }
    if (x == kLastHexColumn) {
      x = 1;
      ++y;
    } else if (!(y == kDumpRows && x == kLastRowHexColumn)) {
      ++x;
    }
  }
  void TypeText(int key) {
    uint8_t& byte = buffer[static_cast<size_t>(ByteIndex())];
    if (key != byte) {
      byte = static_cast<uint8_t>(key);
      changed = true;
      PutAt(r.tui, x, y, Yellow(), std::string(1, Shown(byte)));
      PutAt(r.tui, 2 * (x - kTextColumn) + 1, y, Yellow(), {HexDigit(byte >> 4), HexDigit(byte)});
    }
    if (x > kLastTextColumn - 1) {
      x = kTextColumn;
      ++y;
    } else if (!(y == kDumpRows && x == kLastRowTextColumn)) {
      ++x;
    }
  }
};

// How the editor's key loop was left.
enum class Leave { Escape, Step };

}  // namespace

uint16_t Crc16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

LocationEntry EnterLocation(Repair& r, Location& location) {
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(12, 13, 45, 20, kBlue, kLightGrey, kBlack, kLightCyan,
                                 kDoubleLines, true, "[ LOCATION ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return LocationEntry::Invalid;
  }
  FlushKeyboard(tui);
  const common::DiskGeometry& g = r.repairGeometry;
  const LocationField fields[] = {
      {"\r\n Head [0 - %-4d]   : %-4d", g.maxHead, r.lastLocation.head, 3},
      {"\r\n Cyl  [0 - %-4d]   : %-4d", g.cylinders, r.lastLocation.cylinder, 5},
      {"\r\n Sec  [1 - %-4d]   : %-4d", g.sectorsPerTrack, r.lastLocation.sector, 3}};
  int values[3] = {};
  std::optional<Location> entered;
  LocationEntry result = LocationEntry::Given;
  for (int i = 0; i < 3; ++i) {
    std::string line;
    if (ReadLocationField(tui, fields[i], i == 0, line) != LineEnd::Entered) {
      result = LocationEntry::Abandoned;
      break;
    }
    if (i == 0 && line.starts_with('#')) {
      // A sector number stands for the whole location: no more fields.
      entered = LocationOfLba(r, line);
      if (!entered) result = LocationEntry::Invalid;
      break;
    }
    values[i] = line.empty() ? fields[i].defaultValue : LeadingNumber(line);
  }
  if (result == LocationEntry::Given && !entered) {
    const bool valid = values[0] >= 0 && values[0] <= g.maxHead && values[1] >= 0 &&
                       values[1] <= g.cylinders && values[2] >= 1 && values[2] <= g.sectorsPerTrack;
    if (valid) {
      entered = Location{static_cast<int16_t>(values[0]), static_cast<int16_t>(values[1]),
                         static_cast<int16_t>(values[2])};
    } else {
      result = LocationEntry::Invalid;
    }
  }
  if (result == LocationEntry::Given) {
    location = *entered;
    r.lastLocation = *entered;
  }
  CloseWindow(tui, window);
  FlushKeyboard(tui);
  return result;
}

int StepLocation(Repair& r, Location& l, int previous) {
  const common::DiskGeometry& g = r.repairGeometry;
  Location n = l;
  if (previous) {
    if (l.head == 0 && l.cylinder == 0 && l.sector == 1) {
      ErrorBeep(r.machine());
      return -1;
    }
    if (l.sector == 1) {
      n.sector = g.sectorsPerTrack;
      if (l.head > 0) {
        n.head = static_cast<int16_t>(l.head - 1);
      } else {
        n.head = g.maxHead;
        n.cylinder = static_cast<int16_t>((l.cylinder - 1) % g.cylinders);
      }
    } else {
      n.sector = static_cast<int16_t>(l.sector - 1);
    }
  } else {
    if (l.head == g.maxHead && l.cylinder == g.cylinders && l.sector == g.sectorsPerTrack) {
      ErrorBeep(r.machine());
      return -1;
    }
    if (l.sector == g.sectorsPerTrack) {
      n.sector = 1;
      if (l.head == g.maxHead) {
        n.head = 0;
        n.cylinder = static_cast<int16_t>((l.cylinder + 1) % g.cylinders);
      } else {
        n.head = static_cast<int16_t>(l.head + 1);
      }
    } else {
      n.sector = static_cast<int16_t>(l.sector + 1);
    }
  }
  l = n;
  r.lastLocation = n;
  return 0;
}

void DumpSector(Tui& tui, std::span<const uint8_t, layout::kSectorSize> sector) {
  HideCursor(tui);
  for (int row = 0; row < kDumpRows; ++row) {
    const bool last = row == kDumpRows - 1;
    // A row of blanks first: what stood in the gaps and after the end goes.
    std::string line(static_cast<size_t>(last ? kLastRowTextColumn : kLastTextColumn), ' ');
    const auto rowBytes = static_cast<size_t>(kRowBytes);
    const size_t first = static_cast<size_t>(row) * rowBytes;
    const auto textStart = static_cast<size_t>(kTextColumn - 1);
    for (size_t k = 0; k < rowBytes && first + k < layout::kSectorSize; ++k) {
      const uint8_t b = sector[first + k];
      line[2 * k] = HexDigit(b >> 4);
      line[2 * k + 1] = HexDigit(b);
      line[textStart + k] = Shown(b);
    }
    GotoXY(tui, 1, row + 1);
    PutText(tui, line);
  }
  ShowCursor(tui);
}

void DisplaySector(Repair& r) {
  Tui& tui = r.tui;
  Location l;
  if (!EnterForView(r, l)) return;
  TextWindow window = ViewWindow("[ DISPLAY SECTOR ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  std::array<uint8_t, layout::kSectorSize> buffer{};
  for (bool more = true; more;) {
    if (Transfer(r, kRead, l, buffer) == TransferResult::Failed) {
      ReadFailed(r, l);
      break;
    }
    DumpSector(tui, buffer);
    PutAt(tui, 3, 22, ComposeAttribute(tui, kLightGrey, kMagenta), " HEAD  CYL   SEC");
    PutLba(r, l);
    GotoXY(tui, 2, 23);
    PrintF(tui, " ( %-4d %-5d %-2d ) Press PGUP/PGDN or another key . . .", l.head, l.cylinder,
           l.sector);
    for (;;) {
      int extended = 0;
      const int key = ReadMenuKey(tui, extended);
      const bool step = extended && (key == menukey::PageUp || key == menukey::PageDown);
      if (!step) {
        more = false;
        break;
      }
      if (StepLocation(r, l, key == menukey::PageUp ? 1 : 0) == 0) break;
    }
  }
  CloseWindow(tui, window);
}

namespace {

// Takes keys into the editor until Esc, or until PgUp or PgDn moves `l` to
// another sector.
Leave EditKeys(Repair& r, Editor& e, Location& l, uint8_t attribute) {
  Tui& tui = r.tui;
  for (;;) {
    PutAt(tui, 22, 23, attribute,
          common::Format(" BYTE OFFSET: %-3d (0x%03X)   F3 to toggle HEX/ASCII", e.ByteIndex() + 1,
                         e.ByteIndex()));
    GotoXY(tui, e.x, e.y);
    const int c = GetCh(tui);
    if (c == 0x1B) return Leave::Escape;
    if (c == 0) {
      switch (const int scan = GetCh(tui)) {
        case 0x47:
          e.Home();
          break;
        case 0x4F:
          e.End();
          break;
        case 0x48:
          e.Up();
          break;
        case 0x50:
          e.Down();
          break;
        case 0x4B:
          e.Left();
          break;
        case 0x4D:
          e.Right();
          break;
        case 0x3D:
          e.TogglePane();
          break;
        case 0x49:  // PgUp
        case 0x51:  // PgDn
          if (StepLocation(r, l, scan == 0x49 ? 1 : 0) == 0) return Leave::Step;
          break;
        default:
          break;
      }
    } else if (e.Hex()) {
      e.TypeHex(c);
    } else {
      e.TypeText(c);
    }
  }
}

}  // namespace

void EditSector(Repair& r) {
  Tui& tui = r.tui;
  Location l;
  if (!EnterForView(r, l)) return;
  TextWindow window = ViewWindow("[ EDIT SECTOR ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  std::array<uint8_t, layout::kSectorSize> buffer{};
  const uint8_t blue = ComposeAttribute(tui, kLightGrey, kBlue);
  for (;;) {
    Editor e{r, buffer};
    const Location loaded = l;
    if (Transfer(r, kRead, loaded, buffer) == TransferResult::Failed) {
      ReadFailed(r, loaded);
      break;
    }
    const std::array<uint8_t, layout::kSectorSize> original = buffer;
    const uint16_t crc = Crc16(buffer);
    DumpSector(tui, buffer);
    PutAt(tui, 2, 22, ComposeAttribute(tui, kLightGrey, kMagenta), " HEAD  CYL   SEC");
    PutLba(r, loaded);
    GotoXY(tui, 2, 23);
    PrintF(tui, "( %-5d %-5d %-2d )", loaded.head, loaded.cylinder, loaded.sector);
    SetCursorShape(tui, BlockCursorShape(tui));

    const Leave leave = EditKeys(r, e, l, blue);

    SetCursorShape(tui, NormalCursorShape(tui));
    // A sector whose bytes came back to what was read asks nothing. The CRC
    // tells most changes at once; the bytes themselves settle the rest, so
    // that no edit is dropped because two contents share a CRC.
    if (e.changed && (Crc16(buffer) != crc || buffer != original)) {
      TextWindow ask = MakeWindow(10, 9, 72, 11, kWhite, kDarkGrey, kYellow, kBlack, kSingleLines,
                                  false, "[ SAVE CHANGES ]");
      if (OpenWindow(tui, ask) == 0) {
        PutText(tui, kAskSaveChanges);
        if (AskYesNo(tui) && Transfer(r, kWrite, loaded, buffer) == TransferResult::Failed) {
          ErrorBeep(r.machine());
          ShowMessageBox(tui, "ERROR: Cannot write sector to the disk.", 0);
        }
        CloseWindow(tui, ask);
      } else {
        ErrorBeep(r.machine());
      }
    }
    if (leave == Leave::Escape) break;
  }
  CloseWindow(tui, window);
}

void ShowDiskParameters(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window = MakeWindow(5, 10, 75, 21, kWhite, kDarkGrey, kYellow, kBlack,
                                 kDoubleHorizontal, true, "[ DISK PARAMETERS ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  const common::DiskGeometry& g = r.repairGeometry;
  PrintF(tui, "\r\n Number of Heads     : %d\r\n", g.maxHead + 1);
  // One more than the count: the location entry accepts cylinders 0 to the count.
  PrintF(tui, " Number of Cylinders : %d\r\n", g.cylinders + 1);
  PrintF(tui, " Sectors per Track   : %d\r\n", g.sectorsPerTrack);
  if (g.maxHead > 15)
    PutText(tui, "\r\n Note: Seems like you have a translating drive controller.\r\n");
  PutText(tui, "\r\n Press a key to continue . . . ");
  WaitForKey(tui);
  CloseWindow(tui, window);
}

void MoveSector(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window =
      UtilityWindow(5, 8, 77, 23, kWhite, kGreen, kSingleLines, "[ MOVE SECTOR TO SECTOR ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  Location from, to;
  PutText(tui, "\r\n Please enter the location of the source sector.\r\n");
  LocationEntry entered = EnterLocation(r, from);
  if (entered == LocationEntry::Given) {
    PutText(tui, " Please enter the location of the destination sector.\r\n");
    entered = EnterLocation(r, to);
  }
  if (entered == LocationEntry::Invalid) {
    ShowResult(r, "\r\n Invalid location entered.\r\n");
  } else if (entered == LocationEntry::Given && from == to) {
    ErrorBeep(r.machine());
    ShowResult(r, "\r\n Cannot move the same sector over to itself.\r\n");
  } else if (entered == LocationEntry::Given) {
    const std::string question =
        common::Format(" Move [%d %d %d] to [%d %d %d] (Y/N)? ", from.head, from.cylinder,
                       from.sector, to.head, to.cylinder, to.sector);
    const std::string lbas = common::Format(" Source LBA: %llu  Destination LBA: %llu",
                                            LbaNumber(r, from), LbaNumber(r, to));
    PutBelowConfirmation(r, lbas);
    if (Confirm(r, "[ CONFIRM MOVE ]", kDoubleLines, question)) {
      std::array<uint8_t, layout::kSectorSize> buffer{};
      if (Transfer(r, kRead, from, buffer) != TransferResult::Done) {
        ErrorBeep(r.machine());
        ShowMessageBox(tui, "Error reading source sector. Not moved.", 0);
      } else if (Transfer(r, kWrite, to, buffer) != TransferResult::Done) {
        ErrorBeep(r.machine());
        ShowMessageBox(tui, "Error writing to destination sector.", 0);
      } else {
        ShowResult(r, "\r\n Sector copied over successfully.\r\n");
      }
    }
  }
  CloseWindow(tui, window);
}

void ZeroOutSector(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window =
      UtilityWindow(5, 8, 77, 23, kWhite, kRed, kDoubleLines, "[ ZERO OUT SECTOR ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  Location l;
  PutText(tui, "\r\n Please enter the location of the destination sector.\r\n");
  const LocationEntry entered = EnterLocation(r, l);
  if (entered == LocationEntry::Invalid) {
    ShowResult(r, "\r\n Invalid location entered.\r\n");
  } else if (entered == LocationEntry::Given) {
    const std::string question =
        common::Format(" Zero out [%d %d %d] (Y/N)? ", l.head, l.cylinder, l.sector);
    const std::string lba = common::Format(" LBA: %llu", LbaNumber(r, l));
    PutBelowConfirmation(r, lba);
    if (Confirm(r, "[ CONFIRM ZERO-OUT ]", kSingleLines, question)) {
      std::array<uint8_t, layout::kSectorSize> zeros{};
      if (Transfer(r, kWrite, l, zeros) != TransferResult::Done) {
        ErrorBeep(r.machine());
        ShowMessageBox(tui, "Error wiping out sector.", 0);
      } else {
        ShowResult(r, "\r\n Sector zeroed out successfully.\r\n");
      }
    }
  }
  CloseWindow(tui, window);
}

void WriteFileToSector(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window =
      UtilityWindow(5, 9, 77, 22, kYellow, kBlack, kDoubleHorizontal, "[ WRITE FILE TO SECTOR ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  PutText(tui, "\r\n This options writes the contents of a file to a given sector.\r\n");
  PrintWarning(r);
  PutText(tui, " Would you like to do this (Y/N)? ");
  if (AskYesNo(tui)) {
    PutText(tui, "\r\n");
    std::string path;
    std::array<uint8_t, layout::kSectorSize> buffer{};
    Location l;
    if (!AskFileInDirectory(r, path)) {
      // abandoned, or the drive could not be used: nothing more to say
    } else if (ReadSectorFile(r, path, buffer) != 0) {
      ErrorBeep(r.machine());
      ShowResult(r, "\r\n Error accessing file.\r\n");
    } else if (const LocationEntry entered = EnterLocation(r, l);
               entered == LocationEntry::Invalid) {
      ShowResult(r, " Invalid location entered.\r\n");
    } else if (entered == LocationEntry::Given) {
      if (Transfer(r, kWrite, l, buffer) != TransferResult::Done) {
        ErrorBeep(r.machine());
        PrintF(tui, " Cannot write sector: %s\r\n", LocationText(r, l).c_str());
      } else {
        PutText(tui, "\r\n Operation completed successfully.");
      }
      PauseMilliseconds(tui, 2000);
    }
  }
  CloseWindow(tui, window);
}

void CopySectorToFile(Repair& r) {
  Tui& tui = r.tui;
  TextWindow window =
      UtilityWindow(5, 9, 77, 22, kYellow, kBlack, kDoubleHorizontal, "[ COPY SECTOR TO FILE ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return;
  }
  Location l;
  std::array<uint8_t, layout::kSectorSize> buffer{};
  std::string name;
  if (const LocationEntry entered = EnterLocation(r, l); entered == LocationEntry::Invalid) {
    ShowResult(r, " Invalid location entered.\r\n");
  } else if (entered != LocationEntry::Given) {
    // ESC at the location: back to the menu
  } else if (Transfer(r, kRead, l, buffer) != TransferResult::Done) {
    ErrorBeep(r.machine());
    ShowResult(r, " Cannot read sector: " + LocationText(r, l));
  } else if (AskFileName(r, name)) {
    if (WriteSectorFile(r, name, buffer, 0) != 0) {
      ErrorBeep(r.machine());
      PutText(tui, "\r\n Error creating file.\r\n");
    } else {
      PutText(tui, "\r\n Operation completed successfully.");
      PutWrittenTo(r, name);
      PutText(tui, "\r\n");
    }
    PauseMilliseconds(tui, 2000);
  }
  CloseWindow(tui, window);
}

}  // namespace qmx::repair
