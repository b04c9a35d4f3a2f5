/*
 * Joins the version and build-date macros into one banner string.
 */
#include "repair/repair.h"

#include "pc/version.h"

namespace qmx::repair {

std::string BannerLine() {
  return "NERAMOND Disk Repair Utility  Version " QMX_VERSION "  (built " QMX_BUILD_DATE ")";
}

}  // namespace qmx::repair
