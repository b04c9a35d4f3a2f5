// The 32-byte entry of a FAT directory (a file's 8.3 name, attribute, times,
// first cluster and size) and the long-name entries that later systems put
// in front of it, which share its size and the places of its attribute and
// cluster fields so that DOS passes over them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/sector.h"

namespace qmx::layout {

inline constexpr size_t kDirEntrySize = 32;
inline constexpr size_t kDirEntriesPerSector = kSectorSize / kDirEntrySize;
// The name as stored: 8 bytes of name and 3 of extension, blank padded, no dot.
inline constexpr size_t kShortNameSize = 11;
inline constexpr size_t kShortBaseSize = 8;
inline constexpr size_t kShortExtensionSize = 3;
static_assert(kShortBaseSize + kShortExtensionSize == kShortNameSize);
static_assert(kDirEntriesPerSector * kDirEntrySize == kSectorSize);

// What the first byte of the name says besides the name.
inline constexpr uint8_t kEntryNeverUsed = 0x00;  // nor is any entry after it
inline constexpr uint8_t kEntryDeleted = 0xE5;
// Stored for a name whose first byte really is E5h.
inline constexpr uint8_t kEntryLeadE5 = 0x05;
// The attribute bits DOS defines: read-only, hidden, system, label,
// directory, archive. The two above them carry nothing.
inline constexpr uint8_t kAttributeBits = 0x3F;

// Fields of an entry, from the entry's start.
namespace direntry {
inline constexpr size_t Name = 0;
inline constexpr size_t Extension = 8;
inline constexpr size_t Attribute = 11;
inline constexpr size_t Reserved = 12;
inline constexpr size_t CreateTenths = 13;  // the creation time below two seconds, in 10 ms
inline constexpr size_t CreateTime = 14;
inline constexpr size_t CreateDate = 16;
inline constexpr size_t AccessDate = 18;
inline constexpr size_t ClusterHigh = 20;  // the first cluster's high word, FAT32 only
inline constexpr size_t Time = 22;         // of the last write, packed as DOS packs it
inline constexpr size_t Date = 24;
inline constexpr size_t Cluster = 26;  // the first cluster's low word
inline constexpr size_t Size = 28;     // 32-bit
static_assert(Name + kShortBaseSize == Extension && Extension + kShortExtensionSize == Attribute);
static_assert(Attribute + 1 == Reserved && Reserved + 1 == CreateTenths &&
              CreateTenths + 1 == CreateTime);
static_assert(CreateTime + 2 == CreateDate && CreateDate + 2 == AccessDate &&
              AccessDate + 2 == ClusterHigh);
static_assert(ClusterHigh + 2 == Time && Time + 2 == Date && Date + 2 == Cluster &&
              Cluster + 2 == Size);
static_assert(Size + 4 == kDirEntrySize);
}  // namespace direntry

struct DirEntry {
  std::array<uint8_t, kShortNameSize> name{};  // the 8 + 3 bytes as stored
  uint8_t attribute = 0;
  uint8_t reserved = 0;
  uint8_t createTenths = 0;
  uint16_t createTime = 0;
  uint16_t createDate = 0;
  uint16_t accessDate = 0;
  uint16_t clusterHigh = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint16_t cluster = 0;
  uint32_t size = 0;  // 0 for a directory

  // The high word is a cluster's on FAT32 only; FAT12 and FAT16 do not read it.
  constexpr uint32_t FirstCluster(bool fat32) const {
    return cluster | (fat32 ? uint32_t(clusterHigh) << 16 : 0);
  }
  // Off FAT32 the high word is left as it is.
  constexpr void SetFirstCluster(uint32_t first, bool fat32) {
    cluster = static_cast<uint16_t>(first);
    if (fat32) clusterHigh = static_cast<uint16_t>(first >> 16);
  }
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// Every byte of the entry is a field, so storing what was parsed gives the
// same 32 bytes back.
DirEntry ParseDirEntry(std::span<const uint8_t, kDirEntrySize> bytes);
void StoreDirEntry(const DirEntry& entry, std::span<uint8_t, kDirEntrySize> bytes);

// Entry `slot` (0-15) of a directory sector.
DirEntry ReadDirEntry(std::span<const uint8_t, kSectorSize> sector, size_t slot);
void WriteDirEntry(std::span<uint8_t, kSectorSize> sector, size_t slot, const DirEntry& entry);
// The bytes of entry `slot`, for a change of one byte (a deleted entry's mark)
// or for a long-name part.
inline std::span<uint8_t, kDirEntrySize> DirEntryBytes(std::span<uint8_t, kSectorSize> sector,
                                                       size_t slot) {
  return std::span<uint8_t, kDirEntrySize>(sector.data() + slot * kDirEntrySize, kDirEntrySize);
}

// ---- Long names -------------------------------------------------------------

// Read-only, hidden, system and label at once: no file DOS made has them, so
// DOS lists no such entry.
inline constexpr uint8_t kLongNameAttribute = 0x0F;
// In the order byte: the part with the name's end, stored first (the parts
// stand before the short entry last part first, numbered from 1).
inline constexpr uint8_t kLongNameLastPart = 0x40;
// UCS-2 characters a part holds: 5 + 6 + 2.
inline constexpr size_t kLongNamePartChars = 13;

// Fields of a long-name entry, from the entry's start.
namespace longname {
inline constexpr size_t Order = 0;
inline constexpr size_t Name1 = 1;  // characters 1-5
inline constexpr size_t Attribute = 11;
inline constexpr size_t Type = 12;      // 0
inline constexpr size_t Checksum = 13;  // of the short name it belongs to
inline constexpr size_t Name2 = 14;     // characters 6-11
inline constexpr size_t Cluster = 26;   // 0
inline constexpr size_t Name3 = 28;     // characters 12-13
static_assert(Order + 1 == Name1 && Name1 + 5 * 2 == Attribute && Attribute + 1 == Type &&
              Type + 1 == Checksum);
static_assert(Checksum + 1 == Name2 && Name2 + 6 * 2 == Cluster && Cluster + 2 == Name3 &&
              Name3 + 2 * 2 == kDirEntrySize);
// Where a short entry keeps its attribute and first cluster: DOS sees a label
// that starts nowhere.
static_assert(Attribute == direntry::Attribute && Cluster == direntry::Cluster);
}  // namespace longname

// Whether an entry with this attribute byte is part of a long name.
constexpr bool IsLongNameAttribute(uint8_t attribute) {
  return (attribute & kAttributeBits) == kLongNameAttribute;
}

struct LongNameEntry {
  uint8_t order = 0;
  std::array<uint16_t, kLongNamePartChars> chars{};  // this part's share of the name, in order
  uint8_t attribute = kLongNameAttribute;
  uint8_t type = 0;
  uint8_t checksum = 0;
  uint16_t cluster = 0;
  friend bool operator==(const LongNameEntry&, const LongNameEntry&) = default;
};

LongNameEntry ParseLongNameEntry(std::span<const uint8_t, kDirEntrySize> bytes);
void StoreLongNameEntry(const LongNameEntry& entry, std::span<uint8_t, kDirEntrySize> bytes);

// The checksum of the 11 stored bytes of a short name that each of its
// long-name parts carries: a part whose checksum differs belongs to a name
// the short entry no longer has.
constexpr uint8_t ShortNameChecksum(std::span<const uint8_t, kShortNameSize> name) {
  uint8_t sum = 0;
  for (const uint8_t b : name)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
  return sum;
}

}  // namespace qmx::layout
