/*
 * Calls pc::InstallBreakSignal and always returns 0.
 */
#include "common/crit.h"

namespace qmx::common {

int InstallBreakAndErrorHandlers(pc::Machine& machine) {
  (void)machine;
  pc::InstallBreakSignal();
  return 0;
}

}  // namespace qmx::common
