#include "scanner/app/banner.h"

#include "common/selfcheck.h"
#include "pc/version.h"

namespace qmx::scan {
namespace {

#define QMX_TORVAIN_BANNER \
  "TORVAIN Virus Scanner  Version " QMX_VERSION "  (built " QMX_BUILD_DATE ")"

// Read through a volatile object so the check sees the bytes in the program,
// not a copy the compiler folded from the source.
const volatile char kBanner[] = QMX_TORVAIN_BANNER;
constexpr uint32_t kBannerHash = common::Fnv1a32(QMX_TORVAIN_BANNER);

}  // namespace

std::string BannerLine() {
  std::string line;
  for (size_t i = 0; i + 1 < sizeof kBanner; ++i)
    line += kBanner[i];
  return line;
}

int CheckBannerIntact() {
  return common::CheckTextIntact(kBanner, sizeof kBanner - 1, kBannerHash);
}

}  // namespace qmx::scan
