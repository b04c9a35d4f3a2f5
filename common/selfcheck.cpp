#include "common/selfcheck.h"

#include "pc/hostmap.h"

namespace qmx::common {
namespace {

struct Stamp {
  uint8_t magic[kStampMagicSize];
  uint8_t sum[kStampSumSize];
};

// Written by the build after linking. Read through a volatile object so the
// compiler keeps exactly one copy of the magic in the program.
__attribute__((used)) const volatile Stamp gStamp = {
    {'Q', 'M', 'X', 0x1A, 's', 'e', 'l', 'f', '-', 'c', 'h', 'e', 'c', 'k', 0xC3, 0x5A},
    {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

std::array<uint8_t, kStampMagicSize> StampMagic() {
  std::array<uint8_t, kStampMagicSize> magic{};
  for (size_t i = 0; i < kStampMagicSize; ++i)
    magic[i] = gStamp.magic[i];
  return magic;
}

namespace {

[[nodiscard]] int CheckImage(std::span<const uint8_t> image, const PieceDone& done) {
  const auto magic = StampMagic();
  const long at = FindStampSum(image, magic, done);
  if (at < 0) return -1;
  uint64_t stored = 0;
  for (size_t i = 0; i < kStampSumSize; ++i)
    stored |= static_cast<uint64_t>(image[at + i]) << (8 * i);
  return stored != 0 && stored == ImageChecksum(image, static_cast<size_t>(at), done) ? 0 : -1;
}

}  // namespace

int CheckExecutableIntegrity(const std::string& path) {
  // Unreadable is not intact; the caller has its own message for that. The
  // pieces a pass is done with are given back as it goes, so the check of a
  // program of several megabytes holds one piece (kImagePiece) at a time.
  pc::HostFileImage file;
  if (!file.Open(path)) return -1;
  return CheckImage(file.Bytes(),
                    [&file](size_t offset, size_t length) { file.Release(offset, length); });
}

int CheckTextIntact(const volatile char* text, size_t length, uint32_t expected) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i)
    h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
  return h == expected ? 0 : -1;
}

}  // namespace qmx::common
