#include "scanner/app/quarantine.h"

#include "common/doshelp.h"
#include "common/format.h"

namespace qmx::scan {
namespace {

constexpr const char* kFrequencyFile = "C:\\QMXFREQ.TXT";

int MonthLength(int year, int month) {
  if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
  if (month == 2) return year % 4 == 0 ? 29 : 28;
  return 31;
}

}  // namespace

void SetQuarantineDir(Scanner& scanner, std::string_view directory) {
  scanner.settings.quarantineDir = std::string(directory);
  scanner.settings.quarantineOn = true;
}

std::string QuarantineName(std::string_view directory, std::string_view path) {
  std::string name = std::string(directory) + std::string(path.substr(path.rfind('\\')));
  const size_t dot = name.find('.');
  if (dot != std::string::npos) {
    if (dot + 1 < name.size())
      name[dot + 1] = 'V';
    else
      name += 'V';  // a host name may end in '.': the copy still must not keep its name
  }
  return name;
}

int QuarantineFile(Scanner& scanner, const std::string& path) {
  const ScanSettings& s = scanner.settings;
  if (!s.quarantineOn) return 0;
  pc::DosFs& dos = scanner.pc.dos();
  if (!scanner.quarantineReady) {
    // One make-directory a finding until it works; parents are not made.
    if (!dos.Exists(s.quarantineDir) && dos.MakeDirectory(s.quarantineDir) != 0) return -1;
    scanner.quarantinedCount = 0;
    scanner.quarantineReady = true;
  }
  if (path.rfind('\\') == std::string::npos) return -1;
  // A copy of a copy (met again inside the quarantine directory) maps onto
  // itself; the copy refuses it and it is not counted.
  if (common::CopyFile(scanner.pc, path, QuarantineName(s.quarantineDir, path)) == 0) ++scanner.quarantinedCount;
  return 0;
}

int QuarantinedCount(const Scanner& scanner) { return scanner.quarantinedCount; }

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

int IsScanDue(Scanner& scanner) {
  const int days = scanner.settings.frequencyDays;
  if (days == 0) return 1;
  pc::DosFile file;
  uint16_t date = 0, time = 0;
  if (scanner.pc.dos().Open(kFrequencyFile, pc::OpenMode::Read, file) != 0 || file.GetDateTime(date, time) != 0) {
    WriteFrequencyFile(scanner);
    return 1;
  }
  file.Close();
  const pc::DosDateTime due = DueDate(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, days);
  const pc::DosDateTime today = scanner.pc.clock().Now();
  const long todayKey = today.year * 10000L + today.month * 100L + today.day;
  const long dueKey = due.year * 10000L + due.month * 100L + due.day;
  if (todayKey < dueKey) return 0;
  WriteFrequencyFile(scanner);
  return 1;
}

int WriteFrequencyFile(Scanner& scanner) {
  pc::DosFs& dos = scanner.pc.dos();
  const std::string line = "Last date and time of virus scanning: " + common::FormatDateTime(scanner.pc.clock()) + "\r\n";
  // Written beside the old file and put in place whole: an interrupted write
  // never leaves a cut file (whose date would still count as a scan).
  pc::DosFile file;
  std::string temporary;
  bool done = dos.CreateTemporary("C:\\", file, temporary) == 0;
  if (done) {
    size_t written = 0;
    done = file.Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), written) == 0 &&
           written == line.size() && file.Commit() == 0;
    file.Close();
    done = done && dos.RenameReplacing(temporary, kFrequencyFile) == 0;
    if (!done) dos.Delete(temporary);
  }
  if (done) return 0;
  common::LowBeep(scanner.pc, scanner.settings.beep);
  ShowMessage(scanner, " Error updating frequency file.", false);
  return -1;
}

}  // namespace qmx::scan
