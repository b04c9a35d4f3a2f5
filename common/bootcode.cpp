#include "common/bootcode.h"

// Defined in the source the build generates from the assembled images.
namespace qmx::common::bootdata {
extern const uint8_t kCleanMbr[512];
extern const uint8_t kFloppyBoot[512];
}  // namespace qmx::common::bootdata

namespace qmx::common {

std::span<const uint8_t, 512> CleanMbrImage() { return std::span<const uint8_t, 512>(bootdata::kCleanMbr); }

std::span<const uint8_t, 512> FloppyBootImage() { return std::span<const uint8_t, 512>(bootdata::kFloppyBoot); }

}  // namespace qmx::common
