// Checksum and stamp search; shared with the build tool that writes the stamp.
#include <algorithm>

#include "common/selfcheck.h"

namespace qmx::common {

uint64_t ImageChecksum(std::span<const uint8_t> image, size_t sumOffset) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < image.size(); ++i) {
    const bool inSum = i >= sumOffset && i < sumOffset + kStampSumSize;
    h = (h ^ (inSum ? 0 : image[i])) * 1099511628211ull;
  }
  return h;
}

long FindStampSum(std::span<const uint8_t> image, std::span<const uint8_t, kStampMagicSize> magic) {
  long found = -1;
  auto from = image.begin();
  for (;;) {
    const auto at = std::search(from, image.end(), magic.begin(), magic.end());
    if (at == image.end()) break;
    if (found >= 0) return -1;
    const size_t offset = static_cast<size_t>(at - image.begin()) + kStampMagicSize;
    if (offset + kStampSumSize > image.size()) return -1;
    found = static_cast<long>(offset);
    from = at + 1;
  }
  return found;
}

}  // namespace qmx::common
