// Writes the checksum of a linked program into its self-check stamp.
// Usage: selfstamp PROGRAM
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/selfcheck.h"

namespace {

// The magic as the programs define it; kept here so the tool needs no copy of
// the stamp object itself.
constexpr std::array<uint8_t, qmx::common::kStampMagicSize> kMagic = {
    'Q', 'M', 'X', 0x1A, 's', 'e', 'l', 'f', '-', 'c', 'h', 'e', 'c', 'k', 0xC3, 0x5A};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: selfstamp PROGRAM\n");
    return 2;
  }
  std::vector<uint8_t> image;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "selfstamp: cannot read %s\n", argv[1]);
      return 1;
    }
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const long at = qmx::common::FindStampSum(image, kMagic);
  if (at < 0) {
    std::fprintf(stderr, "selfstamp: %s has no single self-check stamp\n", argv[1]);
    return 1;
  }
  const uint64_t sum = qmx::common::ImageChecksum(image, static_cast<size_t>(at));
  std::fstream out(argv[1], std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(at);
  for (size_t i = 0; i < qmx::common::kStampSumSize; ++i)
    out.put(static_cast<char>(sum >> (8 * i)));
  if (!out) {
    std::fprintf(stderr, "selfstamp: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
