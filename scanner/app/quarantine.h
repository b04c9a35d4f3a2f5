// Quarantine copies, the scan frequency and the alert text.
#pragma once

#include <string>
#include <string_view>

#include "pc/clock.h"
#include "scanner/app/settings.h"

namespace qmx::scan {

void SetQuarantineDir(Scanner& scanner, std::string_view directory);
// 0, or -1 when the quarantine directory cannot be made or the path has no "\".
int QuarantineFile(Scanner& scanner, const std::string& path);
int QuarantinedCount(const Scanner& scanner);
// The copy's name: the directory, the file's own name, and 'V' for the
// character after the first '.' of that whole text (PROG.EXE -> PROG.VXE).
std::string QuarantineName(std::string_view directory, std::string_view path);

// 0 and frequencyDays = n when 1 <= n <= 30; otherwise -1, unchanged.
int SetFrequencyDays(Scanner& scanner, int n);
// 1 when this run should scan (the frequency file is then rewritten), 0 when not.
int IsScanDue(Scanner& scanner);
int WriteFrequencyFile(Scanner& scanner);
// The date from which a scan is due again: the last scan's date plus `days`,
// in the calendar arithmetic of the frequency file.
pc::DosDateTime DueDate(int year, int month, int day, int days);

}  // namespace qmx::scan
