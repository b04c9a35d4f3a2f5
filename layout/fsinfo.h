// FAT32's free-space record (FSInfo): one sector among the volume's reserved
// sectors (the boot sector names it) that keeps the count of free clusters
// and where to look for the next one, so that DOS need not read the whole FAT
// to answer how much room is left. Three signatures mark it; the rest of the
// sector is reserved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "layout/bytes.h"
#include "layout/sector.h"

namespace qmx::layout {

inline constexpr uint32_t kFsInfoLeadSignature = 0x41615252;       // "RRaA"
inline constexpr uint32_t kFsInfoStructureSignature = 0x61417272;  // "rrAa"
inline constexpr uint32_t kFsInfoTrailSignature = 0xAA550000;
// In the free count and the next free cluster: not known, count again.
inline constexpr uint32_t kFsInfoUnknown = 0xFFFFFFFF;

// Fields of the sector, each 32 bits.
namespace fsinfo {
inline constexpr size_t LeadSignature = 0;
inline constexpr size_t Reserved = 4;  // 480 bytes
inline constexpr size_t StructureSignature = 484;
inline constexpr size_t FreeCount = 488;
inline constexpr size_t NextFree = 492;
inline constexpr size_t Reserved2 = 496;  // 12 bytes
inline constexpr size_t TrailSignature = 508;
static_assert(LeadSignature + 4 == Reserved && Reserved + 480 == StructureSignature);
static_assert(StructureSignature + 4 == FreeCount && FreeCount + 4 == NextFree &&
              NextFree + 4 == Reserved2);
static_assert(Reserved2 + 12 == TrailSignature && TrailSignature + 4 == kSectorSize);
}  // namespace fsinfo

struct FsInfo {
  uint32_t leadSignature = 0;
  uint32_t structureSignature = 0;
  uint32_t freeCount = 0;  // kFsInfoUnknown when not kept
  uint32_t nextFree = 0;   // a hint only, kFsInfoUnknown when none
  uint32_t trailSignature = 0;
  friend bool operator==(const FsInfo&, const FsInfo&) = default;
};

constexpr FsInfo ReadFsInfo(std::span<const uint8_t, kSectorSize> sector) {
  FsInfo f;
  f.leadSignature = ReadLe32(sector, fsinfo::LeadSignature);
  f.structureSignature = ReadLe32(sector, fsinfo::StructureSignature);
  f.freeCount = ReadLe32(sector, fsinfo::FreeCount);
  f.nextFree = ReadLe32(sector, fsinfo::NextFree);
  f.trailSignature = ReadLe32(sector, fsinfo::TrailSignature);
  return f;
}

// Writes the five fields; the reserved bytes stay as they are.
constexpr void WriteFsInfo(std::span<uint8_t, kSectorSize> sector, const FsInfo& f) {
  WriteLe32(sector, fsinfo::LeadSignature, f.leadSignature);
  WriteLe32(sector, fsinfo::StructureSignature, f.structureSignature);
  WriteLe32(sector, fsinfo::FreeCount, f.freeCount);
  WriteLe32(sector, fsinfo::NextFree, f.nextFree);
  WriteLe32(sector, fsinfo::TrailSignature, f.trailSignature);
}

}  // namespace qmx::layout
