#include "scanner/app/reportlog.h"

#include <sys/file.h>

#include "common/doshelp.h"
#include "common/format.h"
#include "pc/doserror.h"
#include "scanner/app/banner.h"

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
bool WriteAll(pc::DosFile& file, std::string_view text) {
  const std::string dos = ToDosText(text);
  uint32_t end = 0;
  if (file.Seek(0, pc::SeekFrom::End, &end) != 0) return false;
  size_t written = 0;
  if (file.Write(std::span(reinterpret_cast<const uint8_t*>(dos.data()), dos.size()), written) == 0 &&
      written == dos.size())
    return true;
  file.Truncate(end);
  return false;
}

// Another scanner may be writing the same log at the same time: each entry is
// written under an exclusive advisory lock, at the end of the file, so entries
// of two runs never mix within a line. (Locking the file for a whole run, as
// DOS deny-all sharing would, would make the second run fail instead.)
class EntryLock {
 public:
  explicit EntryLock(pc::DosFile& file) : fd_(file.HostDescriptor()) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~EntryLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  int fd_;
};

int OpenLog(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  const std::string& path = scanner.settings.reportPath;
  const std::string stamp = common::FormatDateTime(scanner.pc.clock());
  // Created only when it is not there, so a log that another run creates at
  // the same moment is never truncated.
  pc::DosFile file;
  const bool existed = dos.CreateNew(path, file) != 0;
  if (existed && dos.Open(path, pc::OpenMode::ReadWrite, file) != 0) return -1;

  bool created = !existed;
  ::flock(file.HostDescriptor(), LOCK_EX);
  uint32_t length = 0;
  file.Length(length);
  if (existed && length > kReportLimit) {
    // Moved aside only when opened, so one run's entries stay in one file.
    file.Close();  // also gives up the lock
    const std::string old = OldReportName(path);
    common::DeleteFile(dos, old);
    dos.Rename(path, old);
    if (dos.Create(path, file) != 0) return -1;
    ::flock(file.HostDescriptor(), LOCK_EX);
    created = true;
  }
  const std::string header =
      created ? BannerLine() + "\n\nQMX report created on " + stamp + "\n\n"
              : "********\nQMX report updated on " + stamp + "\n\n";
  WriteAll(file, header);
  ::flock(file.HostDescriptor(), LOCK_UN);
  scanner.log.file = std::move(file);
  scanner.log.open = true;
  return 0;
}

}  // namespace

std::string OldReportName(std::string_view path) {
  const size_t dot = path.find('.');
  if (dot == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, dot)) + ".OLD";
}

int ReportLine(Scanner& scanner, std::string_view text) {
  if (!scanner.settings.report) return 0;
  if (!scanner.log.open && OpenLog(scanner) != 0) return -1;
  std::string entry(text.substr(0, 126));
  for (char& c : entry)
    if (c == '\r') c = ' ';
  entry += '\n';
  EntryLock lock(scanner.log.file);
  WriteAll(scanner.log.file, entry);  // written straight through: nothing waits in a buffer
  return 0;
}

void CloseReport(Scanner& scanner) {
  if (scanner.log.open) {
    scanner.log.file.Commit();
    scanner.log.file.Close();
    scanner.log.open = false;
  }
  common::FlushDiskBuffers(scanner.pc);
}

void SetReportPath(Scanner& scanner, std::string_view name) {
  scanner.settings.reportPath = std::string(name);
  scanner.settings.report = true;
}

}  // namespace qmx::scan
