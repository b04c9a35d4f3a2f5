// The report log: a text file that collects the results of many runs.
#pragma once

#include <string_view>

#include "scanner/app/settings.h"

namespace qmx::scan {

// Size above which the log is moved aside to ".OLD" when it is opened.
constexpr uint32_t kReportLimit = 81920;

// 0 when report is off or the text was written; -1 when the log cannot be
// opened or created (nothing written; the next call tries again).
int ReportLine(Scanner& scanner, std::string_view text);
void CloseReport(Scanner& scanner);
// After ReportLine gave -1: the line that says why ("Cannot open the report log ...").
std::string ReportLogProblem(const Scanner& scanner);
void SetReportPath(Scanner& scanner, std::string_view name);
// The ".OLD" name, in the log's own directory: the log's name up to its first
// '.' (a leading dot not counted) with ".OLD" (SCAN.LOG and SCAN give SCAN.OLD).
std::string OldReportName(std::string_view path);

}  // namespace qmx::scan
