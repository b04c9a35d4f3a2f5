#include "repair/repair.h"

#ifndef QMX_BUILD_DATE
#error "QMX_BUILD_DATE must be defined by the build"
#endif

namespace qmx::repair {

std::string BannerLine() { return "NERAMOND Disk Repair Utility  Version 3.0M  (built " QMX_BUILD_DATE ")"; }

}  // namespace qmx::repair
