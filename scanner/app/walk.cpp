#include "scanner/app/walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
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

void SetColour(Scanner& scanner, uint8_t attribute) {
  if (!scanner.settings.lcdScreen) scanner.pc.console().SetAttribute(attribute);
}

FileScanContext MakeFileScanContext(Scanner& scanner) {
  return FileScanContext{scanner.pc.dos(), scanner.signatures, scanner.settings.fullScan,
                         scanner.settings.heuristicScan, scanner.scanBuffer};
}

// The words of a DOS error met on `path`, with what is wrong with the disk
// image's volume when that is the cause ("Read fault: a file's chain of
// clusters loops").
std::string ErrorText(Scanner& scanner, std::string_view path, int rc) {
  std::string text = pc::doserr::Text(rc);
  if (path.size() >= 2 && path[1] == ':') {
    const std::string problem = scanner.pc.dos().VolumeProblem(path);
    if (!problem.empty()) text += ": " + problem;
  }
  return text;
}

// A file whose verdict was begun ahead of the walk, by the pool of --jobs.
struct AheadScan {
  ScanPool& pool;
  FileJob& job;
  size_t index;  // the file's place in the job
};

// One file's scan with its count. The DOS error of a file that cannot be
// opened is said; it waits for a key only when the user wants pauses, so an
// unattended run is never held up.
FileScanResult ScanAndCount(Scanner& scanner, FileScanContext& context, std::string_view path, uint32_t size,
                            const AheadScan* ahead = nullptr) {
  FileScanResult result =
      ahead ? ahead->pool.Take(ahead->job, ahead->index, scanner.scanBuffer) : ScanFile(context, path, size);
  if (result.error != 0 && !IsNetworkSystemFile(path)) {
    ShowMessage(scanner, common::Format("%d: %s", result.error, ErrorText(scanner, path, result.error).c_str()),
                scanner.settings.pause);
  }
  if (result.verdict == kVerdictInfected) ++scanner.run.virusCount;
  if (result.verdict == kVerdictSuspicious) ++scanner.run.suspiciousCount;
  return result;
}

// What became of one file besides its verdict.
struct FileOutcome {
  QuarantineResult copy;
  std::string error;                 // why it could not be read
  bool dated = false;                // suspicious for its date alone
  bool inArchive = false;            // a member of an archive: there is nothing to delete
  std::vector<std::string> actions;  // copies and deletions, for the script lines
};

// The archive on disk whose members are being scanned. It stands for all of
// them: a finding copies it whole to quarantine (once), and it is never changed.
struct ArchiveOnDisk {
  std::string name;                        // its name in its directory
  std::function<int(pc::DosFile&)> open;   // opens it again where it was listed
  bool copied = false;                     // its quarantine copy was made or tried
};

// A member of an archive, unpacked in memory.
struct MemberFile {
  MemoryFile bytes;
  ArchiveOnDisk* archive = nullptr;
};

// The words of a line that tells an action, without its indent.
std::string ActionWords(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : line.substr(first);
}

// An action on the user's data (a copy, a deletion), on the screen and in the log.
void TellAction(Scanner& scanner, const std::string& line, FileOutcome& outcome) {
  scanner.pc.console().Write(line + "\r\n");
  ReportLine(scanner, line);
  outcome.actions.push_back(ActionWords(line));
}

// Where a file or directory is on the host: its DOS path through the mounts,
// or (for a name DOS cannot write) its directory's host path and its name.
std::string HostChild(const std::string& hostDirectory, const std::string& name) {
  if (hostDirectory.empty()) return {};
  return hostDirectory == "/" ? "/" + name : hostDirectory + "/" + name;
}
std::string HostPathOf(Scanner& scanner, const std::string& dosPath) {
  std::string host;
  if (scanner.pc.dos().HostPath(dosPath, host) != 0) return {};
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// A file's DOS path as shown, and its host path.
struct ShownPaths {
  std::string dos;
  std::string host;
  // As the screen and the report log name it.
  std::string Displayed(const Scanner& scanner) const {
    return scanner.output.hostPaths && !host.empty() ? ShownText(host) : dos;
  }
};

// The script line of one object (no line without a script format).
void Record(Scanner& scanner, const ShownPaths& paths, ScanRecord::Verdict verdict, const std::string& name,
            const std::string& detector, std::vector<std::string> actions = {}) {
  if (!scanner.output.Scripted()) return;
  ScanRecord record{paths.dos, paths.host, verdict, name, detector, std::move(actions)};
  WriteRecord(scanner.output, record, scanner.scriptOut);
}

// Deletes an infected file where it was listed (or by its path when it was
// named on the command line alone), and says what happened.
void EraseFile(Scanner& scanner, const std::string& path, const WalkedFile& where, FileOutcome& outcome) {
  pc::DosFs& dos = scanner.pc.dos();
  int rc = 0;
  if (where.directory && where.entry)
    rc = dos.DeleteAt(*where.directory, *where.entry);
  else
    rc = common::DeleteFile(dos, path) == 0 ? 0 : pc::doserr::AccessDenied;
  TellAction(scanner, rc == 0 ? std::string("   Deleted.") : std::string("   NOT deleted: ") + pc::doserr::Text(rc) + ".",
             outcome);
}

// The outcome of one file on its line of the screen, then its copy and deletion.
void ShowOutcome(Scanner& scanner, const std::string& path, int verdict, const std::string& name,
                 FileOutcome& outcome, const WalkedFile& where) {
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
      if (outcome.inArchive) {
        // Deleting a member would mean rewriting the archive, and an archive is never changed.
        TellAction(scanner, "   NOT deleted: the file is inside an archive and cannot be deleted there.", outcome);
      } else if (s.quarantineOn && outcome.copy.failed) {
        // Deleted only once its copy is safe.
        TellAction(scanner, "   NOT deleted: its quarantine copy failed.", outcome);
      } else {
        bool erase = true;
        if (s.pause) {
          console.Write("Would you like to delete the infected file (Y/N)? ");
          erase = GetYesNo(scanner.pc, s.beep) == 1;
          console.Write("\r\n");
        }
        if (erase) EraseFile(scanner, path, where, outcome);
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
              const WalkedFile& where, FileOutcome& outcome, MemberFile* member = nullptr,
              const AheadScan* ahead = nullptr) {
  FileScanContext context = MakeFileScanContext(scanner);
  pc::DosFs& dos = scanner.pc.dos();
  std::function<int(pc::DosFile&)> open;
  if (where.directory && where.entry)
    open = [&dos, &where](pc::DosFile& file) { return dos.OpenAt(*where.directory, *where.entry, file); };
  context.open = open;
  if (member) {
    context.memory = &member->bytes;
    outcome.inArchive = true;
  }
  const FileScanResult result = ScanAndCount(scanner, context, path, size, ahead);
  name = result.name;
  int verdict = result.verdict;
  if (verdict == kVerdictUnreadable)
    outcome.error = result.error != 0 ? ErrorText(scanner, path, result.error) : std::string("cannot be read");
  if (scanner.settings.heuristicScan && verdict == kVerdictClean && HasFutureYear(date)) {
    ++scanner.run.suspiciousCount;
    verdict = kVerdictSuspicious;
    outcome.dated = true;
  }
  auto quarantine = [&] {
    if (member) {
      // The whole archive is the copy, made at its first finding.
      if (member->archive->copied) return;
      member->archive->copied = true;
      QuarantineOpenedFile(scanner, member->archive->name, member->archive->open, outcome.copy);
    } else if (open)
      QuarantineOpenedFile(scanner, where.entry->name, open, outcome.copy);
    else
      QuarantineFile(scanner, path, &outcome.copy);
    if (!outcome.copy.line.empty()) {
      ReportLine(scanner, outcome.copy.line);
      outcome.actions.push_back(ActionWords(outcome.copy.line));
    }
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

// The script line of a file's verdict.
void RecordFile(Scanner& scanner, const ShownPaths& paths, int verdict, const std::string& name,
                FileOutcome& outcome) {
  const bool dated = outcome.dated;
  if (verdict == kVerdictUnreadable)
    Record(scanner, paths, ScanRecord::Verdict::Error, outcome.error, "", std::move(outcome.actions));
  else if (verdict == kVerdictInfected)
    Record(scanner, paths, ScanRecord::Verdict::Infected, name, "signature", std::move(outcome.actions));
  else if (verdict > 0)
    Record(scanner, paths, ScanRecord::Verdict::Suspicious, dated ? "Future-Date" : "Heuristic",
           dated ? "date" : "heuristic", std::move(outcome.actions));
  else
    Record(scanner, paths, ScanRecord::Verdict::Clean, "", "", std::move(outcome.actions));
}

// One file of a walk or of a list of files: its line, verdict, copy and
// deletion. Gives the verdict.
int ScanListedFile(Scanner& scanner, const ShownPaths& paths, const pc::FindEntry& entry, const WalkedFile& where,
                   unsigned& counter, const AheadScan* ahead = nullptr) {
  ++counter;
  const std::string shown = paths.Displayed(scanner);
  scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  std::string name;
  FileOutcome outcome;
  const int verdict = ScanEntry(scanner, shown, entry.size, entry.date, name, where, outcome, nullptr, ahead);
  ShowOutcome(scanner, shown, verdict, name, outcome, where);
  RecordFile(scanner, paths, verdict, name, outcome);
  return verdict;
}

std::string DosErrorLine(int rc) { return common::Format("%d: %s", rc, pc::doserr::Text(rc)); }

// A member of an archive named inside the archive's own paths: the DOS path
// goes on with backslashes, the host path with slashes.
ShownPaths MemberPaths(const ShownPaths& archive, const std::string& memberShown) {
  std::string host;
  if (!archive.host.empty()) {
    host = archive.host + "/" + memberShown;
    std::replace(host.begin() + static_cast<std::ptrdiff_t>(archive.host.size()), host.end(), '\\', '/');
  }
  return {archive.dos + "\\" + memberShown, host};
}

// One member of an archive: its line, verdict and the copy of its archive,
// as a file of the walk has them.
void ScanMember(Scanner& scanner, const ShownPaths& paths, MemberFile& member, unsigned& counter) {
  ++counter;
  const std::string shown = paths.Displayed(scanner);
  scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  std::string name;
  FileOutcome outcome;
  const auto size = static_cast<uint32_t>(member.bytes.bytes.size());
  const int verdict = ScanEntry(scanner, shown, size, member.bytes.date, name, WalkedFile{}, outcome, &member);
  ShowOutcome(scanner, shown, verdict, name, outcome, WalkedFile{});
  RecordFile(scanner, paths, verdict, name, outcome);
}

// Something of an archive that was not looked at (a member or the rest of
// the archive): counted, shown with why and ERROR, and logged with why, as an
// unreadable file is. Never called clean.
void ReportUnscanned(Scanner& scanner, const ShownPaths& paths, const std::string& reason, unsigned& counter) {
  ++counter;
  Record(scanner, paths, ScanRecord::Verdict::Error, reason, "");
  const std::string shown = paths.Displayed(scanner);
  scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  ShowMessage(scanner, reason, false);
  const std::string text = common::Format(" Error accessing %-40s\r\n", shown.c_str());
  if (scanner.settings.pause) ShowMessage(scanner, text, true);
  ReportLine(scanner, text);
  ReportLine(scanner, "   " + reason);
  scanner.pc.console().Write("ERROR\r\n");
}

// A member's path inside its archive as the walk shows it: either slash is
// a separator, empty components are dropped, and each name is shown safely.
std::string ShownMemberPath(std::string_view stored, std::string& leaf) {
  std::string shown;
  leaf.clear();
  size_t start = 0;
  while (start <= stored.size()) {
    size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    if (end > start) {
      leaf = std::string(stored.substr(start, end - start));
      if (!shown.empty()) shown += '\\';
      shown += ShownName(leaf);
    }
    start = end + 1;
  }
  if (shown.empty()) shown = "?";
  return shown;
}

// Walks the members of one archive (and of the archives inside it, to the
// depth limit): each member whose name the walk would scan is scanned as a
// file of that name. `spent` is set when a limit of the archive on disk ends
// its reading, `stopped` when the user stopped the scan.
struct ArchiveWalk {
  Scanner& scanner;
  ArchiveBudget& budget;
  ArchiveOnDisk& disk;
  unsigned& counter;
  bool spent = false;
  bool stopped = false;

  void Walk(ArchiveReader& reader, const ShownPaths& shown, int depth) {
    const ScanSettings& s = scanner.settings;
    ArchiveMember member;
    std::vector<uint8_t> bytes;
    for (;;) {
      if (scanner.pc.breakFlag().Requested() && s.allowBreak) scanner.run.interrupted = true;
      if (StopRequested(scanner.pc, s.allowBreak)) {
        stopped = true;
        return;
      }
      scanner.run.interrupted = false;
      const int rc = reader.Next(member);
      if (rc == 0) return;
      if (rc < 0) {
        Unscanned(shown, reader);
        return;
      }
      if (!member.file) continue;
      std::string leaf;
      const ShownPaths memberShown = MemberPaths(shown, ShownMemberPath(member.name, leaf));
      const bool nested = IsArchiveName(leaf);
      if (!nested && !IsScannableName(leaf) && !s.allScan) continue;
      if (member.encrypted) {
        ReportUnscanned(scanner, memberShown, ArchiveProblemText(ArchiveProblem::Encrypted, budget.limits, {}), counter);
        continue;
      }
      if (nested && depth >= budget.limits.depth) {
        ReportUnscanned(scanner, memberShown, ArchiveProblemText(ArchiveProblem::TooDeep, budget.limits, {}), counter);
        continue;
      }
      const ArchiveProblem problem = reader.Read(bytes);
      if (EndsArchive(problem)) {
        Unscanned(shown, reader);
        return;
      }
      MemberFile file{MemoryFile{bytes, member.date}, &disk};
      if (problem != ArchiveProblem::None) {
        // What a damaged member gave is still looked at: a finding in it is
        // a finding. Otherwise it is said, never called clean.
        if (!nested && !bytes.empty() && HasFinding(file, memberShown)) {
          ScanMember(scanner, memberShown, file, counter);
        } else {
          ReportUnscanned(scanner, memberShown, ArchiveProblemText(problem, budget.limits, reader.detail()), counter);
        }
        continue;
      }
      if (nested) {
        ArchiveReader inner(budget);
        if (inner.OpenMemory(bytes) != ArchiveProblem::None)
          Unscanned(memberShown, inner);
        else
          Walk(inner, memberShown, depth + 1);
        if (spent || stopped) return;
        continue;
      }
      ScanMember(scanner, memberShown, file, counter);
    }
  }

  // The problem that ended the reading of an archive, against its path.
  void Unscanned(const ShownPaths& shown, const ArchiveReader& reader) {
    const ArchiveProblem problem = reader.problem();
    if (problem == ArchiveProblem::TotalTooLarge || problem == ArchiveProblem::RatioTooHigh ||
        problem == ArchiveProblem::TooManyMembers)
      spent = true;
    ReportUnscanned(scanner, shown, ArchiveProblemText(problem, budget.limits, reader.detail()), counter);
  }

  // A quiet scan of a damaged member's bytes, counted nowhere.
  bool HasFinding(MemberFile& file, const ShownPaths& shown) {
    FileScanContext context = MakeFileScanContext(scanner);
    context.memory = &file.bytes;
    return ScanFile(context, shown.dos, static_cast<uint32_t>(file.bytes.bytes.size())).verdict != kVerdictClean;
  }
};

// An archive on disk: its members, with the limits of one archive.
void ScanArchive(Scanner& scanner, const ShownPaths& shown, const pc::FindEntry& entry, const pc::DosDir& where,
                 unsigned& counter, bool& stopped) {
  pc::DosFs& dos = scanner.pc.dos();
  ArchiveOnDisk disk;
  disk.name = entry.name;
  const pc::DosDir* directory = &where;
  disk.open = [&dos, directory, entry](pc::DosFile& file) { return dos.OpenAt(*directory, entry, file); };
  pc::DosFile file;
  if (int rc = disk.open(file); rc != 0) {
    ReportUnscanned(scanner, shown, DosErrorLine(rc), counter);
    return;
  }
  ArchiveBudget budget;
  budget.limits = scanner.archiveLimits;
  ArchiveReader reader(budget);
  ArchiveWalk walk{scanner, budget, disk, counter};
  if (reader.OpenFile(file) != ArchiveProblem::None)
    walk.Unscanned(shown, reader);
  else
    walk.Walk(reader, shown, 1);
  stopped = walk.stopped;
}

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

  // How an entry of a directory (shown and found on the host as given) is
  // named on the screen and to the engine.
  auto pathsIn = [](const std::string& inShown, const std::string& inHost, const pc::FindEntry& entry) {
    return ShownPaths{inShown + "\\" + ShownName(entry.name), HostChild(inHost, entry.name)};
  };
  auto pathsOf = [&](const pc::FindEntry& entry) { return pathsIn(shown, host, entry); };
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
    if (scanner.pc.breakFlag().Requested() && scanner.settings.allowBreak) scanner.run.interrupted = true;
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
    listed.index = filling->Add(listed.entry, pathsIn(in.shown, in.host, listed.entry).Displayed(scanner));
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
    if (scanner.pc.breakFlag().Requested() && scanner.settings.allowBreak) run.interrupted = true;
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

void ScanSingleFile(Scanner& scanner, const std::string& path) {
  pc::Console& console = scanner.pc.console();
  const ShownPaths paths{ShownText(path), HostPathOf(scanner, path)};
  console.Write(common::Format("\r\n Scanning %s for viruses . . . ", paths.Displayed(scanner).c_str()));
  pc::DosFile file;
  if (int rc = scanner.pc.dos().Open(path, pc::OpenMode::Read, file); rc != 0) {
    Record(scanner, paths, ScanRecord::Verdict::Error, pc::doserr::Text(rc), "");
    if (!IsNetworkSystemFile(path))
      ShowMessage(scanner, common::Format("%d: %s", rc, pc::doserr::Text(rc)), scanner.settings.pause);
    return;
  }
  uint32_t size = 0;
  if (int rc = file.Length(size); rc != 0) {
    // A file of unknown length is not called clean.
    ShowMessage(scanner, common::Format("%d: %s", rc, pc::doserr::Text(rc)), scanner.settings.pause);
    return;
  }
  file.Close();
  FileScanContext context = MakeFileScanContext(scanner);
  const FileScanResult result = ScanAndCount(scanner, context, path, size);
  const int verdict = result.verdict;
  const std::string& name = result.name;
  FileOutcome outcome;
  if (verdict == kVerdictUnreadable)
    outcome.error = result.error != 0 ? std::string(pc::doserr::Text(result.error)) : "cannot be read";
  RecordFile(scanner, paths, verdict, name, outcome);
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
