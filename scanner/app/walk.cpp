#include "scanner/app/walk.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "pc/hostglob.h"
#include "pc/walkguard.h"
#include "scanner/app/archive.h"
#include "scanner/app/bootcheck.h"
#include "scanner/app/dirstack.h"
#include "scanner/app/drives.h"
#include "scanner/app/jobs.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"
#include "scanner/app/walk_ahead.h"
#include "scanner/app/walk_archive.h"
#include "scanner/app/walk_file.h"
#include "scanner/app/walk_image.h"

namespace qmx::scan {
namespace {

// Extensions of files worth scanning, tried in this order. ".OV" covers
// overlays (.OVL, .OVR); ".VXE" and ".VOM" are quarantine copies of EXE and
// COM files; ".BOO" files are boot sector images.
constexpr std::string_view kExtensions[] = {".EXE", ".COM", ".SYS", ".BIN",
                                            ".OV",  ".VXE", ".VOM", ".BOO"};

}  // namespace

// A directory the walk cannot look into is said as an unreadable file is: the
// reason, the "Error accessing" line (with a key wait when pauses are on),
// the log line and ERROR.
void ReportSkippedDirectory(Scanner& scanner, const ShownPaths& paths, const std::string& reason) {
  scanner.run.NoteUnchecked();
  // The script line says the error without DOS's number, as for a file.
  const size_t colon = reason.find(": ");
  const bool numbered =
      colon != std::string::npos && colon > 0 && reason.find_first_not_of("0123456789") == colon;
  Record(scanner, paths, ScanRecord::Verdict::Error, numbered ? reason.substr(colon + 2) : reason,
         "");
  const std::string shown = paths.Displayed(scanner);
  const char separator = scanner.output.hostPaths && !paths.host.empty() ? '/' : '\\';
  const std::string directory =
      shown.empty() || shown.back() != separator ? shown + separator : shown;
  scanner.pc.console().Write(common::Format(" %-40s ", directory.c_str()));
  ShowMessage(scanner, reason, scanner.settings.pause);
  const std::string text = common::Format(" Error accessing %-40s\r\n", directory.c_str());
  if (scanner.settings.pause) ShowMessage(scanner, text, true);
  ReportLine(scanner, text);
  scanner.pc.console().Write("ERROR\r\n");
}

namespace {

// The run's own files, which the walk passes over: the quarantine directory
// (its copies would be found, deleted with -E, and counted as new findings)
// and the report log. Looked up again only when they may have appeared.
class OwnFiles {
 public:
  explicit OwnFiles(Scanner& scanner) : scanner_(scanner) {}

  bool IsQuarantine(const pc::FindEntry& entry) {
    // Without QUARANTINE=, -E still moves a special detector's finds to a
    // quarantine directory of its own, which is passed over the same way.
    const ScanSettings& s = scanner_.settings;
    if (!s.quarantineOn && !s.eraseFile) return false;
    if (scanner_.quarantineReady && scanner_.quarantineHandle.IsOpen())
      return Same({true, scanner_.quarantineHandle.device(), scanner_.quarantineHandle.inode()},
                  entry);
    if (!quarantineLooked_) {
      quarantineLooked_ = true;
      quarantine_ = Identify(QuarantineDirectory(scanner_));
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

// The walk of one tree, directory by directory: the entries of the directory
// it is in, then the next directory from the stack, entered through the
// directory it was listed in.
class TreeWalk {
 public:
  TreeWalk(Scanner& scanner, unsigned& counter)
      : scanner_(scanner), dos_(scanner.pc.dos()), counter_(counter), own_(scanner) {}

  // Opens the start directory, or says why it cannot.
  void EnterStart(const std::string& startDirectory);
  // Starts at a directory opened already (a disk image's volume), named so.
  void EnterOpened(std::shared_ptr<pc::DosDir> root, const ShownPaths& paths) {
    current_ = std::move(root);
    path_ = shown_ = paths.dos;
    host_ = paths.host;
    containers_ = paths.containers;
    depth_ = 0;
    guard_ = pc::WalkGuard(pc::WalkGuard::BudgetFor(*current_));
  }
  // With more than one job, files are read and matched ahead of the walk.
  void StartJobs();
  // The entries of the directory entered last, when it could be entered.
  // False when the user stopped the walk.
  [[nodiscard]] bool WalkDirectory();
  // Enters the next directory of the stack; false when none is left.
  [[nodiscard]] bool EnterNext();
  void End() { stack_.ClearDirectoryStack(); }
  bool Stopped() const { return stopped_; }

 private:
  [[nodiscard]] int ListOneByOne(pc::FindState& find);
  [[nodiscard]] int ListAhead(pc::FindState& find);
  bool WalkEntry(const pc::FindEntry& entry, const AheadScan* ahead);
  // False (after saying so once) for a directory walked already at another path.
  bool FirstVisit(const pc::FindEntry& entry, const ShownPaths& paths);
  // One more entry listed: false, once said, when the volume cannot hold so many.
  bool Spend();
  void OpenCarriedArchive(const pc::FindEntry& entry, const ShownPaths& paths, ScanVerdict verdict,
                          CarriedArchive appended);
  bool StopAsked();

  Scanner& scanner_;
  pc::DosFs& dos_;
  unsigned& counter_;
  DirectoryStack stack_;
  OwnFiles own_;
  bool stopped_ = false;
  // The directory being walked (null when it could not be entered), and the
  // names it goes by.
  std::shared_ptr<pc::DosDir> current_;
  std::string path_, shown_, host_;
  // What encloses every file of the walk (the disk image of its drive).
  std::vector<std::string> containers_;
  int depth_ = 0;
  PendingDirectory next_;
  std::unique_ptr<ScanPool> pool_;
  std::optional<LookAhead> ahead_;  // with a pool only
  pc::WalkGuard guard_;
  bool budgetSaid_ = false;
};

void TreeWalk::EnterStart(const std::string& startDirectory) {
  current_ = std::make_shared<pc::DosDir>();
  path_ = WithoutTrailingSeparator(startDirectory);
  shown_ = ShownText(path_);
  containers_.clear();
  host_ = HostPathOf(scanner_, startDirectory, &containers_);
  depth_ = 0;
  if (int rc = dos_.OpenDirectory(startDirectory, *current_); rc != 0) {
    // A disk image whose volume cannot be read says why.
    const std::string problem = dos_.VolumeProblem(startDirectory);
    ReportSkippedDirectory(scanner_, {shown_, host_, containers_},
                           DosErrorLine(rc) + (problem.empty() ? "" : ": " + problem));
    current_.reset();
    return;
  }
  // A partition cut short by the disk's end: what is there is walked, and
  // what is not is said and counted.
  if (const std::string cut = dos_.VolumeShortfall(startDirectory); !cut.empty())
    ReportSkippedDirectory(scanner_, {shown_, host_, containers_}, cut + ": not read");
  guard_ = pc::WalkGuard(pc::WalkGuard::BudgetFor(*current_));
}

void TreeWalk::StartJobs() {
  const unsigned jobs = std::clamp(scanner_.settings.jobs, 1u, kMaxJobs);
  if (jobs <= 1) return;
  pool_ = std::make_unique<ScanPool>(dos_, scanner_.signatures, scanner_.settings.fullScan,
                                     scanner_.settings.heuristicScan, jobs - 1);
  // Files listed ahead of the one walked, and files to a job: enough to keep
  // every thread busy, few enough that a directory's end or a finding that
  // needs them read again costs little.
  const size_t lookAhead = std::clamp<size_t>(32 * static_cast<size_t>(jobs), 64, 256);
  ahead_.emplace(scanner_, *pool_, stack_, lookAhead);
}

bool TreeWalk::WalkDirectory() {
  if (!current_) return true;
  pc::FindState find;
  const int rc = ahead_ ? ListAhead(find) : ListOneByOne(find);
  if (stopped_ || guard_.Spent()) return false;
  // A directory that cannot be listed, or whose listing broke off after
  // some entries (a damaged disk image), says so after what it gave.
  if (rc != pc::doserr::NoMoreFiles) {
    const std::string why = find.endProblem().empty()
                                ? ErrorText(scanner_, path_, rc)
                                : std::string(pc::doserr::Text(rc)) + ": " + find.endProblem();
    ReportSkippedDirectory(scanner_, {shown_, host_, containers_},
                           common::Format("%d: %s", rc, why.c_str()));
  }
  return true;
}

// Entry by entry as the directory is listed. Gives how the listing ended.
int TreeWalk::ListOneByOne(pc::FindState& find) {
  int rc = 0;
  for (rc = dos_.ListDirectory(*current_, kWalkMask, find); rc == 0; rc = dos_.FindNext(find)) {
    if (StopAsked() || !Spend()) break;
    WalkEntry(find.entry(), nullptr);
    if (stopped_) break;
  }
  return rc;
}

// The entries as the look-ahead gives them, each file with the verdict its
// job began. Verdicts are taken strictly in listing order.
int TreeWalk::ListAhead(pc::FindState& find) {
  ahead_->Open(current_, path_, shown_, host_);
  while (ahead_->More() && !StopAsked() && Spend()) {
    const Listed listed = ahead_->Take();
    std::optional<AheadScan> scan;
    if (listed.job) scan.emplace(AheadScan{*pool_, *listed.job, listed.index});
    const bool unsettled = WalkEntry(listed.entry, scan ? &*scan : nullptr);
    if (stopped_) break;
    // What was read before now may be out of date: read it again.
    if (unsettled) ahead_->Unsettled();
  }
  return ahead_->Close(find);
}

// One entry of the current directory, as the walk takes it. True when it
// may have changed what a later file's verdict is made from: a quarantine
// copy was made, or the user had a moment to act while the walk waited.
bool TreeWalk::WalkEntry(const pc::FindEntry& entry, const AheadScan* ahead) {
  // A name with a backslash cannot be written as a DOS path: it is shown
  // escaped, never matches an ignore entry, and is reached by its handle.
  const bool addressable = entry.name.find('\\') == std::string::npos;
  const std::string entryPath = path_ + "\\" + entry.name;
  const ShownPaths entryPaths = PathsIn(shown_, host_, entry, containers_);
  if (entry.attribute & pc::dosattr::Directory) {
    // Only "." and ".." are left out by name: hidden directories on the
    // host (.wine, .dosbox) hold DOS software.
    if (addressable && IsIgnored(scanner_, IgnoreKind::Directory, entryPath)) return false;
    if (IsExcluded(scanner_, entryPaths.host, true)) return false;
    if (own_.IsQuarantine(entry)) return false;
    if (!FirstVisit(entry, entryPaths)) return false;
    stack_.PushDirectory({current_, entry, entryPath, entryPaths.dos, entryPaths.host, depth_ + 1});
    return false;
  }
  if (addressable && IsIgnored(scanner_, IgnoreKind::File, entryPath)) return false;
  if (IsExcluded(scanner_, entryPaths.host, false)) return false;
  if (entry.attribute & pc::dosattr::Device) {
    // A named pipe, socket or device: opening one could wait for ever or
    // act on the device, and what it would give is no file. It is said
    // whatever its name, so that nothing of the tree goes by unsaid.
    ReportUnscanned(scanner_, entryPaths, "not a regular file, not read", counter_);
    return false;
  }
  // An archive is looked at through its members, never as the bytes it is
  // packed in; a disk image through its boot records and its volumes.
  const bool archive = scanner_.settings.openArchives && IsArchiveName(entry.name);
  const bool image = !archive && MayBeImage(scanner_, entry);
  if (scanner_.settings.openArchives && IsArjName(entry.name)) {
    ReportArjNotOpened(scanner_, entryPaths, counter_);
    return false;
  }

  if (!archive && !image && !IsScannableName(entry.name) && !scanner_.settings.allScan)
    return false;
  if (TooLargeToScan(scanner_, entryPaths, entry.size, counter_)) return false;
  if (own_.IsReportLog(entry)) return false;
  const bool unsettling = scanner_.settings.quarantineOn ||
                          (scanner_.settings.pause && scanner_.pc.keyboard().Interactive());
  if (archive) {
    ScanArchive(scanner_, entryPaths, entry, *current_, counter_, stopped_);
    return unsettling;
  }
  if (image) {
    switch (ScanImage(scanner_, entryPaths, entry, *current_, counter_, stopped_)) {
      case ImageTaken::Opened:
        return unsettling;
      case ImageTaken::AsFile:
        break;
      case ImageTaken::NotImage:
        // Only its size made it worth a look.
        if (!IsScannableName(entry.name) && !scanner_.settings.allScan) return false;
        break;
    }
  }
  CarriedArchive appended = CarriedArchive::None;
  const ScanVerdict verdict = ScanListedFile(
      scanner_, entryPaths, entry, WalkedFile{current_.get(), &entry}, counter_, ahead, &appended);
  if (appended != CarriedArchive::None) OpenCarriedArchive(entry, entryPaths, verdict, appended);
  return verdict != ScanVerdict::Clean && unsettling;
}

bool TreeWalk::FirstVisit(const pc::FindEntry& entry, const ShownPaths& paths) {
  std::string first;
  switch (guard_.Directory(entry, paths.Displayed(scanner_), first)) {
    case pc::WalkGuard::Seen::First:
      return true;
    case pc::WalkGuard::Seen::Again:
      // Its clusters are another directory's too: walking it at every path
      // that leads there could list the same entries millions of times.
      ReportSkippedDirectory(
          scanner_, paths,
          "Cross-linked directory, walked already as " + first + ": not entered again.");
      return false;
    case pc::WalkGuard::Seen::AgainSaid:
      break;
  }
  return false;
}

bool TreeWalk::Spend() {
  if (guard_.Spend()) return true;
  if (guard_.Spent() && !budgetSaid_) {
    budgetSaid_ = true;
    ReportSkippedDirectory(scanner_, {shown_, host_, containers_},
                           "More entries than this volume can hold: the walk stops here.");
  }
  return false;
}

// A self-extracting archive, or an archive under a program's name: once the
// file was scanned as the program it says it is, its members are scanned as
// an archive's (unless -E took the file away).
void TreeWalk::OpenCarriedArchive(const pc::FindEntry& entry, const ShownPaths& paths,
                                  ScanVerdict verdict, CarriedArchive appended) {
  if (!scanner_.settings.openArchives) return;
  if (verdict == ScanVerdict::Infected && scanner_.settings.eraseFile) return;
  if (appended == CarriedArchive::Arj)
    ReportArjNotOpened(scanner_, paths, counter_);
  else
    ScanArchive(scanner_, paths, entry, *current_, counter_, stopped_);
}

// Ctrl-C or Esc between two entries ends the walk.
bool TreeWalk::StopAsked() {
  if (scanner_.pc.breakFlag().Requested() && scanner_.settings.allowBreak)
    scanner_.run.interrupted = true;
  if (StopRequested(scanner_.pc, scanner_.settings.allowBreak)) return stopped_ = true;
  scanner_.run.interrupted = false;
  return false;
}

bool TreeWalk::EnterNext() {
  current_.reset();
  if (!stack_.PopDirectory(next_)) return false;
  path_ = std::move(next_.path);
  shown_ = std::move(next_.shown);
  host_ = std::move(next_.host);
  depth_ = next_.depth;
  if (depth_ > kMaxDepth) {
    ReportSkippedDirectory(scanner_, {shown_, host_, containers_},
                           "Nested too deeply: not entered.");
    return true;
  }
  if (ahead_) current_ = ahead_->TakeEarly(next_.parent.get(), path_);
  if (current_) {
    // Listed already, while the directory before it ended.
    next_.parent.reset();
    return true;
  }
  current_ = std::make_shared<pc::DosDir>();
  if (int rc = dos_.OpenSubdirectory(*next_.parent, next_.entry, *current_); rc != 0) {
    ReportSkippedDirectory(scanner_, {shown_, host_, containers_}, DosErrorLine(rc));
    current_.reset();
  }
  next_.parent.reset();  // the parent closes once its last subdirectory is open
  return true;
}

}  // namespace

bool IsScannableName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view tail = name.substr(dot);
  for (std::string_view ext : kExtensions)
    if (common::ContainsIgnoreCase(tail, ext)) return true;
  return false;
}

bool HasFutureYear(uint16_t packedDate) {
  return ((packedDate >> 9) & 0x7F) + 1980 >= 2080;
}

void AddIgnoreEntry(Scanner& scanner, IgnoreKind kind, std::string_view path) {
  if (!path.empty() && path[0] == ';') return;
  if (IsIgnored(scanner, kind, path)) return;
  if (!scanner.pc.dos().Exists(path)) return;
  auto& list = kind == IgnoreKind::Directory ? scanner.ignore.directories : scanner.ignore.files;
  if (list.size() < 64) list.emplace_back(path);
}

bool IsIgnored(const Scanner& scanner, IgnoreKind kind, std::string_view path) {
  const auto& list =
      kind == IgnoreKind::Directory ? scanner.ignore.directories : scanner.ignore.files;
  for (const std::string& entry : list)
    if (common::EqualsIgnoreCase(entry, path)) return true;
  return false;
}

bool IsExcluded(const Scanner& scanner, std::string_view host, bool directory, size_t above) {
  if (host.empty()) return false;
  const ScanSettings& s = scanner.settings;
  for (const std::string& pattern : s.excludeDirs)
    if ((directory && pc::HostGlobMatches(pattern, host)) ||
        (above != std::string_view::npos && pc::HostGlobMatchesAbove(pattern, host, above)))
      return true;
  if (directory) return false;
  for (const std::string& pattern : s.excludeFiles)
    if (pc::HostGlobMatches(pattern, host)) return true;
  return false;
}

void RebootPrompt(Scanner& scanner) {
  CloseReport(scanner);
  common::FlushDiskBuffers(scanner.pc);
  LowBeep(scanner.pc, scanner.settings.beep);
  constexpr std::string_view kRemoveDiskettes =
      "\r\n      Remove floppy diskettes and press ENTER to reboot.\r\n";
  // Without a keyboard nobody asked for the restart: the scan goes on, as after ESC.
  if (!scanner.pc.keyboard().Interactive()) {
    scanner.pc.console().Write(kRemoveDiskettes);
    return;
  }
  const uint16_t key = WaitForKey(scanner.pc, kRemoveDiskettes);
  if ((key & 0xFF) != 0x1B && scanner.pc.keyboard().Interactive()) common::Reboot(scanner.pc, 1);
}

void WalkOpenedTree(Scanner& scanner, std::shared_ptr<pc::DosDir> root, const ShownPaths& paths,
                    unsigned& counter, bool& stopped) {
  TreeWalk walk(scanner, counter);
  walk.EnterOpened(std::move(root), paths);
  do {
    if (!walk.WalkDirectory()) break;
  } while (walk.EnterNext());
  walk.End();
  stopped = walk.Stopped();
}

void WalkDirectoryTree(Scanner& scanner, const std::string& startDirectory, unsigned& counter) {
  TreeWalk walk(scanner, counter);
  walk.EnterStart(startDirectory);
  walk.StartJobs();
  do {
    if (!walk.WalkDirectory()) break;
  } while (walk.EnterNext());
  walk.End();
  if (counter == 0 && !walk.Stopped()) ShowMessage(scanner, "There are no files to scan.", false);
}

void ScanFileList(Scanner& scanner, const std::vector<std::string>& paths) {
  pc::DosFs& dos = scanner.pc.dos();
  RunState& run = scanner.run;
  run.virusCount = 0;
  run.suspiciousCount = 0;
  run.uncheckedCount = std::exchange(run.uncheckedCarried, 0);
  unsigned counter = 0;
  for (const std::string& path : paths) {
    if (scanner.pc.breakFlag().Requested() && scanner.settings.allowBreak) run.interrupted = true;
    if (StopRequested(scanner.pc, scanner.settings.allowBreak)) break;
    run.interrupted = false;
    // Each file is opened in its directory, as the walk opens the files it lists.
    const size_t slash = path.rfind('\\');
    pc::DosDir directory;
    pc::FindEntry entry;
    int rc = dos.OpenDirectory(path.substr(0, slash + 1), directory);
    if (rc == 0) rc = dos.StatAt(directory, path.substr(slash + 1), entry);
    const ShownPaths paths = PathsOf(scanner, path);
    if (rc != 0) {
      ++counter;
      run.NoteUnchecked();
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
    bool stopped = false;
    if (scanner.settings.openArchives && IsArchiveName(entry.name)) {
      ScanArchive(scanner, paths, entry, directory, counter, stopped);
      if (stopped) break;
    } else if (MayBeImage(scanner, entry) && ScanImage(scanner, paths, entry, directory, counter,
                                                       stopped) == ImageTaken::Opened) {
      if (stopped) break;
    } else {
      // The verdict has been counted and told; a list has no files read ahead to read again.
      (void)ScanListedFile(scanner, paths, entry, WalkedFile{&directory, &entry}, counter);
    }
  }
  ShowTotals(scanner, counter);
}

void ShowTotals(Scanner& scanner, unsigned counter) {
  RunState& run = scanner.run;
  run.filesTotal += counter;
  if (counter == 0) return;
  std::string totals =
      common::Format("\r\n\n  Virus Count  = %d\r\n  Suspicious   = %d\r\n  Files        = %u\r\n",
                     run.virusCount, run.suspiciousCount, counter);
  // Only when something could not be checked, so a scan that read everything
  // shows the totals it always did.
  if (run.uncheckedCount != 0)
    totals += common::Format("  Not checked  = %d\r\n", run.uncheckedCount);
  scanner.pc.console().Write(totals);
  ReportLine(scanner, totals);
  if (run.virusCount > 0 || run.suspiciousCount > 0)
    PauseIfEnabled(scanner);
  else if (scanner.settings.pause)
    scanner.pc.clock().Delay(4000);
}

void ScanDrive(Scanner& scanner, int drive, const std::string& startDirectory,
               bool checkBootRecords) {
  RunState& run = scanner.run;
  pc::DosFs& dos = scanner.pc.dos();
  run.virusCount = 0;
  run.suspiciousCount = 0;
  run.uncheckedCount = std::exchange(run.uncheckedCarried, 0);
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
  if (checkBootRecords && QueryRemote(scanner.pc, drive) == RemoteAnswer::Local &&
      (dos.IoctlIsRemovable(drive) == pc::RemovableAnswer::Fixed || drive <= 1)) {
    // A read error has been said by the check itself; only a finding is an infection.
    if (ScanBootRecords(scanner, drive) == BootOutcome::Finding) {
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
