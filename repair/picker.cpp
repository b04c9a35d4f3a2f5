#include "repair/picker.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>

#include "common/format.h"
#include "pc/console.h"
#include "repair/helptext.h"
#include "repair/sectorfile.h"

namespace qmx::repair {
namespace {

constexpr int kBlack = 0, kBlue = 1, kCyan = 3, kRed = 4, kLightGrey = 7, kYellow = 14, kWhite = 15;
constexpr int kDoubleLines = 0, kSingleLines = 1;
// Normal, read-only, hidden, system, directory and archive entries; no
// device entries (named pipes and the like cannot be picked as files).
constexpr uint8_t kListAttributes = 0x37;

// Code page 437 byte of each Unicode character it has a glyph for above ASCII.
const std::map<std::string, uint8_t>& Cp437Bytes() {
  static const std::map<std::string, uint8_t> bytes = [] {
    std::map<std::string, uint8_t> m;
    for (int b = 0x80; b <= 0xFF; ++b)
      m.emplace(std::string(pc::Cp437ToUtf8(static_cast<uint8_t>(b))), b);
    return m;
  }();
  return bytes;
}

// A host name as the text screen shows it. Host names are UTF-8; the screen
// holds code page 437. A control byte would move the cursor or draw a glyph
// that hides what it is, so it is shown as <XX>, as the scanner shows it; a
// character code page 437 has is shown as itself, any other as "?", and a
// byte that is no UTF-8 as <XX>.
std::string ScreenName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
    } else if (const size_t n = b >= 0x80 ? pc::Utf8Length(name, i) : 0; n > 0) {
      const auto found = Cp437Bytes().find(std::string(name.substr(i, n)));
      out += found != Cp437Bytes().end() ? static_cast<char>(found->second) : '?';
      i += n;
    } else {  // a control byte, or a byte that starts no UTF-8 character
      out += common::Format("<%02X>", b);
      ++i;
    }
  }
  return out;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

struct Listed {
  std::string name;  // as the host spells it
  uint32_t size = 0;
  bool directory = false;
};

// "X:\DIR\" for the current directory of drive `drive`.
std::string DirectoryPrefix(pc::DosFs& dos, int drive) {
  std::string prefix(1, static_cast<char>('A' + drive));
  prefix += ':';
  prefix += dos.CurrentDirectory(drive);
  if (prefix.back() != '\\') prefix += '\\';
  return prefix;
}

// The list window: black on light grey, items blue on light grey, a white
// on black double frame, a shadow.
ListBox ListWindow() {
  ListBox list;
  list.window = MakeWindow(52, 5, 78, 23, kBlack, kLightGrey, kWhite, kBlack, kDoubleLines, true);
  list.itemColor = kBlue;
  list.itemBackground = kLightGrey;
  list.escapeAllowed = 1;
  list.scrolling = 1;
  return list;
}

}  // namespace

std::string SizeText(uint32_t size, size_t columns) {
  std::string text = std::to_string(size);
  // Rounded up: a file never looks smaller than it is.
  constexpr struct {
    uint64_t bytes;
    char letter;
  } kUnits[] = {{1024, 'K'}, {1024 * 1024, 'M'}, {1024 * 1024 * 1024, 'G'}};
  for (const auto& unit : kUnits) {
    if (text.size() <= columns) break;
    text = std::to_string((size + unit.bytes - 1) / unit.bytes) + unit.letter;
  }
  return text;
}

std::string PickerLine(std::string_view name, uint32_t size, bool directory, bool keepCase) {
  if (directory && name == "..") return "..   (parent)  <DIR>";
  if (directory) return common::Format("%-13s  <DIR>", ScreenName(name).c_str());
  std::string cased(name);
  if (!keepCase) {
    for (char& c : cased)
      c = LowerAscii(c);
    if (!cased.empty()) cased[0] = UpperAscii(cased[0]);
  }
  return common::Format("%-13s  %-8s", ScreenName(cased).c_str(),
                        SizeText(size, kSizeColumns).c_str());
}

Browse BrowseDirectory(Repair& r, std::string& out) {
  Tui& tui = r.tui;
  pc::DosFs& dos = r.machine().dos();
  const int drive = dos.CurrentDrive();
  if (drive < 0) return Browse::Nothing;
  const std::string prefix = DirectoryPrefix(dos, drive);

  // One pass over the directory; the entries are kept with their items, so
  // that a choice names the entry that was listed whatever its line shows.
  std::vector<Listed> entries;
  pc::FindState find;
  for (int rc = dos.FindFirst(prefix + "*.*", kListAttributes, find); rc == 0;
       rc = dos.FindNext(find)) {
    const pc::FindEntry& e = find.entry();
    const bool directory = (e.attribute & pc::dosattr::Directory) != 0;
    if (directory && e.name == ".") continue;
    entries.push_back({e.name, e.size, directory});
  }
  if (entries.empty()) return Browse::Nothing;

  ListBox list = ListWindow();
  if (AllocateListItems(list, static_cast<int>(entries.size()), -1) != 0) {
    ErrorBeep(r.machine());
    return Browse::NoMemory;
  }
  // A host directory's names are shown as the host spells them; a disk
  // image's DOS names in the listing's own casing.
  const pc::DriveMount* mount = dos.MountOf(drive);
  const bool keepCase = mount && !mount->hostRoot.empty();
  std::vector<std::string> lines(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    lines[i] = PickerLine(entries[i].name, entries[i].size, entries[i].directory, keepCase);
  // Directories first, then by the first 15 characters of the line in
  // character-code order; equal lines keep the listing's order, as an
  // exchange sort leaves them (".." sorts first of all).
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].directory != entries[b].directory) return entries[a].directory;
    const std::string_view ka = std::string_view(lines[a]).substr(0, 15),
                           kb = std::string_view(lines[b]).substr(0, 15);
    return std::lexicographical_compare(
        ka.begin(), ka.end(), kb.begin(), kb.end(), [](char x, char y) {
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
  });
  const HelpRecord* help = FindHelp("[ HELP WRITE FILE TO SECTOR ]");
  for (size_t i = 0; i < order.size(); ++i) {
    MenuItem& item = *list.items[i];
    item.text = lines[order[i]];
    item.helpMarker = kHasHelp;
    item.help = help;
  }

  // Fewer entries than rows: the window shrinks to fit them.
  const int rows = list.window.bottom - list.window.top - 2;
  if (list.itemCount < rows)
    list.window.bottom = static_cast<int16_t>(list.window.top + list.itemCount + 2);
  const std::string directory = dos.CurrentDirectory(drive);
  if (directory == "\\") {
    list.window.title = "[ Root ]";
  } else {
    list.window.title = common::Format(
        "[ ..\\%s ]", ScreenName(directory.substr(directory.rfind('\\') + 1)).c_str());
  }

  const int chosen = RunList(tui, list);
  FreeListItems(list);
  if (chosen < 0) return Browse::Nothing;
  const Listed& entry = entries[order[static_cast<size_t>(chosen)]];
  out = entry.name;
  if (entry.directory) out += '\\';
  return Browse::Chosen;
}

bool AskFileName(Repair& r, std::string& out) {
  Tui& tui = r.tui;
  out.clear();
  TextWindow window =
      MakeWindow(3, 11, 77, 14, kYellow, kBlack, kWhite, kCyan, kSingleLines, true, "[ FILE ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return false;
  }
  PutText(tui, " File name --> ");
  const bool given = ReadLine(tui, 100, out) == LineEnd::Entered;
  // A host path is the host's spelling: its case is kept.
  if (given && !IsHostPathName(out))
    for (char& c : out)
      c = UpperAscii(c);
  CloseWindow(tui, window);
  return given;
}

bool AskFileInDirectory(Repair& r, std::string& out) {
  Tui& tui = r.tui;
  pc::DosFs& dos = r.machine().dos();
  out.clear();

  TextWindow window =
      MakeWindow(25, 16, 55, 19, kBlack, kLightGrey, kWhite, kRed, kSingleLines, true, "[ DRIVE ]");
  if (OpenWindow(tui, window) != 0) {
    ErrorBeep(r.machine());
    return false;
  }
  PutText(tui, " Drive where file is --> ");
  std::string line;
  const LineEnd typedDrive = ReadLine(tui, 4, line);
  CloseWindow(tui, window);
  if (typedDrive != LineEnd::Entered) return false;

  const int rememberedDrive = dos.CurrentDrive();
  const int drive = line.empty() ? -1 : UpperAscii(line[0]) - 'A';
  if (drive < 0 || drive >= 26 || dos.SetCurrentDrive(drive) != 0 || dos.CurrentDrive() != drive) {
    ShowMessageBox(tui, "You have entered an invalid drive letter.", 0);
    // The drive that was current is still there to go back to.
    if (rememberedDrive >= 0) (void)dos.SetCurrentDrive(rememberedDrive);
    return false;
  }
  const std::string rememberedDirectory = dos.CurrentDirectory(drive);

  Browse browse = Browse::Chosen;
  std::string chosen;
  for (;;) {
    std::string name;
    browse = BrowseDirectory(r, name);
    if (browse != Browse::Chosen) break;
    if (name.back() != '\\') {
      chosen = DirectoryPrefix(dos, drive) + name;
      break;
    }
    name.pop_back();
    if (dos.ChangeDirectory(DirectoryPrefix(dos, drive) + name) != 0) {
      browse = Browse::Nothing;
      break;
    }
  }
  bool given = browse == Browse::Chosen;
  if (browse == Browse::NoMemory) {
    // No memory for the list: the name is typed instead, and taken from the
    // directory the user had walked to.
    std::string typed;
    given = AskFileName(r, typed) && dos.FullPath(typed, chosen) == 0;
  }
  if (given) out = chosen;

  // Back where the program was; a drive whose directory never changed is
  // left alone (a drive that is not ready would only ask again). Both were
  // current a moment ago; should one refuse now, the choice made stands and
  // the program goes on from where the browse left it.
  if (dos.CurrentDirectory(drive) != rememberedDirectory)
    (void)dos.ChangeDirectory(std::string(1, static_cast<char>('A' + drive)) + ":" +
                              rememberedDirectory);
  if (rememberedDrive >= 0) (void)dos.SetCurrentDrive(rememberedDrive);
  return given;
}

}  // namespace qmx::repair
