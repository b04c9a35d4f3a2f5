#include "scanner/app/reportlog.h"

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/console.h"
#include "pc/doserror.h"
#include "scanner/app/banner.h"
#include "scanner/app/dialog.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {
namespace {

// The log is a DOS text file: every line feed is written as CR LF.
std::string ToDosText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Appends text at the end of the file. A write that does not go through
// whole (a full disk) is taken back, so the log never ends in half an entry.
// 0, or the DOS error of the failed write.
[[nodiscard]] int WriteAll(pc::DosFile& file, std::string_view text) {
  const std::string dos = ToDosText(text);
  uint32_t end = 0;
  if (int rc = file.Seek(0, pc::SeekFrom::End, &end); rc != 0) return rc;
  size_t written = 0;
  int rc = file.Write(std::span(reinterpret_cast<const uint8_t*>(dos.data()), dos.size()), written);
  if (rc == 0 && written == dos.size()) return 0;
  // When even that fails the log ends in part of an entry; the caller says
  // the log is incomplete either way.
  (void)file.Truncate(end);
  return rc != 0 ? rc : pc::doserr::DiskFull;
}

std::string Header(bool created, const std::string& stamp) {
  return created ? BannerLine() + "\n\nQMX report created on " + stamp + "\n\n"
                 : "********\nQMX report updated on " + stamp + "\n\n";
}

// Said once: a full disk would otherwise drop entry after entry without a word.
void TellIncomplete(Scanner& scanner, int rc) {
  if (scanner.log.toldIncomplete) return;
  scanner.log.toldIncomplete = true;
  ShowMessage(scanner,
              "The report log " + ShownText(scanner.settings.reportPath) +
                  " is incomplete: " + pc::doserr::Text(rc) + ".",
              false);
}

// True when the open file is still the one the log's name stands for
// (another run may have moved it aside meanwhile).
bool StillTheLog(Scanner& scanner) {
  return scanner.log.file.IsNamedAt(scanner.log.directory, scanner.log.name);
}

// Said once, the first time the folder's lock was not had: the run goes on
// without it, appending to the log and never moving it aside.
void TellLockStuck(Scanner& scanner, const pc::DirectoryLock& lock) {
  if (lock.Held() || scanner.log.lockStuck) return;
  scanner.log.lockStuck = true;
  TellProblem(scanner, "Another program holds the folder of the report log " +
                           ShownText(scanner.settings.reportPath) +
                           " locked; the log is written without the lock and not moved aside.");
}

// Opens the log (under the directory lock, when had), moving an oversized
// one aside first, and writes the run's header. 0 or a DOS error.
[[nodiscard]] int OpenLogFile(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  ReportLog& log = scanner.log;
  const std::string stamp = common::FormatDateTime(scanner.pc.clock());
  pc::DosFile file;
  bool created = false;
  if (int rc = dos.OpenOrCreateAt(log.directory, log.name, file, created); rc != 0) return rc;
  uint32_t length = 0;
  if (file.Length(length) != 0) length = 0;  // a log of unknown length is appended to, not moved
  if (!created && length > kReportLimit && !log.lockStuck) {
    // Moved aside only when opened, so one run's entries stay in one file.
    // The rename replaces an older ".OLD" in one step; when it fails the log
    // is kept and appended to rather than lost.
    if (dos.RenameAt(log.directory, log.name, OldReportName(log.name)) == 0) {
      file.Close();
      if (int rc = dos.OpenOrCreateAt(log.directory, log.name, file, created); rc != 0) return rc;
    }
  }
  // A header that does not fit leaves a log without it, which is incomplete.
  if (const int rc = WriteAll(file, Header(created, stamp)); rc != 0) TellIncomplete(scanner, rc);
  log.file = std::move(file);
  log.open = true;
  log.opened = true;
  return 0;
}

[[nodiscard]] int OpenLog(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  ReportLog& log = scanner.log;
  if (!log.unusable.empty()) return pc::doserr::PathNotFound;
  std::string full;
  if (int rc = dos.FullPath(scanner.settings.reportPath, full); rc != 0) return rc;
  const size_t slash = full.rfind('\\');
  const std::string name = full.substr(slash + 1);
  if (name.empty()) return pc::doserr::AccessDenied;
  pc::DosDir directory;
  if (int rc = dos.OpenDirectory(full.substr(0, slash + 1), directory); rc != 0) return rc;
  std::string spelled;
  const int found = dos.SpellingAt(directory, name, spelled);
  if (found == pc::doserr::AmbiguousName) return found;
  log.directory = std::move(directory);
  log.name = found == 0 ? spelled : name;
  // The log's directory is locked while the log is opened, moved aside,
  // created, and while each entry is written: runs that share a log never
  // meet half-way through a rotation, and entries of two runs never mix
  // within a line. (The directory, not the file: the file changes its name.)
  const pc::DirectoryLock lock(log.directory, !log.lockStuck);
  TellLockStuck(scanner, lock);
  return OpenLogFile(scanner);
}

}  // namespace

std::string OldReportName(std::string_view path) {
  // The last component only: a dot in a directory name is not an extension,
  // and a name without one still gets a name of its own.
  const size_t slash = path.rfind('\\');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start);
  const size_t dot = name.find('.', 1);
  std::string old =
      std::string(path.substr(0, start)) +
      (dot == std::string_view::npos ? std::string(name) : std::string(name.substr(0, dot))) +
      ".OLD";
  if (common::EqualsIgnoreCase(old, path))
    old = std::string(path) + ".OLD";  // SCAN.OLD must not be its own old log
  return old;
}

namespace {

// Width of a line of the log, and the indent of the lines that carry on a
// longer one: the indent the log's own sub-lines have ("   X found.").
constexpr size_t kLineWidth = 126;
constexpr std::string_view kIndent = "   ";

// Bytes of the first `count` characters of `line`: a UTF-8 character of a
// host name counts as one and is never cut in two.
size_t CharactersBytes(std::string_view line, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < line.size(); ++n) {
    const size_t length = pc::Utf8Length(line, at);
    at += length == 0 ? 1 : length;
  }
  return at;
}

// One line of an entry, carriage returns already blanks. A line too long for
// the log goes on in indented lines rather than being cut: a long path would
// otherwise take the verdict after it out of the log. Dropping the indent of
// each continuation line and joining gives the text back.
void AppendLogLine(std::string& out, std::string_view line) {
  size_t take = CharactersBytes(line, kLineWidth);
  out.append(line.substr(0, take)).push_back('\n');
  line.remove_prefix(take);
  while (!line.empty()) {
    take = CharactersBytes(line, kLineWidth - kIndent.size());
    out.append(kIndent).append(line.substr(0, take)).push_back('\n');
    line.remove_prefix(take);
  }
}

// The lines one entry becomes, each ending in a line feed: the text split at
// its line feeds, carriage returns as blanks, every line too long carried on.
// An entry that ends in a line feed is thus followed by an empty line.
std::string LogLines(std::string_view text) {
  std::string blanked(text);
  for (char& c : blanked)
    if (c == '\r') c = ' ';
  std::string out;
  std::string_view rest = blanked;
  for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    AppendLogLine(out, rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  AppendLogLine(out, rest);
  return out;
}

// 0 when report is off or the text was written (a write that failed has been
// told); -1 when the log cannot be opened or created.
[[nodiscard]] int WriteEntry(Scanner& scanner, std::string_view text) {
  if (!scanner.settings.report) return 0;
  if (!scanner.log.open) {
    if (const int rc = OpenLog(scanner); rc != 0) {
      scanner.log.failure = rc;
      return -1;
    }
  }
  const std::string entry = LogLines(text);
  int rc = 0;
  {
    const pc::DirectoryLock lock(scanner.log.directory, !scanner.log.lockStuck);
    TellLockStuck(scanner, lock);
    // Another run moved the log aside since this one opened it: go on in the new log.
    if (!StillTheLog(scanner)) {
      scanner.log.open = false;
      rc = OpenLogFile(scanner);
    }
    if (rc == 0)
      rc = WriteAll(scanner.log.file, entry);  // straight through: nothing waits in a buffer
  }
  if (rc != 0) TellIncomplete(scanner, rc);
  return 0;
}

}  // namespace

void ReportLine(Scanner& scanner, std::string_view text) {
  if (WriteEntry(scanner, text) == 0 || scanner.log.toldUnopened) return;
  // A log named in the settings file is first opened here, not on the command
  // line: that it cannot be is said once, and every later entry tries again.
  scanner.log.toldUnopened = true;
  TellProblem(scanner, ReportLogProblem(scanner));
}

int StartReport(Scanner& scanner, std::string_view text) {
  return WriteEntry(scanner, text);
}

std::string ReportLogProblem(const Scanner& scanner) {
  const std::string why = scanner.log.unusable.empty()
                              ? std::string(pc::doserr::Text(scanner.log.failure))
                              : scanner.log.unusable;
  return "Cannot open the report log " + ShownText(scanner.settings.reportPath) + ": " + why + ".";
}

void CloseReport(Scanner& scanner) {
  if (scanner.log.open) {
    // Every entry went straight to the file; the commit only hurries it to
    // the medium, and a failure here has nothing left to save.
    (void)scanner.log.file.Commit();
    scanner.log.file.Close();
    scanner.log.directory = pc::DosDir();
    scanner.log.open = false;
  }
  common::FlushDiskBuffers(scanner.pc);
}

void SetReportPath(Scanner& scanner, std::string_view name) {
  scanner.settings.reportPath = std::string(name);
  scanner.settings.report = true;
  scanner.log.unusable.clear();
}

void SetUnusableReportPath(Scanner& scanner, std::string_view name, std::string_view why) {
  SetReportPath(scanner, name);
  scanner.log.unusable = std::string(why);
}

}  // namespace qmx::scan
