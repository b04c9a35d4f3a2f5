// Master boot records, partition entries and DOS boot sectors (their
// layouts are in layout/bootsector.h): the validity tests the two programs
// apply to them, and the builders that turn the boot code images into a
// disk's clean MBR or a diskette's boot sector. Everything here works on sectors in memory; reading
// and writing disks is the callers' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "common/disk.h"
#include "layout/bootsector.h"
#include "pc/machine.h"

namespace qmx::common {

// The scanner's partition entry test: unused entries pass; any other entry
// must be inactive or active, end on a higher head and a higher cylinder than
// it starts, and be a DOS FAT type (01h, 04h, 06h).
bool IsPlausiblePartitionEntry(const layout::PartitionEntry& entry);

// The repair utility's test: unused entries pass; an entry whose shape fits
// the disk passes whatever its type; one that does not fit passes only with a
// DOS type (01h, 04h, 05h, 06h, also as the secured C1h-C6h forms).
bool IsPlausiblePartitionEntryOnDisk(const layout::PartitionEntry& entry,
                                     const DiskGeometry& geometry);

// The scanner's boot sector test: signature, at least one FAT, one sector per
// cluster and one reserved sector, and 512 or 1024 bytes per sector.
bool IsDosBootSector(std::span<const uint8_t, layout::kSectorSize> sector);

// The repair utility's test for the boot sector of a hard disk partition:
// signature, media F8h, two FATs, an even number of at least 4 sectors per
// cluster, a reserved sector and an even sector size.
bool IsHardDiskBootSector(std::span<const uint8_t, layout::kSectorSize> sector);

// Which program's tests apply. The two programs judge partition entries and
// boot sectors differently, and the repair utility needs the disk's shape.
struct BootRecordRules {
  enum class Program : uint8_t { Scanner, Repair };
  Program program = Program::Scanner;
  DiskGeometry geometry{};  // drive 80h, for the repair rule only

  static BootRecordRules ForScanner() { return {}; }
  static BootRecordRules ForRepair(const DiskGeometry& geometry) {
    return {Program::Repair, geometry};
  }
};

// The entry test and the boot sector test of the given program.
bool IsPlausibleEntry(const layout::PartitionEntry& entry, const BootRecordRules& rules);
bool PassesBootSectorTest(std::span<const uint8_t, layout::kSectorSize> sector,
                          const BootRecordRules& rules);

// Reads the first sector of an entry's partition and tests it: true when it
// is readable and passes the program's boot sector test.
using ActiveBootSectorCheck = std::function<bool(const layout::PartitionEntry&)>;

// True when the master boot record is valid: it needs the boot signature,
// and the first entry that is active and plausible under `rules` decides
// alone, through `activeBootSectorPasses`. Active entries that are not
// plausible are passed over; with no deciding entry the record is not valid.
bool IsValidMbr(std::span<const uint8_t, layout::kSectorSize> mbr, const BootRecordRules& rules,
                const ActiveBootSectorCheck& activeBootSectorPasses);

// The clean boot code with the partition table (bytes 446-509) of `current`,
// its disk signature and the word after it (bytes 440-445), and the boot
// signature. `current` and `out` may be the same buffer.
void BuildCleanMbr(std::span<const uint8_t, layout::kSectorSize> current,
                   std::span<uint8_t, layout::kSectorSize> out);

// The non-system diskette boot sector with the diskette's own 25-byte
// parameter block at offset 11 and the boot signature. `bpb` may lie inside
// `out` (e.g. the diskette's old boot sector being rebuilt in place).
void BuildFloppyBootSector(std::span<const uint8_t, layout::kBpbSize> bpb,
                           std::span<uint8_t, layout::kSectorSize> out);

// ---- Reading the disk (the scanner's forms) --------------------------------

// The partition's first sector read with one call through the INT 13h vector
// and given the scanner's boot sector test: true when it was read and passes.
[[nodiscard]] bool ActiveBootSectorPasses(pc::Machine& machine,
                                          const layout::PartitionEntry& entry);
// The diskette's 25-byte parameter block: from DOS (Get Device Parameters of
// the medium in the drive) under DOS 3.20 and later, else bytes 11-35 of its
// boot sector read through the INT 13h vector. 0, or -1.
[[nodiscard]] int GetDisketteBpb(pc::Machine& machine, uint8_t drive,
                                 std::span<uint8_t, layout::kBpbSize> bpb);
// The diskette boot sector image with the diskette's parameter block: 0, or
// -1 (with `out` left as the bare image) when there is no parameter block.
[[nodiscard]] int BuildFloppyBootSector(pc::Machine& machine, uint8_t drive,
                                        std::span<uint8_t, layout::kSectorSize> out);

}  // namespace qmx::common
