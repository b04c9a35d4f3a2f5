#include "scanner/app/zipdirectory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "layout/bytes.h"

namespace qmx::scan {
namespace {

using layout::ReadLe16;
using layout::ReadLe32;
using layout::ReadLe64;

// End of central directory record: 22 bytes and a comment of up to 64 KB.
constexpr size_t kEndSize = 22;
constexpr size_t kLongestComment = 0xFFFF;
constexpr uint8_t kEndSignature[4] = {'P', 'K', 5, 6};
// The ZIP64 locator stands just before the end record and points at the
// ZIP64 end record.
constexpr size_t kLocatorSize = 20;
constexpr uint8_t kLocatorSignature[4] = {'P', 'K', 6, 7};
constexpr size_t kEnd64Size = 56;
constexpr uint8_t kEnd64Signature[4] = {'P', 'K', 6, 6};

bool SignatureAt(std::span<const uint8_t> bytes, size_t at, const uint8_t (&signature)[4]) {
  return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, signature, 4) == 0;
}

// The ZIP64 end record the locator at `at` of the tail points to.
std::optional<ZipDirectory> ReadEnd64(std::span<const uint8_t> tail, size_t at,
                                      const ReadArchiveAt& read) {
  std::array<uint8_t, kEnd64Size> record{};
  if (!read(ReadLe64(tail, at + 8), record) || !SignatureAt(record, 0, kEnd64Signature))
    return std::nullopt;
  return ZipDirectory{std::max(ReadLe64(record, 24), ReadLe64(record, 32)), ReadLe64(record, 40)};
}

// The end record at `at` of the tail, which starts at `tailStart` of the
// archive; nothing when its figures cannot describe a directory before it.
std::optional<ZipDirectory> ReadEnd(std::span<const uint8_t> tail, size_t at, uint64_t tailStart,
                                    const ReadArchiveAt& read) {
  ZipDirectory found{std::max<uint64_t>(ReadLe16(tail, at + 8), ReadLe16(tail, at + 10)),
                     ReadLe32(tail, at + 12)};
  const uint64_t offset = ReadLe32(tail, at + 16);
  const bool fits = offset + found.bytes <= tailStart + at;
  if (at >= kLocatorSize && SignatureAt(tail, at - kLocatorSize, kLocatorSignature)) {
    if (const auto wide = ReadEnd64(tail, at - kLocatorSize, read))
      return ZipDirectory{std::max(found.entries, wide->entries),
                          std::max(found.bytes, wide->bytes)};
  }
  if (!fits) return std::nullopt;
  return found;
}

}  // namespace

std::optional<ZipDirectory> FindZipDirectory(uint64_t length, const ReadArchiveAt& read) {
  if (length < kEndSize) return std::nullopt;
  const uint64_t tailSize = std::min<uint64_t>(length, kEndSize + kLongestComment);
  std::vector<uint8_t> tail(tailSize);
  const uint64_t tailStart = length - tailSize;
  if (!read(tailStart, tail)) return std::nullopt;
  std::optional<ZipDirectory> largest;
  for (size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (!SignatureAt(tail, at, kEndSignature)) continue;
    const auto found = ReadEnd(tail, at, tailStart, read);
    if (!found) continue;
    if (!largest) largest = ZipDirectory{};
    largest->entries = std::max(largest->entries, found->entries);
    largest->bytes = std::max(largest->bytes, found->bytes);
  }
  return largest;
}

bool ZipDirectoryTooLarge(const ZipDirectory& directory, uint64_t allowed) {
  return directory.entries > allowed || directory.bytes / kZipDirectoryBytesPerMember > allowed;
}

}  // namespace qmx::scan
