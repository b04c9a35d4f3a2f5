// The self-check of the program file, over any file: as it is, and stamped
// the way the build stamps a program (the magic and the right sum at a place
// the input chooses), then with one byte changed. A file is "ok" only when
// it holds the magic once with a sum that is not zero and matches; a file
// stamped right is "ok"; and a change to the stamp's magic, or to any byte
// of a file that is no ELF program, makes it fail. The sums and the search
// also run over a copy on the heap, where the address sanitizer sees any
// read past the file's end.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/selfcheck.h"

namespace {

using namespace qmx::common;

// Stops the run, saying which property failed.
void Require(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "property failed at line %d of %s\n", line, __FILE__);
  std::abort();
}

// The program's own check, on the bytes as a file.
bool PassesCheck(const std::vector<uint8_t>& bytes) {
  const int fd = ::memfd_create("program", MFD_CLOEXEC);
  Require(fd >= 0);
  Require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  const int rc = CheckExecutableIntegrity("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  Require(rc == 0 || rc == -1);
  return rc == 0;
}

// What "ok" must mean: the magic once, and a sum that is not zero and matches.
bool StampHolds(const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> copy(bytes);  // exactly as long as the file
  const long at = FindStampSum(copy, StampMagic());
  if (at < 0) return false;
  Require(static_cast<size_t>(at) >= kStampMagicSize && at + kStampSumSize <= copy.size());
  uint64_t stored = 0;
  for (size_t i = 0; i < kStampSumSize; ++i)
    stored |= static_cast<uint64_t>(copy[at + i]) << (8 * i);
  return stored != 0 && stored == ImageChecksum(copy, static_cast<size_t>(at));
}

bool LooksElf(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
         bytes[3] == 'F';
}

// Where an ELF program's file header and program headers end, as far as
// they lie in the file.
size_t HeadersEnd(const std::vector<uint8_t>& bytes) {
  const auto read = [&](size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i)
      value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return value;
  };
  const uint64_t phoff = read(0x20, 8), table = read(0x36, 2) * read(0x38, 2);
  if (phoff >= bytes.size()) return 64;
  return std::max<size_t>(64, std::min<uint64_t>(bytes.size(), phoff + table));
}

// Writes the magic at `place` and the sum after it, as the build does.
// False when the sum comes out zero (a stamp no file can pass).
bool Stamp(std::vector<uint8_t>& bytes, size_t place) {
  const auto magic = StampMagic();
  bytes.resize(std::max(bytes.size(), place + kStampMagicSize + kStampSumSize));
  std::copy(magic.begin(), magic.end(), bytes.begin() + place);
  const size_t sumAt = place + kStampMagicSize;
  const uint64_t sum = ImageChecksum(bytes, sumAt);
  for (size_t i = 0; i < kStampSumSize; ++i)
    bytes[sumAt + i] = static_cast<uint8_t>(sum >> (8 * i));
  return sum != 0;
}

}  // namespace

// Input: where to stamp (two bytes), which byte to change afterwards (two
// bytes), then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 70000) return 0;
  std::vector<uint8_t> file(data + 4, data + size);
  Require(PassesCheck(file) == StampHolds(file));

  const size_t place = (data[0] | data[1] << 8) % (file.size() + 1);
  if (!Stamp(file, place)) return 0;
  const size_t sumAt = place + kStampMagicSize;
  const bool once = FindStampSum(file, StampMagic()) == static_cast<long>(sumAt);
  // Stamped right, it passes, unless the magic now occurs twice. A stamp in
  // an ELF program's headers changes what they say is loaded, so it cannot
  // pass, and need not: the build never puts it there.
  const bool passes = PassesCheck(file);
  Require(!passes || once);
  if (!LooksElf(file) || place >= HeadersEnd(file)) Require(passes == once);
  if (!passes) return 0;

  const size_t change = (data[2] | data[3] << 8) % file.size();
  if (change >= sumAt && change < sumAt + kStampSumSize) return 0;
  const bool wasElf = LooksElf(file);
  file[change] ^= 0x5A;
  const bool inMagic = change >= place && change < sumAt;
  if (inMagic || (!wasElf && !LooksElf(file))) Require(!PassesCheck(file));
  return 0;
}
