/*
 * Converts 32-byte directory entries between their on-disk bytes and the DirEntry and
 * LongNameEntry structs, with one Parse/Store pair for each kind. Read/WriteDirEntry locate entry
 * `slot` of a sector at slot * 32 bytes and hand that span to the pair. Long-name characters sit
 * in three separate runs within the entry, and kCharRuns lists them so that parse and store walk
 * them in the same order.
 */
#include "layout/direntry.h"

#include <algorithm>

#include "layout/bytes.h"

namespace qmx::layout {

DirEntry ParseDirEntry(std::span<const uint8_t, kDirEntrySize> bytes) {
  DirEntry e;
  std::copy_n(bytes.begin() + direntry::Name, kShortNameSize, e.name.begin());
  e.attribute = bytes[direntry::Attribute];
  e.reserved = bytes[direntry::Reserved];
  e.createTenths = bytes[direntry::CreateTenths];
  e.createTime = ReadLe16(bytes, direntry::CreateTime);
  e.createDate = ReadLe16(bytes, direntry::CreateDate);
  e.accessDate = ReadLe16(bytes, direntry::AccessDate);
  e.clusterHigh = ReadLe16(bytes, direntry::ClusterHigh);
  e.time = ReadLe16(bytes, direntry::Time);
  e.date = ReadLe16(bytes, direntry::Date);
  // This is only the low word. On FAT32 the first cluster also needs clusterHigh, which
  // DirEntry::FirstCluster joins to it.
  e.cluster = ReadLe16(bytes, direntry::Cluster);
  e.size = ReadLe32(bytes, direntry::Size);
  return e;
}

void StoreDirEntry(const DirEntry& e, std::span<uint8_t, kDirEntrySize> bytes) {
  std::copy(e.name.begin(), e.name.end(), bytes.begin() + direntry::Name);
  bytes[direntry::Attribute] = e.attribute;
  bytes[direntry::Reserved] = e.reserved;
  bytes[direntry::CreateTenths] = e.createTenths;
  WriteLe16(bytes, direntry::CreateTime, e.createTime);
  WriteLe16(bytes, direntry::CreateDate, e.createDate);
  WriteLe16(bytes, direntry::AccessDate, e.accessDate);
  WriteLe16(bytes, direntry::ClusterHigh, e.clusterHigh);
  WriteLe16(bytes, direntry::Time, e.time);
  WriteLe16(bytes, direntry::Date, e.date);
  WriteLe16(bytes, direntry::Cluster, e.cluster);
  WriteLe32(bytes, direntry::Size, e.size);
}

// Slot 3, for example, covers bytes 96-127 of the sector.
DirEntry ReadDirEntry(std::span<const uint8_t, kSectorSize> sector, size_t slot) {
  return ParseDirEntry(
      std::span<const uint8_t, kDirEntrySize>(sector.data() + slot * kDirEntrySize, kDirEntrySize));
}

void WriteDirEntry(std::span<uint8_t, kSectorSize> sector, size_t slot, const DirEntry& entry) {
  StoreDirEntry(entry, DirEntryBytes(sector, slot));
}

namespace {

// The three runs of a long-name part's characters: where each starts and how
// many characters it holds.
struct CharRun {
  size_t at, count;
};
// Offsets 1, 14 and 28, with 5, 6 and 2 two-byte characters, give the 13 characters of a part.
constexpr CharRun kCharRuns[] = {{longname::Name1, 5}, {longname::Name2, 6}, {longname::Name3, 2}};

}  // namespace

LongNameEntry ParseLongNameEntry(std::span<const uint8_t, kDirEntrySize> bytes) {
  LongNameEntry e;
  e.order = bytes[longname::Order];
  // c keeps counting across runs, so chars[5] comes from byte 14, the first character of the
  // second run.
  size_t c = 0;
  for (const CharRun& run : kCharRuns)
    for (size_t i = 0; i < run.count; ++i)
      e.chars[c++] = ReadLe16(bytes, run.at + 2 * i);
  e.attribute = bytes[longname::Attribute];
  e.type = bytes[longname::Type];
  e.checksum = bytes[longname::Checksum];
  e.cluster = ReadLe16(bytes, longname::Cluster);
  return e;
}

void StoreLongNameEntry(const LongNameEntry& e, std::span<uint8_t, kDirEntrySize> bytes) {
  bytes[longname::Order] = e.order;
  // Walking the same table as the parse keeps chars in the same order. Since the fields cover all
  // 32 bytes, the store rebuilds a parsed entry byte for byte.
  size_t c = 0;
  for (const CharRun& run : kCharRuns)
    for (size_t i = 0; i < run.count; ++i)
      WriteLe16(bytes, run.at + 2 * i, e.chars[c++]);
  bytes[longname::Attribute] = e.attribute;
  bytes[longname::Type] = e.type;
  bytes[longname::Checksum] = e.checksum;
  WriteLe16(bytes, longname::Cluster, e.cluster);
}

}  // namespace qmx::layout
