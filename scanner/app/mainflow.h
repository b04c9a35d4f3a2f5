// The scanner's main flow: argument phase, start-up phase, scans, verdict.
#pragma once

#include <string>
#include <vector>

#include "scanner/app/settings.h"

namespace qmx::scan {

// Runs the whole program and gives the exit code: 0, 1, 2, 3, 128 or 130.
[[nodiscard]] int ScannerMain(Scanner& scanner, const std::vector<std::string>& args);
// 0 to go on scanning, -1 to end the run without scanning.
[[nodiscard]] int StartUp(Scanner& scanner);
void RunScans(Scanner& scanner);

}  // namespace qmx::scan
