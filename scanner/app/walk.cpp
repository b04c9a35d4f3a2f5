#include "scanner/app/walk.h"

#include <array>

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "scanner/app/drives.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/engine/bootscan.h"
#include "scanner/engine/filescan.h"

namespace qmx::scan {
namespace {

constexpr uint8_t kNormal = 7;
constexpr uint8_t kRed = 4;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kWalkMask = 0x77;  // read-only, hidden, system, directory, archive; no label

// Extensions of files worth scanning, tried in this order. ".OV" covers
// overlays (.OVL, .OVR); ".VXE" and ".VOM" are quarantine copies of EXE and
// COM files; ".BOO" files are boot sector images.
constexpr std::string_view kExtensions[] = {".EXE", ".COM", ".SYS", ".BIN", ".OV", ".VXE", ".VOM", ".BOO"};

// Directories still to walk, last in first out. Host paths have no 66-character
// limit, so entries are kept whole.
class DirectoryStack {
 public:
  int PushDirectory(const std::string& path) {
    stack_.push_back(path);
    return 0;
  }
  int PopDirectory(std::string& out) {
    if (stack_.empty()) return -1;
    out = std::move(stack_.back());
    stack_.pop_back();
    return 0;
  }
  void ClearDirectoryStack() { stack_.clear(); }

 private:
  std::vector<std::string> stack_;
};

void SetColour(Scanner& scanner, uint8_t attribute) {
  if (!scanner.settings.lcdScreen) scanner.pc.console().SetAttribute(attribute);
}

FileScanContext MakeFileScanContext(Scanner& scanner) {
  FileScanContext context{scanner.pc.dos(),
                          scanner.signatures,
                          scanner.settings.fullScan,
                          scanner.settings.heuristicScan,
                          scanner.run.virusCount,
                          scanner.run.suspiciousCount,
                          {},
                          scanner.scanBuffer};
  // The DOS error of a file that cannot be opened; waits for a key only when
  // the user wants pauses, so an unattended run is never held up.
  context.showOpenError = [&scanner](const std::string& line) {
    ShowMessage(scanner, line, scanner.settings.pause);
  };
  return context;
}

// The outcome of one file on its line of the screen.
void ShowOutcome(Scanner& scanner, const std::string& path, int verdict, const std::string& name) {
  pc::Console& console = scanner.pc.console();
  const ScanSettings& s = scanner.settings;
  if (verdict == kVerdictUnreadable) {
    console.Write("ERROR\r\n");
  } else if (verdict == kVerdictInfected) {
    SetColour(scanner, kRed);
    console.Write(common::Format("INFECTED\r\n   %-13s found.\r\n", name.c_str()));
    SetColour(scanner, kNormal);
    common::AlarmBeep(scanner.pc, s.beep);
    if (s.eraseFile) {
      bool erase = true;
      if (s.pause) {
        console.Write("Would you like to delete the infected file (Y/N)? ");
        erase = common::GetYesNo(scanner.pc, s.beep) == 1;
        console.Write("\r\n");
      }
      if (erase) common::DeleteFile(scanner.pc.dos(), path);
    }
    PauseIfEnabled(scanner);
  } else if (verdict > 0) {
    SetColour(scanner, kYellow);
    console.Write("SUSPICIOUS\r\n");
    SetColour(scanner, kNormal);
    PauseIfEnabled(scanner);
  } else {
    // Clean files share one line on the screen, so a large disk does not scroll.
    console.Write("OK");
    console.ClearToEndOfLine();
    console.Write("\r");
  }
}

}  // namespace

int IsScannableName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view tail = name.substr(dot);
  for (std::string_view ext : kExtensions)
    if (common::ContainsIgnoreCase(tail, ext)) return 1;
  return 0;
}

int HasFutureYear(uint16_t packedDate) { return ((packedDate >> 9) & 0x7F) + 1980 >= 2080 ? 1 : 0; }

int AddIgnoreEntry(Scanner& scanner, IgnoreKind kind, std::string_view path) {
  if (!path.empty() && path[0] == ';') return 0;
  if (IsIgnored(scanner, kind, path)) return 0;
  if (!scanner.pc.dos().Exists(path)) return 0;
  auto& list = kind == IgnoreKind::Directory ? scanner.ignore.directories : scanner.ignore.files;
  if (list.size() < 64) list.emplace_back(path);
  return 0;
}

int IsIgnored(const Scanner& scanner, IgnoreKind kind, std::string_view path) {
  const auto& list = kind == IgnoreKind::Directory ? scanner.ignore.directories : scanner.ignore.files;
  for (const std::string& entry : list)
    if (common::EqualsIgnoreCase(entry, path)) return 1;
  return 0;
}

void FreeIgnoreLists(Scanner& scanner) {
  scanner.ignore.directories.clear();
  scanner.ignore.files.clear();
}

void RebootPrompt(Scanner& scanner) {
  CloseReport(scanner);
  common::FlushDiskBuffers(scanner.pc);
  common::LowBeep(scanner.pc, scanner.settings.beep);
  scanner.pc.console().Write("\r\n      Remove floppy diskettes and press ENTER to reboot.\r\n");
  common::FlushKeyboard(scanner.pc.keyboard());
  // Without a keyboard nobody asked for the restart: the scan goes on, as after ESC.
  if (!scanner.pc.keyboard().Interactive()) return;
  scanner.pc.console().Flush();
  const uint16_t key = scanner.pc.keyboard().ReadKey();
  if ((key & 0xFF) != 0x1B && scanner.pc.keyboard().Interactive()) common::Reboot(scanner.pc, 1);
}

int ScanFileEntry(Scanner& scanner, const std::string& path, uint32_t size, uint16_t date,
                  std::string& name) {
  FileScanContext context = MakeFileScanContext(scanner);
  int verdict = ScanFile(context, path, size, name);
  if (scanner.settings.heuristicScan && verdict == kVerdictClean && HasFutureYear(date)) {
    ++scanner.run.suspiciousCount;
    verdict = kVerdictSuspicious;
  }
  if (verdict == kVerdictUnreadable) {
    const std::string text = common::Format(" Error accessing %-40s\r\n", path.c_str());
    if (scanner.settings.pause && !IsNetworkSystemFile(path)) ShowMessage(scanner, text, true);
    ReportLine(scanner, text);
  } else if (verdict == kVerdictInfected) {
    ReportLine(scanner, common::Format(" %-40s INFECTED\r\n   %-13s found.\r\n", path.c_str(), name.c_str()));
    QuarantineFile(scanner, path);
  } else if (verdict > 0) {
    ReportLine(scanner, common::Format(" %-40s is SUSPICIOUS", path.c_str()));
    QuarantineFile(scanner, path);
  } else if (scanner.settings.logCleanFiles) {
    ReportLine(scanner, common::Format(" %-40s OK\r\n", path.c_str()));
  }
  return verdict;
}

void WalkDirectoryTree(Scanner& scanner, const std::string& startDirectory, unsigned& counter) {
  pc::DosFs& dos = scanner.pc.dos();
  DirectoryStack stack;
  std::string current = startDirectory;
  bool stopped = false;
  std::string name;
  do {
    if (dos.ChangeDirectory(current) != 0) continue;  // cannot be entered: skipped silently
    if (current.empty() || current.back() != '\\') current += '\\';
    pc::FindState find;
    for (int rc = common::FindFirst(dos, current + "*.*", kWalkMask, find); rc == 0;
         rc = common::FindNext(dos, find)) {
      if (common::StopRequested(scanner.pc, scanner.settings.allowBreak)) {
        stopped = true;
        break;
      }
      const pc::FindEntry& entry = find.entry();
      const std::string path = current + entry.name;
      if (entry.attribute & pc::dosattr::Directory) {
        // Only "." and ".." are left out by name: hidden directories on the
        // host (.wine, .dosbox) hold DOS software.
        if (entry.name != "." && entry.name != ".." && !IsIgnored(scanner, IgnoreKind::Directory, path))
          stack.PushDirectory(path);
        continue;
      }
      if (IsIgnored(scanner, IgnoreKind::File, path)) continue;
      if (!IsScannableName(entry.name) && !scanner.settings.allScan) continue;
      ++counter;
      scanner.pc.console().Write(common::Format(" %-40s ", path.c_str()));
      name.clear();
      const int verdict = ScanFileEntry(scanner, path, entry.size, entry.date, name);
      ShowOutcome(scanner, path, verdict, name);
    }
  } while (!stopped && stack.PopDirectory(current) == 0);
  stack.ClearDirectoryStack();
  if (counter == 0 && !stopped) ShowMessage(scanner, "There are no files to scan.", false);
}

void ScanDrive(Scanner& scanner, int drive, const std::string& startDirectory) {
  RunState& run = scanner.run;
  pc::DosFs& dos = scanner.pc.dos();
  run.virusCount = 0;
  run.suspiciousCount = 0;
  unsigned counter = 0;
  const int rememberedDrive = dos.CurrentDrive();
  dos.SetCurrentDrive(drive);
  const std::string rememberedDirectory = dos.CurrentDirectory(drive);

  // The drive's boot records: not for network drives, nor for drives DOS
  // will not call fixed unless they are diskette drives.
  if (IsRemoteDrive(scanner.pc, drive) == 0 && (IsRemovableDrive(scanner.pc, drive) == 0 || drive <= 1)) {
    BootScanContext boot{scanner.pc, scanner.diskHandler, scanner.signatures, scanner.settings.beep};
    std::array<uint8_t, 512> sector{};
    if (ScanBootRecords(boot, drive, sector) != 0) {
      ShowMessage(scanner, "MBR/BR infection!", true);
      if (run.memoryAlert) RebootPrompt(scanner);
    }
  }

  WalkDirectoryTree(scanner, startDirectory, counter);
  if (!rememberedDirectory.empty())
    dos.ChangeDirectory(common::Format("%c:%s", 'A' + drive, rememberedDirectory.c_str()));
  dos.SetCurrentDrive(rememberedDrive);

  if (counter == 0) return;
  const std::string totals =
      common::Format("\r\n\n  Virus Count  = %d\r\n  Suspicious   = %d\r\n  Files        = %u\r\n",
                     run.virusCount, run.suspiciousCount, counter);
  scanner.pc.console().Write(totals);
  ReportLine(scanner, totals);
  if (run.virusCount > 0 || run.suspiciousCount > 0)
    PauseIfEnabled(scanner);
  else if (scanner.settings.pause)
    scanner.pc.clock().Delay(4000);
}

void ScanDriveRoot(Scanner& scanner, int drive) {
  ScanDrive(scanner, drive, common::Format("%c:\\", 'A' + drive));
}

void ScanSingleFile(Scanner& scanner, const std::string& path) {
  pc::Console& console = scanner.pc.console();
  console.Write(common::Format("\r\n Scanning %s for viruses . . . ", path.c_str()));
  pc::DosFile file;
  if (int rc = scanner.pc.dos().Open(path, pc::OpenMode::Read, file); rc != 0) {
    if (!IsNetworkSystemFile(path))
      ShowMessage(scanner, common::Format("%d: %s", rc, pc::doserr::Text(rc)), scanner.settings.pause);
    return;
  }
  uint32_t size = 0;
  file.Length(size);
  file.Close();
  std::string name;
  FileScanContext context = MakeFileScanContext(scanner);
  const int verdict = ScanFile(context, path, size, name);
  if (verdict == kVerdictClean) {
    console.Write(" CLEAN\r\n");
  } else {
    common::AlarmBeep(scanner.pc, scanner.settings.beep);
    if (verdict == kVerdictInfected)
      console.Write(common::Format(" INFECTED\r\n   %-13s found.\r\n", name.c_str()));
    else
      console.Write(" SUSPICIOUS\r\n");
  }
  console.Write("\r\n Press a key to continue . . .");
  console.Flush();
  scanner.pc.keyboard().ReadKey();
}

}  // namespace qmx::scan
