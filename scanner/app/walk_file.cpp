#include "scanner/app/walk_file.h"

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "scanner/app/jobs.h"
#include "scanner/app/quarantine.h"
#include "scanner/app/readonlyimage.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/walk.h"

namespace qmx::scan {
namespace {

constexpr uint8_t kNormal = 7;
constexpr uint8_t kRed = 4;
constexpr uint8_t kYellow = 14;

void SetColour(Scanner& scanner, uint8_t attribute) {
  if (!scanner.settings.lcdScreen) scanner.pc.console().SetAttribute(attribute);
}

// One file's scan with its count. The DOS error of a file that cannot be
// opened is said; it waits for a key only when the user wants pauses, so an
// unattended run is never held up.
FileScanResult ScanAndCount(Scanner& scanner, FileScanContext& context, std::string_view path,
                            uint32_t size, const AheadScan* ahead = nullptr) {
  FileScanResult result = ahead ? ahead->pool.Take(ahead->job, ahead->index, scanner.scanBuffer)
                                : ScanFile(context, path, size);
  if (result.error != 0 && !IsNetworkSystemFile(path)) {
    ShowMessage(
        scanner,
        common::Format("%d: %s", result.error, ErrorText(scanner, path, result.error).c_str()),
        scanner.settings.pause);
  }
  if (result.verdict == ScanVerdict::Infected) ++scanner.run.virusCount;
  if (result.verdict == ScanVerdict::Suspicious) ++scanner.run.suspiciousCount;
  if (result.verdict == ScanVerdict::Unreadable) scanner.run.NoteUnchecked();
  return result;
}

// What became of one file besides its verdict.
struct FileOutcome {
  QuarantineResult copy;
  std::string error;               // why it could not be read
  bool dated = false;              // suspicious for its date alone
  bool inArchive = false;          // a member of an archive: there is nothing to delete
  Finder finder = Finder::None;    // what made the finding
  std::optional<uint64_t> offset;  // where a signature's finding lies in the file
  CarriedArchive appended = CarriedArchive::None;  // a self-extracting archive's
  std::vector<std::string> actions;                // copies and deletions, for the script lines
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

// Deletes a file where it was listed (or by its path when it was named on
// the command line alone): 0, or a DOS error.
[[nodiscard]] int DeleteListed(Scanner& scanner, const std::string& path, const WalkedFile& where) {
  pc::DosFs& dos = scanner.pc.dos();
  if (where.directory && where.entry) return dos.DeleteAt(*where.directory, *where.entry);
  return common::DeleteFile(dos, path) == 0 ? 0 : pc::doserr::AccessDenied;
}

// Why a file was not deleted: the DOS error, or on a disk given as an
// emulator image, that the image is only read here.
std::string NotDeleted(Scanner& scanner, const std::string& path, int rc) {
  std::string why =
      rc == pc::doserr::WriteProtected ? ContainerImageNotWrittenAt(scanner, path) : std::string();
  if (why.empty()) why = pc::doserr::Text(rc);
  return "   NOT deleted: " + why + ".";
}

// How a deletion that succeeded is said: plainly, or (a file of a disk
// image whose clusters another file shares) with what was kept and why.
std::string DeletedLine(const WalkedFile& where) {
  const std::string note = where.directory ? where.directory->DeleteNote() : std::string();
  return note.empty() ? std::string("   Deleted.")
                      : "   Deleted, its directory entry only: " + note + ".";
}

// Deletes an infected file and says what happened.
void EraseFile(Scanner& scanner, const std::string& path, const WalkedFile& where,
               FileOutcome& outcome) {
  const int rc = DeleteListed(scanner, path, where);
  TellAction(scanner, rc == 0 ? DeletedLine(where) : NotDeleted(scanner, path, rc), outcome);
}

// A file that only a special detector flagged: the detectors know shapes of
// code, not the virus, and a clean program can have the shape. Such a file is
// moved into quarantine instead of deleted: copied first, and the original
// removed only once its copy is safe.
void MoveToQuarantine(Scanner& scanner, const std::string& path, const WalkedFile& where,
                      FileOutcome& outcome) {
  if (scanner.settings.pause) {
    pc::Console& console = scanner.pc.console();
    console.Write("Would you like to move the file to quarantine (Y/N)? ");
    const bool move = GetYesNo(scanner.pc, scanner.settings.beep);
    console.Write("\r\n");
    if (!move) return;
  }
  // With QUARANTINE= set, the copy was made after the report line.
  QuarantineResult& copy = outcome.copy;
  if (!scanner.settings.quarantineOn) {
    pc::DosFs& dos = scanner.pc.dos();
    if (where.directory && where.entry)
      (void)QuarantineOpenedFileToMove(
          scanner, where.directory, where.entry->name,
          [&dos, &where](pc::DosFile& file) {
            return dos.OpenAt(*where.directory, *where.entry, file);
          },
          copy);
    else
      (void)QuarantineFileToMove(scanner, path, copy);
    if (copy.inQuarantine) {
      TellAction(scanner, "   NOT deleted: it lies in the quarantine directory.", outcome);
      return;
    }
    if (copy.copy.empty())
      TellAction(scanner,
                 copy.line.empty() ? "   NOT copied to the quarantine directory." : copy.line,
                 outcome);
  }
  // Never removed without a copy that was made.
  if (copy.copy.empty()) {
    TellAction(scanner, "   NOT deleted: its quarantine copy failed.", outcome);
    return;
  }
  if (const int rc = DeleteListed(scanner, path, where); rc != 0) {
    // The copy is made and the original stays: both are said.
    if (!scanner.settings.quarantineOn) TellAction(scanner, copy.line, outcome);
    TellAction(scanner, NotDeleted(scanner, path, rc), outcome);
    return;
  }
  TellAction(scanner, "   Moved to " + copy.copy, outcome);
}

// What -E does with an infected file: deleted after a question, or moved to
// quarantine when only a special detector flagged it; never when that would
// lose the only copy of what was found.
void EraseInfected(Scanner& scanner, const std::string& path, const WalkedFile& where,
                   FileOutcome& outcome) {
  const ScanSettings& s = scanner.settings;
  if (outcome.inArchive) {
    // Deleting a member would mean rewriting the archive, and an archive is never changed.
    TellAction(scanner,
               "   NOT deleted: the file is inside an archive and cannot be deleted there.",
               outcome);
  } else if (outcome.copy.inQuarantine) {
    // The file is kept in quarantine, and may be the only copy of what
    // was found there: deleting it would lose it.
    TellAction(scanner, "   NOT deleted: it lies in the quarantine directory.", outcome);
  } else if (s.quarantineOn && outcome.copy.failed) {
    // Deleted only once its copy is safe.
    TellAction(scanner, "   NOT deleted: its quarantine copy failed.", outcome);
  } else if (outcome.finder == Finder::Detector) {
    MoveToQuarantine(scanner, path, where, outcome);
  } else {
    bool erase = true;
    if (s.pause) {
      pc::Console& console = scanner.pc.console();
      console.Write("Would you like to delete the infected file (Y/N)? ");
      erase = GetYesNo(scanner.pc, s.beep);
      console.Write("\r\n");
    }
    if (erase) EraseFile(scanner, path, where, outcome);
  }
}

// The outcome of one file on its line of the screen, then its copy and deletion.
void ShowOutcome(Scanner& scanner, const std::string& path, ScanVerdict verdict,
                 const std::string& name, FileOutcome& outcome, const WalkedFile& where) {
  pc::Console& console = scanner.pc.console();
  const ScanSettings& s = scanner.settings;
  if (verdict == ScanVerdict::Unreadable) {
    console.Write("ERROR\r\n");
  } else if (verdict == ScanVerdict::Infected) {
    SetColour(scanner, kRed);
    console.Write(common::Format("INFECTED\r\n   %-13s found.\r\n", ShownText(name).c_str()));
    SetColour(scanner, kNormal);
    if (!outcome.copy.line.empty()) console.Write(outcome.copy.line + "\r\n");
    AlarmBeep(scanner.pc, s.beep);
    if (s.eraseFile) EraseInfected(scanner, path, where, outcome);
    PauseIfEnabled(scanner);
  } else if (verdict == ScanVerdict::Suspicious) {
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

// The verdict of one file after the date test, with its report line and
// quarantine copy; the copy's result goes to `outcome`. `path` is the path as
// shown; without `where` (and not a member) the file is opened by that path.
[[nodiscard]] ScanVerdict ScanEntry(Scanner& scanner, const std::string& path, uint32_t size,
                                    uint16_t date, std::string& name, const WalkedFile& where,
                                    FileOutcome& outcome, MemberFile* member = nullptr,
                                    const AheadScan* ahead = nullptr) {
  FileScanContext context = MakeFileScanContext(scanner);
  pc::DosFs& dos = scanner.pc.dos();
  std::function<int(pc::DosFile&)> open;
  if (where.directory && where.entry)
    open = [&dos, &where](pc::DosFile& file) {
      return dos.OpenAt(*where.directory, *where.entry, file);
    };
  context.open = open;
  if (member) {
    context.memory = &member->bytes;
    outcome.inArchive = true;
  }
  const FileScanResult result = ScanAndCount(scanner, context, path, size, ahead);
  name = result.name;
  outcome.finder = result.finder;
  outcome.offset = result.offset;
  outcome.appended = result.appended;
  ScanVerdict verdict = result.verdict;
  if (verdict == ScanVerdict::Unreadable)
    outcome.error =
        result.error != 0 ? ErrorText(scanner, path, result.error) : std::string("cannot be read");
  if (scanner.settings.heuristicScan && verdict == ScanVerdict::Clean && HasFutureYear(date)) {
    ++scanner.run.suspiciousCount;
    verdict = ScanVerdict::Suspicious;
    outcome.dated = true;
  }
  // What became of the copy, and why it failed, is in outcome.copy; a path
  // named alone always names its directory.
  auto quarantine = [&] {
    if (member) {
      // The whole archive is the copy, made at its first finding.
      if (member->archive->copied) return;
      member->archive->copied = true;
      (void)QuarantineOpenedFile(scanner, member->archive->directory, member->archive->name,
                                 member->archive->open, outcome.copy);
    } else if (open)
      (void)QuarantineOpenedFile(scanner, where.directory, where.entry->name, open, outcome.copy);
    else
      (void)QuarantineFile(scanner, path, &outcome.copy);
    if (!outcome.copy.line.empty()) {
      ReportLine(scanner, outcome.copy.line);
      outcome.actions.push_back(ActionWords(outcome.copy.line));
    }
  };
  if (verdict == ScanVerdict::Unreadable) {
    const std::string text = common::Format(" Error accessing %-40s\r\n", path.c_str());
    if (scanner.settings.pause && !IsNetworkSystemFile(path)) ShowMessage(scanner, text, true);
    ReportLine(scanner, text);
  } else if (verdict == ScanVerdict::Infected) {
    ReportLine(scanner, common::Format(" %-40s INFECTED\r\n   %-13s found.\r\n", path.c_str(),
                                       ShownText(name).c_str()));
    quarantine();
  } else if (verdict == ScanVerdict::Suspicious) {
    ReportLine(scanner, common::Format(" %-40s is SUSPICIOUS", path.c_str()));
    quarantine();
  } else if (scanner.settings.logCleanFiles) {
    ReportLine(scanner, common::Format(" %-40s OK\r\n", path.c_str()));
  }
  return verdict;
}

// How the script lines name what found an infection.
const char* FinderWord(Finder finder) {
  switch (finder) {
    case Finder::Masked:
      return "masked";
    case Finder::Detector:
      return "detector";
    case Finder::Heuristic:
      return "heuristic";
    case Finder::Signature:
    case Finder::None:
      break;
  }
  return "signature";
}

// The script line of a file's verdict.
void RecordFile(Scanner& scanner, const ShownPaths& paths, ScanVerdict verdict,
                const std::string& name, FileOutcome& outcome) {
  const bool dated = outcome.dated;
  if (verdict == ScanVerdict::Unreadable)
    Record(scanner, paths, ScanRecord::Verdict::Error, outcome.error, "",
           std::move(outcome.actions));
  else if (verdict == ScanVerdict::Infected)
    Record(scanner, paths, ScanRecord::Verdict::Infected, name, FinderWord(outcome.finder),
           std::move(outcome.actions), outcome.finder == Finder::Detector ? name : "",
           outcome.offset);
  else if (verdict == ScanVerdict::Suspicious)
    Record(scanner, paths, ScanRecord::Verdict::Suspicious, dated ? "Future-Date" : "Heuristic",
           dated ? "date" : "heuristic", std::move(outcome.actions));
  else
    Record(scanner, paths, ScanRecord::Verdict::Clean, "", "", std::move(outcome.actions));
}

// A file done, for the progress line: where it lies, by its host path when
// it has one.
void NoteProgress(Scanner& scanner, const ShownPaths& paths) {
  scanner.progress.FileDone(EnclosingPlace(paths.host.empty() ? paths.dos : paths.host));
}

}  // namespace

ShownPaths PathsIn(const std::string& inShown, const std::string& inHost,
                   const pc::FindEntry& entry, const std::vector<std::string>& containers) {
  return ShownPaths{inShown + "\\" + ShownName(entry.name), HostChild(inHost, entry.name),
                    containers};
}

std::string HostPathOf(Scanner& scanner, const std::string& dosPath,
                       std::vector<std::string>* containers) {
  std::string host;
  if (scanner.pc.dos().HostPath(dosPath, host) != 0) return {};
  if (host.empty()) {
    // Not a host file: a file of a disk image is named inside the image.
    std::string image;
    if (!scanner.pc.ContainerPath(dosPath, image, host)) return {};
    if (containers) containers->push_back(std::move(image));
  }
  while (host.size() > 1 && host.back() == '/')
    host.pop_back();
  return host;
}

ShownPaths PathsOf(Scanner& scanner, const std::string& dosPath) {
  ShownPaths paths{ShownText(dosPath), {}};
  paths.host = HostPathOf(scanner, dosPath, &paths.containers);
  return paths;
}

std::string ErrorText(Scanner& scanner, std::string_view path, int rc) {
  std::string text = pc::doserr::Text(rc);
  if (path.size() >= 2 && path[1] == ':') {
    const std::string problem = scanner.pc.dos().VolumeProblem(path);
    if (!problem.empty()) text += ": " + problem;
  }
  return text;
}

std::string DosErrorLine(int rc) {
  return common::Format("%d: %s", rc, pc::doserr::Text(rc));
}

FileScanContext MakeFileScanContext(Scanner& scanner) {
  return FileScanContext{scanner.pc.dos(), scanner.signatures, scanner.settings.fullScan,
                         scanner.settings.heuristicScan, scanner.scanBuffer};
}

void Record(Scanner& scanner, const ShownPaths& paths, ScanRecord::Verdict verdict,
            const std::string& name, const std::string& detector, std::vector<std::string> actions,
            const std::string& detectorName, std::optional<uint64_t> offset) {
  if (!scanner.output.Scripted()) return;
  scanner.progress.BeforeOutput();
  ScanRecord record{paths.dos,          paths.host,   verdict,          name,  detector,
                    std::move(actions), detectorName, paths.containers, offset};
  WriteRecord(scanner.output, record, scanner.scriptOut);
}

ScanVerdict ScanListedFile(Scanner& scanner, const ShownPaths& paths, const pc::FindEntry& entry,
                           const WalkedFile& where, unsigned& counter, const AheadScan* ahead,
                           CarriedArchive* appended) {
  ++counter;
  const std::string shown = paths.Displayed(scanner);
  scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  std::string name;
  FileOutcome outcome;
  const ScanVerdict verdict =
      ScanEntry(scanner, shown, entry.size, entry.date, name, where, outcome, nullptr, ahead);
  ShowOutcome(scanner, shown, verdict, name, outcome, where);
  if (appended) *appended = outcome.appended;
  RecordFile(scanner, paths, verdict, name, outcome);
  NoteProgress(scanner, paths);
  return verdict;
}

void ScanMember(Scanner& scanner, const ShownPaths& paths, MemberFile& member, unsigned& counter) {
  ++counter;
  const std::string shown = paths.Displayed(scanner);
  scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  std::string name;
  FileOutcome outcome;
  const auto size = static_cast<uint32_t>(member.bytes.bytes.size());
  const ScanVerdict verdict =
      ScanEntry(scanner, shown, size, member.bytes.date, name, WalkedFile{}, outcome, &member);
  ShowOutcome(scanner, shown, verdict, name, outcome, WalkedFile{});
  RecordFile(scanner, paths, verdict, name, outcome);
  NoteProgress(scanner, paths);
}

void ScanSingleFile(Scanner& scanner, const std::string& path) {
  pc::Console& console = scanner.pc.console();
  const ShownPaths paths = PathsOf(scanner, path);
  console.Write(
      common::Format("\r\n Scanning %s for viruses . . . ", paths.Displayed(scanner).c_str()));
  pc::DosFile file;
  if (int rc = scanner.pc.dos().Open(path, pc::OpenMode::Read, file); rc != 0) {
    scanner.run.NoteUnchecked();
    Record(scanner, paths, ScanRecord::Verdict::Error, pc::doserr::Text(rc), "");
    if (!IsNetworkSystemFile(path))
      ShowMessage(scanner, common::Format("%d: %s", rc, pc::doserr::Text(rc)),
                  scanner.settings.pause);
    return;
  }
  uint32_t size = 0;
  if (int rc = file.Length(size); rc != 0) {
    // A file of unknown length is not called clean.
    scanner.run.NoteUnchecked();
    ShowMessage(scanner, common::Format("%d: %s", rc, pc::doserr::Text(rc)),
                scanner.settings.pause);
    return;
  }
  file.Close();
  FileScanContext context = MakeFileScanContext(scanner);
  const FileScanResult result = ScanAndCount(scanner, context, path, size);
  const ScanVerdict verdict = result.verdict;
  const std::string& name = result.name;
  FileOutcome outcome;
  outcome.finder = result.finder;
  outcome.offset = result.offset;
  if (verdict == ScanVerdict::Unreadable)
    outcome.error =
        result.error != 0 ? std::string(pc::doserr::Text(result.error)) : "cannot be read";
  RecordFile(scanner, paths, verdict, name, outcome);
  if (verdict == ScanVerdict::Clean) {
    console.Write(" CLEAN\r\n");
  } else {
    AlarmBeep(scanner.pc, scanner.settings.beep);
    if (verdict == ScanVerdict::Infected)
      console.Write(common::Format(" INFECTED\r\n   %-13s found.\r\n", ShownText(name).c_str()));
    else
      console.Write(" SUSPICIOUS\r\n");
  }
  WaitForKey(scanner.pc, kPressAKey, false);
}

}  // namespace qmx::scan
