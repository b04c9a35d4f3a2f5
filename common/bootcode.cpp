#include "common/bootcode.h"

// Defined in the source the build generates from the assembled images.
namespace qmx::common::bootdata {
extern const uint8_t kCleanMbr[layout::kSectorSize];
extern const uint8_t kFloppyBoot[layout::kSectorSize];
}  // namespace qmx::common::bootdata

namespace qmx::common {

std::span<const uint8_t, layout::kSectorSize> CleanMbrImage() {
  return std::span<const uint8_t, layout::kSectorSize>(bootdata::kCleanMbr);
}

std::span<const uint8_t, layout::kSectorSize> FloppyBootImage() {
  return std::span<const uint8_t, layout::kSectorSize>(bootdata::kFloppyBoot);
}

}  // namespace qmx::common
