// The product banner line, shown on row 1 and at the head of a new report log.
#pragma once

#include <string>

namespace qmx::scan {

std::string BannerLine();
// 0 when the banner text in the program is still what was built, -1 otherwise.
[[nodiscard]] int CheckBannerIntact();

}  // namespace qmx::scan
