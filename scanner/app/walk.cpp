#include "scanner/app/walk.h"

#include <sys/stat.h>

#include <array>
#include <memory>

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "scanner/app/bootcheck.h"
#include "scanner/app/drives.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"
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

// A directory still to walk: found in `parent` (held open until its last
// pending subdirectory is entered) as `entry`.
struct PendingDirectory {
  std::shared_ptr<pc::DosDir> parent;
  pc::FindEntry entry;
  std::string path;   // the DOS path, for the ignore lists
  std::string shown;  // the path as it is shown and logged
  int depth = 0;
};

// Directories still to walk, last in first out. Host paths have no 66-character
// limit, so entries are kept whole.
class DirectoryStack {
 public:
  int PushDirectory(PendingDirectory directory) {
    stack_.push_back(std::move(directory));
    return 0;
  }
  int PopDirectory(PendingDirectory& out) {
    if (stack_.empty()) return -1;
    out = std::move(stack_.back());
    stack_.pop_back();
    return 0;
  }
  void ClearDirectoryStack() { stack_.clear(); }

 private:
  std::vector<PendingDirectory> stack_;
};

// Beyond this many levels below the start a directory is not entered (and
// the user is told): it bounds what a hostile tree can cost.
constexpr int kMaxDepth = 1024;

void SetColour(Scanner& scanner, uint8_t attribute) {
  if (!scanner.settings.lcdScreen) scanner.pc.console().SetAttribute(attribute);
}

FileScanContext MakeFileScanContext(Scanner& scanner) {
  return FileScanContext{scanner.pc.dos(), scanner.signatures, scanner.settings.fullScan,
                         scanner.settings.heuristicScan, scanner.scanBuffer};
}

// One file's scan with its count. The DOS error of a file that cannot be
// opened is said; it waits for a key only when the user wants pauses, so an
// unattended run is never held up.
FileScanResult ScanAndCount(Scanner& scanner, FileScanContext& context, std::string_view path, uint32_t size) {
  FileScanResult result = ScanFile(context, path, size);
  if (result.openError != 0 && !IsNetworkSystemFile(path)) {
    ShowMessage(scanner, common::Format("%d: %s", result.openError, pc::doserr::Text(result.openError)),
                scanner.settings.pause);
  }
  if (result.verdict == kVerdictInfected) ++scanner.run.virusCount;
  if (result.verdict == kVerdictSuspicious) ++scanner.run.suspiciousCount;
  return result;
}

// An action on the user's data (a copy, a deletion), on the screen and in the log.
void TellAction(Scanner& scanner, const std::string& line) {
  scanner.pc.console().Write(line + "\r\n");
  ReportLine(scanner, line);
}

// What became of one file besides its verdict.
struct FileOutcome {
  QuarantineResult copy;
};

// Deletes an infected file where it was listed (or by its path when it was
// named on the command line alone), and says what happened.
void EraseFile(Scanner& scanner, const std::string& path, const WalkedFile& where) {
  pc::DosFs& dos = scanner.pc.dos();
  int rc = 0;
  if (where.directory && where.entry)
    rc = dos.DeleteAt(*where.directory, *where.entry);
  else
    rc = common::DeleteFile(dos, path) == 0 ? 0 : pc::doserr::AccessDenied;
  TellAction(scanner, rc == 0 ? std::string("   Deleted.") : std::string("   NOT deleted: ") + pc::doserr::Text(rc) + ".");
}

// The outcome of one file on its line of the screen, then its copy and deletion.
void ShowOutcome(Scanner& scanner, const std::string& path, int verdict, const std::string& name,
                 const FileOutcome& outcome, const WalkedFile& where) {
  pc::Console& console = scanner.pc.console();
  const ScanSettings& s = scanner.settings;
  if (verdict == kVerdictUnreadable) {
    console.Write("ERROR\r\n");
  } else if (verdict == kVerdictInfected) {
    SetColour(scanner, kRed);
    console.Write(common::Format("INFECTED\r\n   %-13s found.\r\n", ShownText(name).c_str()));
    SetColour(scanner, kNormal);
    if (!outcome.copy.line.empty()) console.Write(outcome.copy.line + "\r\n");
    AlarmBeep(scanner.pc, s.beep);
    if (s.eraseFile) {
      if (s.quarantineOn && outcome.copy.failed) {
        // Deleted only once its copy is safe.
        TellAction(scanner, "   NOT deleted: its quarantine copy failed.");
      } else {
        bool erase = true;
        if (s.pause) {
          console.Write("Would you like to delete the infected file (Y/N)? ");
          erase = GetYesNo(scanner.pc, s.beep) == 1;
          console.Write("\r\n");
        }
        if (erase) EraseFile(scanner, path, where);
      }
    }
    PauseIfEnabled(scanner);
  } else if (verdict > 0) {
    SetColour(scanner, kYellow);
    console.Write("SUSPICIOUS\r\n");
    SetColour(scanner, kNormal);
    if (!outcome.copy.line.empty()) console.Write(outcome.copy.line + "\r\n");
    PauseIfEnabled(scanner);
  } else {
    // Clean files share one line on the screen, so a large disk does not scroll.
    console.Write("OK");
    console.ClearToEndOfLine();
    console.Write("\r");
  }
}

// The verdict of one file with its report line and quarantine copy (see
// ScanFileEntry); the copy's result goes to `outcome`.
int ScanEntry(Scanner& scanner, const std::string& path, uint32_t size, uint16_t date, std::string& name,
              const WalkedFile& where, FileOutcome& outcome) {
  FileScanContext context = MakeFileScanContext(scanner);
  pc::DosFs& dos = scanner.pc.dos();
  std::function<int(pc::DosFile&)> open;
  if (where.directory && where.entry)
    open = [&dos, &where](pc::DosFile& file) { return dos.OpenAt(*where.directory, *where.entry, file); };
  context.open = open;
  const FileScanResult result = ScanAndCount(scanner, context, path, size);
  name = result.name;
  int verdict = result.verdict;
  if (scanner.settings.heuristicScan && verdict == kVerdictClean && HasFutureYear(date)) {
    ++scanner.run.suspiciousCount;
    verdict = kVerdictSuspicious;
  }
  auto quarantine = [&] {
    if (open)
      QuarantineOpenedFile(scanner, where.entry->name, open, outcome.copy);
    else
      QuarantineFile(scanner, path, &outcome.copy);
    if (!outcome.copy.line.empty()) ReportLine(scanner, outcome.copy.line);
  };
  if (verdict == kVerdictUnreadable) {
    const std::string text = common::Format(" Error accessing %-40s\r\n", path.c_str());
    if (scanner.settings.pause && !IsNetworkSystemFile(path)) ShowMessage(scanner, text, true);
    ReportLine(scanner, text);
  } else if (verdict == kVerdictInfected) {
    ReportLine(scanner, common::Format(" %-40s INFECTED\r\n   %-13s found.\r\n", path.c_str(), ShownText(name).c_str()));
    quarantine();
  } else if (verdict > 0) {
    ReportLine(scanner, common::Format(" %-40s is SUSPICIOUS", path.c_str()));
    quarantine();
  } else if (scanner.settings.logCleanFiles) {
    ReportLine(scanner, common::Format(" %-40s OK\r\n", path.c_str()));
  }
  return verdict;
}

// One file of a walk or of a list of files: its line, verdict, copy and deletion.
void ScanListedFile(Scanner& scanner, const std::string& shown, const pc::FindEntry& entry, const WalkedFile& where,
                    unsigned& counter) {
  ++counter;
  scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  std::string name;
  FileOutcome outcome;
  const int verdict = ScanEntry(scanner, shown, entry.size, entry.date, name, where, outcome);
  ShowOutcome(scanner, shown, verdict, name, outcome, where);
}

// A directory the walk cannot look into is said as an unreadable file is: the
// reason, the "Error accessing" line (with a key wait when pauses are on),
// the log line and ERROR.
void ReportSkippedDirectory(Scanner& scanner, const std::string& shown, const std::string& reason) {
  const std::string directory = shown.empty() || shown.back() != '\\' ? shown + "\\" : shown;
  scanner.pc.console().Write(common::Format(" %-40s ", directory.c_str()));
  ShowMessage(scanner, reason, scanner.settings.pause);
  const std::string text = common::Format(" Error accessing %-40s\r\n", directory.c_str());
  if (scanner.settings.pause) ShowMessage(scanner, text, true);
  ReportLine(scanner, text);
  scanner.pc.console().Write("ERROR\r\n");
}

std::string DosErrorLine(int rc) { return common::Format("%d: %s", rc, pc::doserr::Text(rc)); }

// The run's own files, which the walk passes over: the quarantine directory
// (its copies would be found, deleted with -E, and counted as new findings)
// and the report log. Looked up again only when they may have appeared.
class OwnFiles {
 public:
  explicit OwnFiles(Scanner& scanner) : scanner_(scanner) {}

  bool IsQuarantine(const pc::FindEntry& entry) {
    if (!scanner_.settings.quarantineOn) return false;
    if (scanner_.quarantineReady && scanner_.quarantineHandle.IsOpen())
      return Same({true, scanner_.quarantineHandle.device(), scanner_.quarantineHandle.inode()}, entry);
    if (!quarantineLooked_) {
      quarantineLooked_ = true;
      quarantine_ = Identify(scanner_.settings.quarantineDir);
    }
    return Same(quarantine_, entry);
  }

  bool IsReportLog(const pc::FindEntry& entry) {
    if (!scanner_.settings.report) return false;
    if (scanner_.log.open) {
      uint64_t device = 0, inode = 0;
      if (scanner_.log.file.FatIdentity(device, inode)) return Same({true, device, inode}, entry);
      struct stat st {};
      return ::fstat(scanner_.log.file.HostDescriptor(), &st) == 0 && Same({true, st.st_dev, st.st_ino}, entry);
    }
    if (!logLooked_) {
      logLooked_ = true;
      log_ = Identify(scanner_.settings.reportPath);
    }
    return Same(log_, entry);
  }

 private:
  struct Identity {
    bool known = false;
    uint64_t device = 0, inode = 0;
  };
  static bool Same(const Identity& id, const pc::FindEntry& entry) {
    return id.known && entry.device == id.device && entry.inode == id.inode;
  }
  Identity Identify(const std::string& path) {
    std::string host;
    struct stat st {};
    if (scanner_.pc.dos().HostPath(path, host) != 0 || host.empty() || ::stat(host.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
  }
  Scanner& scanner_;
  bool quarantineLooked_ = false, logLooked_ = false;
  Identity quarantine_, log_;
};

// The DOS path without a trailing backslash, so that names can be appended.
std::string WithoutTrailingSeparator(std::string path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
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
  LowBeep(scanner.pc, scanner.settings.beep);
  constexpr std::string_view kRemoveDiskettes = "\r\n      Remove floppy diskettes and press ENTER to reboot.\r\n";
  // Without a keyboard nobody asked for the restart: the scan goes on, as after ESC.
  if (!scanner.pc.keyboard().Interactive()) {
    scanner.pc.console().Write(kRemoveDiskettes);
    return;
  }
  const uint16_t key = WaitForKey(scanner.pc, kRemoveDiskettes);
  if ((key & 0xFF) != 0x1B && scanner.pc.keyboard().Interactive()) common::Reboot(scanner.pc, 1);
}

int ScanFileEntry(Scanner& scanner, const std::string& path, uint32_t size, uint16_t date, std::string& name,
                  const WalkedFile& where) {
  FileOutcome outcome;
  return ScanEntry(scanner, path, size, date, name, where, outcome);
}

void WalkDirectoryTree(Scanner& scanner, const std::string& startDirectory, unsigned& counter) {
  pc::DosFs& dos = scanner.pc.dos();
  DirectoryStack stack;
  OwnFiles own(scanner);
  bool stopped = false;
  auto current = std::make_shared<pc::DosDir>();
  std::string path = WithoutTrailingSeparator(startDirectory);
  std::string shown = ShownText(path);
  int depth = 0;
  if (int rc = dos.OpenDirectory(startDirectory, *current); rc != 0) {
    // A disk image whose volume cannot be read says why.
    const std::string problem = dos.VolumeProblem(startDirectory);
    ReportSkippedDirectory(scanner, shown, DosErrorLine(rc) + (problem.empty() ? "" : ": " + problem));
    current.reset();
  }
  PendingDirectory next;
  for (;;) {
    if (current) {
      pc::FindState find;
      int rc = dos.ListDirectory(*current, kWalkMask, find);
      if (rc != 0 && rc != pc::doserr::NoMoreFiles) ReportSkippedDirectory(scanner, shown, DosErrorLine(rc));
      for (; rc == 0; rc = dos.FindNext(find)) {
        if (pc::BreakRequested() && scanner.settings.allowBreak) scanner.run.interrupted = true;
        if (StopRequested(scanner.pc, scanner.settings.allowBreak)) {
          stopped = true;
          break;
        }
        scanner.run.interrupted = false;
        const pc::FindEntry& entry = find.entry();
        // A name with a backslash cannot be written as a DOS path: it is shown
        // escaped, never matches an ignore entry, and is reached by its handle.
        const bool addressable = entry.name.find('\\') == std::string::npos;
        const std::string entryPath = path + "\\" + entry.name;
        const std::string entryShown = shown + "\\" + ShownName(entry.name);
        if (entry.attribute & pc::dosattr::Directory) {
          // Only "." and ".." are left out by name: hidden directories on the
          // host (.wine, .dosbox) hold DOS software.
          if (addressable && IsIgnored(scanner, IgnoreKind::Directory, entryPath)) continue;
          if (own.IsQuarantine(entry)) continue;
          stack.PushDirectory({current, entry, entryPath, entryShown, depth + 1});
          continue;
        }
        if (addressable && IsIgnored(scanner, IgnoreKind::File, entryPath)) continue;
        if (!IsScannableName(entry.name) && !scanner.settings.allScan) continue;
        if (own.IsReportLog(entry)) continue;
        ScanListedFile(scanner, entryShown, entry, WalkedFile{current.get(), &entry}, counter);
      }
      if (stopped) break;
    }
    // The next directory, entered through the directory it was listed in.
    current.reset();
    if (stack.PopDirectory(next) != 0) break;
    path = std::move(next.path);
    shown = std::move(next.shown);
    depth = next.depth;
    if (depth > kMaxDepth) {
      ReportSkippedDirectory(scanner, shown, "Nested too deeply: not entered.");
      continue;
    }
    current = std::make_shared<pc::DosDir>();
    if (int rc = dos.OpenSubdirectory(*next.parent, next.entry, *current); rc != 0) {
      ReportSkippedDirectory(scanner, shown, DosErrorLine(rc));
      current.reset();
    }
    next.parent.reset();  // the parent closes once its last subdirectory is open
  }
  stack.ClearDirectoryStack();
  if (counter == 0 && !stopped) ShowMessage(scanner, "There are no files to scan.", false);
}

void ScanFileList(Scanner& scanner, const std::vector<std::string>& paths) {
  pc::DosFs& dos = scanner.pc.dos();
  RunState& run = scanner.run;
  run.virusCount = 0;
  run.suspiciousCount = 0;
  unsigned counter = 0;
  for (const std::string& path : paths) {
    if (pc::BreakRequested() && scanner.settings.allowBreak) run.interrupted = true;
    if (StopRequested(scanner.pc, scanner.settings.allowBreak)) break;
    run.interrupted = false;
    // Each file is opened in its directory, as the walk opens the files it lists.
    const size_t slash = path.rfind('\\');
    pc::DosDir directory;
    pc::FindEntry entry;
    int rc = dos.OpenDirectory(path.substr(0, slash + 1), directory);
    if (rc == 0) rc = dos.StatAt(directory, path.substr(slash + 1), entry);
    if (rc != 0) {
      ++counter;
      scanner.pc.console().Write(common::Format(" %-40s ", ShownText(path).c_str()));
      ShowMessage(scanner, DosErrorLine(rc), scanner.settings.pause);
      const std::string text = common::Format(" Error accessing %-40s\r\n", ShownText(path).c_str());
      if (scanner.settings.pause) ShowMessage(scanner, text, true);
      ReportLine(scanner, text);
      scanner.pc.console().Write("ERROR\r\n");
      continue;
    }
    ScanListedFile(scanner, ShownText(path), entry, WalkedFile{&directory, &entry}, counter);
  }
  ShowTotals(scanner, counter);
}

void ShowTotals(Scanner& scanner, unsigned counter) {
  RunState& run = scanner.run;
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

void ScanDrive(Scanner& scanner, int drive, const std::string& startDirectory, bool checkBootRecords) {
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
  if (checkBootRecords && IsRemoteDrive(scanner.pc, drive) == 0 &&
      (IsRemovableDrive(scanner.pc, drive) == 0 || drive <= 1)) {
    // A read error has been said by the check itself; only a finding is an infection.
    if (ScanBootRecords(scanner, drive) == kBootFinding) {
      run.bootFinding = true;
      ShowMessage(scanner, "MBR/BR infection!", true);
      if (run.memoryAlert) RebootPrompt(scanner);
    }
  }

  WalkDirectoryTree(scanner, startDirectory, counter);
  if (!rememberedDirectory.empty())
    dos.ChangeDirectory(common::Format("%c:%s", 'A' + drive, rememberedDirectory.c_str()));
  dos.SetCurrentDrive(rememberedDrive);
  ShowTotals(scanner, counter);
}

void ScanDriveRoot(Scanner& scanner, int drive) {
  ScanDrive(scanner, drive, common::Format("%c:\\", 'A' + drive));
}

void ScanSingleFile(Scanner& scanner, const std::string& path) {
  pc::Console& console = scanner.pc.console();
  console.Write(common::Format("\r\n Scanning %s for viruses . . . ", ShownText(path).c_str()));
  pc::DosFile file;
  if (int rc = scanner.pc.dos().Open(path, pc::OpenMode::Read, file); rc != 0) {
    if (!IsNetworkSystemFile(path))
      ShowMessage(scanner, common::Format("%d: %s", rc, pc::doserr::Text(rc)), scanner.settings.pause);
    return;
  }
  uint32_t size = 0;
  file.Length(size);
  file.Close();
  FileScanContext context = MakeFileScanContext(scanner);
  const FileScanResult result = ScanAndCount(scanner, context, path, size);
  const int verdict = result.verdict;
  const std::string& name = result.name;
  if (verdict == kVerdictClean) {
    console.Write(" CLEAN\r\n");
  } else {
    AlarmBeep(scanner.pc, scanner.settings.beep);
    if (verdict == kVerdictInfected)
      console.Write(common::Format(" INFECTED\r\n   %-13s found.\r\n", ShownText(name).c_str()));
    else
      console.Write(" SUSPICIOUS\r\n");
  }
  WaitForKey(scanner.pc, kPressAKey, false);
}

}  // namespace qmx::scan
