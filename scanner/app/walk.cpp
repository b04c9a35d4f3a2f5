#include "scanner/app/walk.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "scanner/app/archive.h"
#include "scanner/app/bootcheck.h"
#include "scanner/app/drives.h"
#include "scanner/app/jobs.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"
#include "scanner/app/walk_archive.h"
#include "scanner/app/walk_file.h"
#include "scanner/engine/filescan.h"

namespace qmx::scan {
namespace {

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
  std::string shown;  // the DOS path as it is shown and logged
  std::string host;   // where it is on the host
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
  // The directory PopDirectory gives next, or nullptr.
  const PendingDirectory* Top() const { return stack_.empty() ? nullptr : &stack_.back(); }

 private:
  std::vector<PendingDirectory> stack_;
};

// Beyond this many levels below the start a directory is not entered (and
// the user is told): it bounds what a hostile tree can cost.
constexpr int kMaxDepth = 1024;

// A directory the walk cannot look into is said as an unreadable file is: the
// reason, the "Error accessing" line (with a key wait when pauses are on),
// the log line and ERROR.
void ReportSkippedDirectory(Scanner& scanner, const ShownPaths& paths, const std::string& reason) {
  // The script line says the error without DOS's number, as for a file.
  const size_t colon = reason.find(": ");
  const bool numbered = colon != std::string::npos && colon > 0 &&
                        reason.find_first_not_of("0123456789") == colon;
  Record(scanner, paths, ScanRecord::Verdict::Error, numbered ? reason.substr(colon + 2) : reason, "");
  const std::string shown = paths.Displayed(scanner);
  const char separator = scanner.output.hostPaths && !paths.host.empty() ? '/' : '\\';
  const std::string directory = shown.empty() || shown.back() != separator ? shown + separator : shown;
  scanner.pc.console().Write(common::Format(" %-40s ", directory.c_str()));
  ShowMessage(scanner, reason, scanner.settings.pause);
  const std::string text = common::Format(" Error accessing %-40s\r\n", directory.c_str());
  if (scanner.settings.pause) ShowMessage(scanner, text, true);
  ReportLine(scanner, text);
  scanner.pc.console().Write("ERROR\r\n");
}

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
      Identity open;
      open.known = scanner_.log.file.Identify(open.device, open.inode);
      return Same(open, entry);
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
    Identity id;
    id.known = scanner_.pc.dos().Identify(path, id.device, id.inode);
    return id;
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

void WalkDirectoryTree(Scanner& scanner, const std::string& startDirectory, unsigned& counter) {
  pc::DosFs& dos = scanner.pc.dos();
  DirectoryStack stack;
  OwnFiles own(scanner);
  bool stopped = false;
  auto current = std::make_shared<pc::DosDir>();
  std::string path = WithoutTrailingSeparator(startDirectory);
  std::string shown = ShownText(path);
  std::string host = HostPathOf(scanner, startDirectory);
  int depth = 0;
  if (int rc = dos.OpenDirectory(startDirectory, *current); rc != 0) {
    // A disk image whose volume cannot be read says why.
    const std::string problem = dos.VolumeProblem(startDirectory);
    ReportSkippedDirectory(scanner, {shown, host}, DosErrorLine(rc) + (problem.empty() ? "" : ": " + problem));
    current.reset();
  }
  // With more than one job, files are read and matched ahead of the walk.
  const unsigned jobs = std::clamp(scanner.settings.jobs, 1u, kMaxJobs);
  std::unique_ptr<ScanPool> pool;
  if (jobs > 1)
    pool = std::make_unique<ScanPool>(dos, scanner.signatures, scanner.settings.fullScan,
                                      scanner.settings.heuristicScan, jobs - 1);
  // Files listed ahead of the one walked, and files to a job: enough to keep
  // every thread busy, few enough that a directory's end or a finding that
  // needs them read again costs little.
  const size_t lookAhead = std::clamp<size_t>(32 * static_cast<size_t>(jobs), 64, 256);
  constexpr size_t kFilesAJob = 8;

  auto pathsOf = [&](const pc::FindEntry& entry) { return PathsIn(shown, host, entry); };
  // One entry of the current directory, as the walk takes it. True when it
  // may have changed what a later file's verdict is made from: a quarantine
  // copy was made, or the user had a moment to act while the walk waited.
  auto walkEntry = [&](const pc::FindEntry& entry, const AheadScan* ahead) {
    // A name with a backslash cannot be written as a DOS path: it is shown
    // escaped, never matches an ignore entry, and is reached by its handle.
    const bool addressable = entry.name.find('\\') == std::string::npos;
    const std::string entryPath = path + "\\" + entry.name;
    const ShownPaths entryPaths = pathsOf(entry);
    if (entry.attribute & pc::dosattr::Directory) {
      // Only "." and ".." are left out by name: hidden directories on the
      // host (.wine, .dosbox) hold DOS software.
      if (addressable && IsIgnored(scanner, IgnoreKind::Directory, entryPath)) return false;
      if (own.IsQuarantine(entry)) return false;
      stack.PushDirectory({current, entry, entryPath, entryPaths.dos, entryPaths.host, depth + 1});
      return false;
    }
    if (addressable && IsIgnored(scanner, IgnoreKind::File, entryPath)) return false;
    // An archive is looked at through its members, never as the bytes it is packed in.
    const bool archive = scanner.settings.openArchives && IsArchiveName(entry.name);
    if (!archive && !IsScannableName(entry.name) && !scanner.settings.allScan) return false;
    if (own.IsReportLog(entry)) return false;
    const bool unsettling =
        scanner.settings.quarantineOn || (scanner.settings.pause && scanner.pc.keyboard().Interactive());
    if (archive) {
      ScanArchive(scanner, entryPaths, entry, *current, counter, stopped);
      return unsettling;
    }
    const int verdict = ScanListedFile(scanner, entryPaths, entry, WalkedFile{current.get(), &entry}, counter, ahead);
    return verdict != kVerdictClean && unsettling;
  };
  // Ctrl-C or Esc between two entries ends the walk.
  auto stopAsked = [&] {
    if (pc::BreakRequested() && scanner.settings.allowBreak) scanner.run.interrupted = true;
    if (StopRequested(scanner.pc, scanner.settings.allowBreak)) return stopped = true;
    scanner.run.interrupted = false;
    return false;
  };
  // A host directory as the jobs loop lists it: the entries listed ahead of
  // the one walked, each with its job, and the names the directory goes by.
  struct Listed {
    pc::FindEntry entry;
    std::shared_ptr<FileJob> job;
    size_t index = 0;
  };
  struct Listing {
    std::shared_ptr<pc::DosDir> dir;
    std::string path, shown, host;
    pc::FindState find;
    int rc = 0;
    bool listing = false, first = true;
    std::deque<Listed> ahead;
    const pc::DosDir* parent = nullptr;  // for a directory listed early: where it was found
  };
  // Files worth a job ahead of the walk: those the walk will read through a
  // host directory. Files of FAT drives and archives are read on the
  // walking thread, as files of 16 bytes or less are never read at all.
  auto worthAJob = [&](const Listing& in, const pc::FindEntry& entry) {
    if (in.dir->HostDescriptor() < 0 || (entry.attribute & pc::dosattr::Directory) || entry.size <= 16) return false;
    if (scanner.settings.openArchives && IsArchiveName(entry.name)) return false;
    if (!IsScannableName(entry.name) && !scanner.settings.allScan) return false;
    return entry.name.find('\\') != std::string::npos ||
           !IsIgnored(scanner, IgnoreKind::File, in.path + "\\" + entry.name);
  };
  std::shared_ptr<FileJob> filling;  // the job still taking files
  auto flush = [&] {
    if (filling) pool->Submit(filling);
    filling.reset();
  };
  auto addToJob = [&](const Listing& in, Listed& listed) {
    if (!worthAJob(in, listed.entry)) return;
    if (!filling) filling = std::make_shared<FileJob>(in.dir);
    listed.index = filling->Add(listed.entry, PathsIn(in.shown, in.host, listed.entry).Displayed(scanner));
    listed.job = filling;
    if (filling->size() == kFilesAJob) flush();
  };
  // Lists entries until lookAhead of them wait or the listing ends.
  auto fill = [&](Listing& l) {
    while (l.listing && l.ahead.size() < lookAhead) {
      if (!l.first && (l.rc = dos.FindNext(l.find)) != 0) {
        l.listing = false;
        break;
      }
      l.first = false;
      l.ahead.push_back({l.find.entry(), nullptr});
      addToJob(l, l.ahead.back());
    }
    if (!l.listing) flush();
  };
  // The directory the walk enters next, listed while the one before it ends,
  // so that the workers never wait for a directory change. Only when nothing
  // left in the one before can change which directory that is (no entry
  // still to walk is a directory) or what it holds (no quarantine copies, no
  // pause for the user); a directory that cannot be opened or listed is left
  // to the walk, which says why in its turn.
  const bool mayListEarly =
      pool && !scanner.settings.quarantineOn && !(scanner.settings.pause && scanner.pc.keyboard().Interactive());
  std::optional<Listing> early;
  auto listEarly = [&]() -> std::optional<Listing> {
    const PendingDirectory* top = stack.Top();
    if (top == nullptr || top->depth > kMaxDepth) return std::nullopt;
    Listing l;
    l.dir = std::make_shared<pc::DosDir>();
    if (dos.OpenSubdirectory(*top->parent, top->entry, *l.dir) != 0) return std::nullopt;
    if (dos.ListDirectory(*l.dir, kWalkMask, l.find) != 0) return std::nullopt;
    l.path = top->path;
    l.shown = top->shown;
    l.host = top->host;
    l.parent = top->parent.get();
    l.listing = true;
    fill(l);
    flush();
    return l;
  };
  auto dropJobs = [&](Listing& l) {
    for (Listed& later : l.ahead)
      if (later.job) pool->Drop(*later.job);
  };

  PendingDirectory next;
  for (;;) {
    if (current) {
      pc::FindState find;
      int rc = 0;
      if (!pool) {
        for (rc = dos.ListDirectory(*current, kWalkMask, find); rc == 0; rc = dos.FindNext(find)) {
          if (stopAsked()) break;
          walkEntry(find.entry(), nullptr);
          if (stopped) break;
        }
      } else {
        // Verdicts are taken strictly in listing order.
        Listing l;
        if (early) {
          l = std::move(*early);
          early.reset();
        } else {
          l.dir = current;
          l.path = path;
          l.shown = shown;
          l.host = host;
          l.rc = dos.ListDirectory(*current, kWalkMask, l.find);
          l.listing = l.rc == 0;
        }
        bool triedEarly = false;
        for (;;) {
          fill(l);
          if (!l.listing && !triedEarly && mayListEarly &&
              std::none_of(l.ahead.begin(), l.ahead.end(), [](const Listed& later) {
                return (later.entry.attribute & pc::dosattr::Directory) != 0;
              })) {
            triedEarly = true;
            early = listEarly();
          }
          if (l.ahead.empty() || stopAsked()) break;
          const Listed listed = std::move(l.ahead.front());
          l.ahead.pop_front();
          // A job still taking files is made by the walking thread when its first file is due.
          if (listed.job && listed.job == filling) filling.reset();
          std::optional<AheadScan> scan;
          if (listed.job) scan.emplace(AheadScan{*pool, *listed.job, listed.index});
          const bool unsettled = walkEntry(listed.entry, scan ? &*scan : nullptr);
          if (stopped) break;
          if (!unsettled) continue;
          // What was read before now may be out of date: read it again.
          filling.reset();
          for (Listed& later : l.ahead) {
            if (!later.job) continue;
            pool->Drop(*later.job);
            later.job.reset();
            addToJob(l, later);
          }
          if (!l.listing) flush();
        }
        dropJobs(l);
        filling.reset();
        rc = l.rc;
        find = std::move(l.find);
      }
      if (stopped) break;
      // A directory that cannot be listed, or whose listing broke off after
      // some entries (a damaged disk image), says so after what it gave.
      if (rc != pc::doserr::NoMoreFiles) {
        const std::string why = find.endProblem().empty() ? ErrorText(scanner, path, rc)
                                                          : std::string(pc::doserr::Text(rc)) + ": " + find.endProblem();
        ReportSkippedDirectory(scanner, {shown, host}, common::Format("%d: %s", rc, why.c_str()));
      }
    }
    // The next directory, entered through the directory it was listed in.
    current.reset();
    if (stack.PopDirectory(next) != 0) break;
    path = std::move(next.path);
    shown = std::move(next.shown);
    host = std::move(next.host);
    depth = next.depth;
    if (depth > kMaxDepth) {
      ReportSkippedDirectory(scanner, {shown, host}, "Nested too deeply: not entered.");
      continue;
    }
    if (early && early->parent == next.parent.get() && early->path == path) {
      // Listed already, while the directory before it ended.
      current = early->dir;
      next.parent.reset();
      continue;
    }
    if (early) {
      dropJobs(*early);
      early.reset();
    }
    current = std::make_shared<pc::DosDir>();
    if (int rc = dos.OpenSubdirectory(*next.parent, next.entry, *current); rc != 0) {
      ReportSkippedDirectory(scanner, {shown, host}, DosErrorLine(rc));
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
    const ShownPaths paths{ShownText(path), HostPathOf(scanner, path)};
    if (rc != 0) {
      ++counter;
      Record(scanner, paths, ScanRecord::Verdict::Error, pc::doserr::Text(rc), "");
      const std::string shown = paths.Displayed(scanner);
      scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
      ShowMessage(scanner, DosErrorLine(rc), scanner.settings.pause);
      const std::string text = common::Format(" Error accessing %-40s\r\n", shown.c_str());
      if (scanner.settings.pause) ShowMessage(scanner, text, true);
      ReportLine(scanner, text);
      scanner.pc.console().Write("ERROR\r\n");
      continue;
    }
    if (scanner.settings.openArchives && IsArchiveName(entry.name)) {
      bool stopped = false;
      ScanArchive(scanner, paths, entry, directory, counter, stopped);
      if (stopped) break;
    } else {
      ScanListedFile(scanner, paths, entry, WalkedFile{&directory, &entry}, counter);
    }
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
  // The drive is current while it is scanned, as a DOS scanner has it, and
  // the drive and directory that were current are given back afterwards.
  // The walk goes by full paths, so a drive DOS will not make current is
  // scanned all the same.
  const int rememberedDrive = dos.CurrentDrive();
  const bool switched = dos.SetCurrentDrive(drive) == 0;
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
  // Both were current before the walk; one that refuses now leaves the next
  // target to be found by its full path, as every target is.
  if (!rememberedDirectory.empty())
    (void)dos.ChangeDirectory(common::Format("%c:%s", 'A' + drive, rememberedDirectory.c_str()));
  if (switched) (void)dos.SetCurrentDrive(rememberedDrive);
  ShowTotals(scanner, counter);
}

void ScanDriveRoot(Scanner& scanner, int drive) {
  ScanDrive(scanner, drive, common::Format("%c:\\", 'A' + drive));
}

}  // namespace qmx::scan
