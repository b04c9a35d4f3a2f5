#include "scanner/app/quarantine.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {
namespace {

constexpr const char* kFrequencyFile = "C:\\QMXFREQ.TXT";
constexpr const char* kFallbackDirectory = "QMX-QUAR";

// The frequency file written for this run; a failure is told (see IsScanDue).
// The scan goes ahead either way: the next run finds the old date, or none,
// and scans again.
void RecordScan(Scanner& scanner) {
  const int rc = WriteFrequencyFile(scanner);
  if (rc == 0) return;
  LowBeep(scanner.pc, scanner.settings.beep);
  TellProblem(scanner, " Error updating frequency file.",
              std::string("Error updating frequency file ") + kFrequencyFile + ": " +
                  pc::doserr::Text(rc) + ".");
}

int MonthLength(int year, int month) {
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  if (month == 2) return year % 4 == 0 ? 29 : 28;
  return 31;
}

}  // namespace

void SetQuarantineDir(Scanner& scanner, std::string_view directory) {
  scanner.settings.quarantineDir = std::string(directory);
  scanner.settings.quarantineOn = true;
  scanner.quarantineReady = false;
}

namespace {

// Where the dot of an 8.3 extension is in a host name: its first '.', not
// counting a leading one (".profile.com" has the extension "com").
size_t ExtensionDot(std::string_view name) {
  return name.find('.', 1);
}

// The copy name for the n-th copy of one name in a run: PROG.VXE, PROG~2.VXE, ...
std::string NumberedName(std::string_view base, int n) {
  if (n <= 1) return std::string(base);
  const size_t dot = ExtensionDot(base);
  const std::string mark = "~" + std::to_string(n);
  if (dot == std::string_view::npos) return std::string(base) + mark;
  return std::string(base.substr(0, dot)) + mark + std::string(base.substr(dot));
}

std::string Joined(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out + std::string(name);
}

std::string NotCopied(const std::string& why) {
  return "   NOT copied to the quarantine directory: " + why;
}

// Makes the directory at the first copy of the run (one make-directory, no
// parents) and holds it open. 0, or -1 with the reason.
[[nodiscard]] int Ready(Scanner& scanner, std::string& why) {
  if (scanner.quarantineReady) return 0;
  pc::DosFs& dos = scanner.pc.dos();
  const std::string directory = QuarantineDirectory(scanner);
  if (!dos.Exists(directory)) {
    if (int rc = dos.MakeDirectory(directory); rc != 0) {
      why = ShownText(directory) + " cannot be made (" + pc::doserr::Text(rc) + ")";
      return -1;
    }
  }
  if (int rc = dos.OpenDirectory(directory, scanner.quarantineHandle); rc != 0) {
    why = ShownText(directory) + " cannot be opened (" + pc::doserr::Text(rc) + ")";
    return -1;
  }
  scanner.quarantinedCount = 0;
  scanner.quarantineReady = true;
  return 0;
}

// Copies the open source into the quarantine directory under `name`: written
// beside it under a temporary name, flushed to the medium, then renamed into
// place in one step. 0, or a DOS error.
[[nodiscard]] int CopyInto(Scanner& scanner, pc::DosFile& source, const std::string& name) {
  pc::DosFs& dos = scanner.pc.dos();
  const pc::DosDir& cell = scanner.quarantineHandle;
  pc::DosFile out;
  std::string temporary;
  if (int rc = dos.CreateTemporaryAt(cell, out, temporary); rc != 0) return rc;
  // A temporary that cannot be removed stays under its temporary name.
  auto fail = [&](int rc) {
    out.Close();
    (void)dos.RemoveAt(cell, temporary);
    return rc;
  };
  std::array<uint8_t, 8192> block;
  for (;;) {
    size_t got = 0;
    if (int rc = source.Read(block, got); rc != 0) return fail(rc);
    if (got == 0) break;
    size_t put = 0;
    if (int rc = out.Write(std::span(block.data(), got), put); rc != 0 || put < got)
      return fail(rc != 0 ? rc : pc::doserr::DiskFull);
  }
  if (int rc = out.Commit(); rc != 0) return fail(rc);
  out.Close();
  if (int rc = dos.RenameAt(cell, temporary, name); rc != 0) return fail(rc);
  return 0;
}

// True when `name` in the quarantine directory holds the very bytes of
// `source` (read from its start; left at its start again). A copy an
// earlier run left of the same file is then replaced by the same bytes.
bool HoldsSameBytes(Scanner& scanner, pc::DosFile& source, const std::string& name) {
  pc::DosFs& dos = scanner.pc.dos();
  pc::FindEntry entry;
  pc::DosFile copy;
  if (dos.StatAt(scanner.quarantineHandle, name, entry) != 0 ||
      dos.OpenAt(scanner.quarantineHandle, entry, copy) != 0)
    return false;
  std::array<uint8_t, 8192> a, b;
  bool same = true;
  for (uint64_t at = 0; same;) {
    size_t gotA = 0, gotB = 0;
    same = source.ReadAt(at, a, gotA) == 0 && copy.ReadAt(at, b, gotB) == 0 && gotA == gotB &&
           std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(gotA), b.begin());
    if (gotA == 0) break;
    at += gotA;
  }
  return same && source.Seek(0, pc::SeekFrom::Start) == 0;
}

// True when `directory` is the quarantine directory opened for this run,
// told by identity: another spelling of it or a link to it is still it.
bool IsQuarantineDirectory(const Scanner& scanner, const pc::DosDir* directory) {
  const pc::DosDir& cell = scanner.quarantineHandle;
  return directory && directory->IsOpen() && cell.IsOpen() &&
         directory->device() == cell.device() && directory->inode() == cell.inode();
}

// True when `name` in the quarantine directory is the open source itself (or
// a link to it): the copy would take the place of the file it copies.
bool IsItself(Scanner& scanner, const pc::DosFile& source, const std::string& name) {
  uint64_t device = 0, inode = 0;
  if (!source.Identify(device, inode)) return false;
  pc::FindEntry there;
  if (scanner.pc.dos().StatAt(scanner.quarantineHandle, name, there) != 0) return false;
  return there.device == device && there.inode == inode;
}

// The copy `name` as the lines that tell about it name it.
std::string CopiedPath(Scanner& scanner, const std::string& name) {
  const std::string directory = QuarantineDirectory(scanner);
  std::string hostDirectory;
  std::string image;
  if (scanner.output.hostPaths && scanner.pc.dos().HostPath(directory, hostDirectory) == 0 &&
      (!hostDirectory.empty() || scanner.pc.ContainerPath(directory, image, hostDirectory))) {
    // Named as the host names it, as every path of the run is (--host-paths);
    // a quarantine inside a disk image by its name inside the image, only
    // ever written through the directory handle.
    while (hostDirectory.size() > 1 && hostDirectory.back() == '/')
      hostDirectory.pop_back();
    return ShownText(hostDirectory + (hostDirectory == "/" ? "" : "/") + name);
  }
  return Joined(ShownText(directory), ShownName(name));
}

}  // namespace

std::string CopyName(std::string_view fileName) {
  std::string name(fileName);
  const size_t dot = ExtensionDot(name);
  if (dot != std::string::npos) {
    if (dot + 1 < name.size())
      name[dot + 1] = 'V';
    else
      name += 'V';  // a host name may end in '.': the copy still must not keep its name
  }
  return name;
}

std::string QuarantineName(std::string_view directory, std::string_view path) {
  const size_t slash = path.rfind('\\');
  return Joined(directory,
                CopyName(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

namespace {

// A copy into quarantine; `always` makes it when no directory is set too.
[[nodiscard]] int CopyOpenedFile(Scanner& scanner, const pc::DosDir* directory,
                                 std::string_view fileName,
                                 const std::function<int(pc::DosFile&)>& open,
                                 QuarantineResult& result, bool always) {
  result = QuarantineResult();
  if (!scanner.settings.quarantineOn && !always) return 0;
  std::string why;
  if (Ready(scanner, why) != 0) {
    result.failed = true;
    result.line = NotCopied(why);
    return -1;
  }
  // A file met in the quarantine directory is a copy already: copied again it
  // would only pile up beside itself, or replace itself.
  if (IsQuarantineDirectory(scanner, directory)) {
    result.inQuarantine = true;
    return 0;
  }
  pc::DosFs& dos = scanner.pc.dos();
  pc::DosFile source;
  int rc = open(source);
  // A copy never replaces one made earlier in this run, nor one an earlier
  // run left of another file (with -E that copy may be all that is left of
  // it); only a copy of the very same bytes is replaced, so a rescan keeps
  // one copy a file.
  const std::string base = CopyName(fileName);
  std::string name;
  for (int n = 1;; ++n) {
    name = NumberedName(base, n);
    std::string spelled;
    const bool there = dos.SpellingAt(scanner.quarantineHandle, name, spelled) == 0;
    if (there) name = spelled;
    if (scanner.quarantineNames.count(common::ToUpperAscii(name))) continue;
    if (!there || (rc == 0 && HoldsSameBytes(scanner, source, name))) break;
  }
  // Reached by a link from elsewhere, the file may still be the very copy
  // it would make: never written over itself, and never told as copied.
  if (rc == 0 && IsItself(scanner, source, name)) {
    result.failed = true;
    result.line = NotCopied("the copy would take the place of the file itself");
    return 0;
  }
  if (rc == 0) rc = CopyInto(scanner, source, name);
  if (rc != 0) {
    result.failed = true;
    result.line = NotCopied(pc::doserr::Text(rc));
    return 0;
  }
  scanner.quarantineNames.insert(common::ToUpperAscii(name));
  ++scanner.quarantinedCount;
  result.copy = CopiedPath(scanner, name);
  result.line = "   Copied to " + result.copy;
  return 0;
}

[[nodiscard]] int CopyFileByPath(Scanner& scanner, const std::string& path, QuarantineResult& r,
                                 bool always) {
  r = QuarantineResult();
  if (!scanner.settings.quarantineOn && !always) return 0;
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return -1;
  pc::DosFs& dos = scanner.pc.dos();
  // The file's directory, so that a file in the quarantine directory (a copy
  // met again) is known whatever its spelling. A root keeps its backslash.
  const bool root = slash == 0 || path[slash - 1] == ':';
  pc::DosDir from;
  // A directory that cannot be opened is not the quarantine directory; the
  // file's own open then says what is wrong.
  (void)dos.OpenDirectory(path.substr(0, root ? slash + 1 : slash), from);
  return CopyOpenedFile(
      scanner, &from, std::string_view(path).substr(slash + 1),
      [&](pc::DosFile& file) { return dos.Open(path, pc::OpenMode::Read, file); }, r, always);
}

}  // namespace

int QuarantineOpenedFile(Scanner& scanner, const pc::DosDir* directory, std::string_view fileName,
                         const std::function<int(pc::DosFile&)>& open, QuarantineResult& result) {
  return CopyOpenedFile(scanner, directory, fileName, open, result, false);
}

int QuarantineFile(Scanner& scanner, const std::string& path, QuarantineResult* result) {
  QuarantineResult local;
  return CopyFileByPath(scanner, path, result ? *result : local, false);
}

int QuarantineOpenedFileToMove(Scanner& scanner, const pc::DosDir* directory,
                               std::string_view fileName,
                               const std::function<int(pc::DosFile&)>& open,
                               QuarantineResult& result) {
  return CopyOpenedFile(scanner, directory, fileName, open, result, true);
}

int QuarantineFileToMove(Scanner& scanner, const std::string& path, QuarantineResult& result) {
  return CopyFileByPath(scanner, path, result, true);
}

std::string QuarantineDirectory(Scanner& scanner) {
  if (scanner.settings.quarantineOn) return scanner.settings.quarantineDir;
  if (scanner.quarantineFallback.empty()) {
    // Found once, so every move of the run goes to the same place.
    const ScanSettings& s = scanner.settings;
    pc::DosFs& dos = scanner.pc.dos();
    std::string full;
    if (s.report && dos.FullPath(s.reportPath, full) == 0 && full.rfind('\\') != std::string::npos)
      full = full.substr(0, full.rfind('\\') + 1) + kFallbackDirectory;
    else if (dos.FullPath(kFallbackDirectory, full) != 0)
      full = kFallbackDirectory;
    scanner.quarantineFallback = full;
  }
  return scanner.quarantineFallback;
}

int QuarantinedCount(const Scanner& scanner) {
  return scanner.quarantinedCount;
}

int SetFrequencyDays(Scanner& scanner, int n) {
  if (n < 1 || n > 30) return -1;
  scanner.settings.frequencyDays = static_cast<int16_t>(n);
  return 0;
}

pc::DosDateTime DueDate(int year, int month, int day, int days) {
  const int length = MonthLength(year, month);
  int due = day + days;
  if (due > length) {
    due %= length;
    if (due == 0) due = 1;
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  pc::DosDateTime d;
  d.year = year;
  d.month = month;
  d.day = due;
  return d;
}

bool IsScanDue(Scanner& scanner) {
  const int days = scanner.settings.frequencyDays;
  if (days == 0) return true;
  pc::DosFile file;
  uint16_t date = 0, time = 0;
  if (scanner.pc.dos().Open(kFrequencyFile, pc::OpenMode::Read, file) != 0 ||
      file.GetDateTime(date, time) != 0) {
    RecordScan(scanner);
    return true;
  }
  file.Close();
  const pc::DosDateTime due = DueDate(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, days);
  const pc::DosDateTime today = scanner.pc.clock().Now();
  const long todayKey = today.year * 10000L + today.month * 100L + today.day;
  const long dueKey = due.year * 10000L + due.month * 100L + due.day;
  if (todayKey < dueKey) return false;
  RecordScan(scanner);
  return true;
}

int WriteFrequencyFile(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  const std::string line =
      "Last date and time of virus scanning: " + common::FormatDateTime(scanner.pc.clock()) +
      "\r\n";
  // Written beside the old file and put in place whole: an interrupted write
  // never leaves a cut file (whose date would still count as a scan).
  pc::DosFile file;
  std::string temporary;
  if (const int rc = dos.CreateTemporary("C:\\", file, temporary); rc != 0) return rc;
  size_t written = 0;
  int rc =
      file.Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), written);
  if (rc == 0 && written < line.size()) rc = pc::doserr::DiskFull;
  if (rc == 0) rc = file.Commit();
  file.Close();
  if (rc == 0) rc = dos.RenameReplacing(temporary, kFrequencyFile);
  if (rc != 0) (void)dos.Delete(temporary);  // at worst a temporary file stays
  return rc;
}

}  // namespace qmx::scan
