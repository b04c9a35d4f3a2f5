// The report log: a text file that collects the results of many runs.
#pragma once

#include <string_view>

#include "scanner/app/settings.h"

namespace qmx::scan {

// Size above which the log is moved aside to ".OLD" when it is opened.
constexpr uint32_t kReportLimit = 81920;

// Writes one entry of the log (nothing when report is off), opening the log
// at the first. A line of the entry longer than 126 characters goes on in
// lines indented by three blanks, none longer than 126, instead of being
// cut. What goes wrong is told once a run: a log that cannot be opened or
// created (ReportLogProblem's line; every later entry tries again) and a
// write that fails ("... is incomplete").
void ReportLine(Scanner& scanner, std::string_view text);
// The first entry of a log the command line asks for (-R, -Z), which cannot
// go on without it: 0 when report is off or the text was written; -1 when
// the log cannot be opened or created (nothing written, nothing said).
[[nodiscard]] int StartReport(Scanner& scanner, std::string_view text);
void CloseReport(Scanner& scanner);
// After a log could not be opened: the line that says why ("Cannot open the report log ...").
std::string ReportLogProblem(const Scanner& scanner);
void SetReportPath(Scanner& scanner, std::string_view name);
// A log the settings asked for under a name no DOS path can reach: kept as
// asked, never opened, and said as a log that cannot be opened, `why`.
void SetUnusableReportPath(Scanner& scanner, std::string_view name, std::string_view why);
// The ".OLD" name, in the log's own directory: the log's name up to its first
// '.' (a leading dot not counted) with ".OLD" (SCAN.LOG and SCAN give SCAN.OLD).
std::string OldReportName(std::string_view path);

}  // namespace qmx::scan
