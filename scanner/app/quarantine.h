// Quarantine copies, the scan frequency and the alert text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "scanner/app/settings.h"

namespace qmx::scan {

void SetQuarantineDir(Scanner& scanner, std::string_view directory);

// What became of one quarantine copy, with the line that tells the user
// ("   Copied to ..." or "   NOT copied ...: why"); no line when quarantine
// is off or the file already lies in the quarantine directory.
struct QuarantineResult {
  bool failed = false;
  // The file lies in the quarantine directory itself: it is kept there as it
  // is, never copied again, and it may be the only copy a finding has.
  bool inQuarantine = false;
  std::string line;
  std::string copy;  // the copy made, named as the line names it
};

// 0, or -1 when the quarantine directory cannot be made or the path has no "\".
[[nodiscard]] int QuarantineFile(Scanner& scanner, const std::string& path,
                                 QuarantineResult* result = nullptr);
// The same for a file the walk listed: `open` opens it in `directory`, the
// directory it was listed in (null when not known), `fileName` is its name there.
[[nodiscard]] int QuarantineOpenedFile(Scanner& scanner, const pc::DosDir* directory,
                                       std::string_view fileName,
                                       const std::function<int(pc::DosFile&)>& open,
                                       QuarantineResult& result);
// The same copies for a file that is to be moved into quarantine: made even
// when QUARANTINE= names no directory, into QMX-QUAR beside the report log
// (or in the current directory when there is no log).
[[nodiscard]] int QuarantineOpenedFileToMove(Scanner& scanner, const pc::DosDir* directory,
                                             std::string_view fileName,
                                             const std::function<int(pc::DosFile&)>& open,
                                             QuarantineResult& result);
[[nodiscard]] int QuarantineFileToMove(Scanner& scanner, const std::string& path,
                                       QuarantineResult& result);
// The directory that copies go to in this run.
std::string QuarantineDirectory(Scanner& scanner);
int QuarantinedCount(const Scanner& scanner);
// The copy's name: the directory, the file's own name, and 'V' for the
// character after the first '.' of that name (PROG.EXE -> PROG.VXE); a dot
// in the directory is only a dot.
std::string QuarantineName(std::string_view directory, std::string_view path);
// The copy name of a file name alone.
std::string CopyName(std::string_view fileName);

// 0 and frequencyDays = n when 1 <= n <= 30; otherwise -1, unchanged.
[[nodiscard]] int SetFrequencyDays(Scanner& scanner, int n);
// True when this run should scan. The frequency file is then rewritten (when
// frequencyDays is set); one that cannot be written is told with a low beep
// and " Error updating frequency file.", with script output also on standard
// error with the file and the reason, and the scan goes ahead.
[[nodiscard]] bool IsScanDue(Scanner& scanner);
// The frequency file written anew with this run's date: 0, or the DOS error
// of the step that failed (nothing is said).
[[nodiscard]] int WriteFrequencyFile(Scanner& scanner);
// The date from which a scan is due again: the last scan's date plus `days`,
// in the calendar arithmetic of the frequency file.
pc::DosDateTime DueDate(int year, int month, int day, int days);

}  // namespace qmx::scan
