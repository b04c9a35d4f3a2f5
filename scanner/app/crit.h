// Break and critical-error handling, the scanner's form (the repair
// utility's, with its pop-ups, is repair/crit.h).
#pragma once

#include "pc/machine.h"

namespace qmx::scan {

// The scanner's form: Ctrl-C and Ctrl-Break only set the break flag, which the
// scan loops poll; a critical error simply fails the DOS call that met it
// (on the host every failed call already returns its error, no prompt).
void InstallBreakAndErrorHandlers(pc::Machine& machine);

}  // namespace qmx::scan
