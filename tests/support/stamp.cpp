/*
 * Builds a program image of `before`, the stamp magic, eight zero bytes and `after`, then fills
 * the eight bytes with the checksum computed over the image.
 */
#include "stamp.h"

#include <vector>

#include "common/selfcheck.h"

namespace qmx::test {

std::string StampedImage(const std::string& before, const std::string& after) {
  const auto magic = common::StampMagic();
  std::string image =
      before + std::string(magic.begin(), magic.end()) + std::string(8, '\0') + after;
  std::vector<uint8_t> bytes(image.begin(), image.end());
  const long at = common::FindStampSum(bytes, magic);
  const uint64_t sum = common::ImageChecksum(bytes, static_cast<size_t>(at));
  // The checksum is stored lowest byte first.
  for (int i = 0; i < 8; ++i)
    image[at + i] = static_cast<char>(sum >> (8 * i));
  return image;
}

}  // namespace qmx::test
