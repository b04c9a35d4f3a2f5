// Physical sector addresses and disk shapes of BIOS disks as the two
// programs keep them (the packed cylinder/sector word is in
// layout/sector.h), and the scanner's road to the BIOS disk handler.
#pragma once

#include <cstdint>
#include <span>

#include "layout/sector.h"
#include "pc/machine.h"

namespace qmx::common {

// One physical sector of a BIOS disk.
struct SectorAddress {
  uint8_t drive = 0;      // 00h, 01h diskettes; 80h first hard disk
  uint16_t head = 0;      // from 0
  uint16_t cylinder = 0;  // from 0, at most 1023
  uint16_t sector = 1;    // from 1, at most 63
  friend bool operator==(const SectorAddress&, const SectorAddress&) = default;
};

// The shape of a hard disk as INT 13h function 08h reports it.
struct DiskGeometry {
  int16_t maxHead = 0;          // highest head number; heads = maxHead + 1
  int16_t cylinders = 0;        // highest cylinder number plus one
  int16_t sectorsPerTrack = 0;  // highest sector number (sectors count from 1)
  friend bool operator==(const DiskGeometry&, const DiskGeometry&) = default;
};

// A real-mode far address.
struct FarAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
  uint32_t Linear() const { return pc::Memory::Linear(segment, offset); }
  friend bool operator==(const FarAddress&, const FarAddress&) = default;
};

// True when the three bytes at the address open a BIOS disk handler:
// CMP DL,80h; or STI then CMP DL,..; or STI then TEST DL,...
bool IsBiosDiskEntry(const pc::Memory& memory, FarAddress address);
// The BIOS's own disk handler, past any program hooked into INT 13h: the
// pointer DOS keeps at 0070:00B4, the known entries of the system and video
// ROMs, then two scans of the system ROM. True with `found` set when one is found.
[[nodiscard]] bool LocateBiosDiskHandler(const pc::Memory& memory, FarAddress& found);
// The handler DOS recorded for its block devices (INT 2Fh, AH 13h), when it
// passes the entry test: 0 with `found` set, or -1.
[[nodiscard]] int QueryDosDiskHandler(pc::Machine& machine, FarAddress& found);

// The scanner's disk handler record: resolved by its first transfer.
struct DiskHandler {
  bool resolved = false;
  bool throughVector = false;  // no handler found: the INT 13h vector is called
  FarAddress address;
};

// 0 when a located handler is in use, -1 when the interrupt vector had to be
// used; once resolved it does nothing and gives 0.
[[nodiscard]] int ResolveDiskHandler(pc::Machine& machine, DiskHandler& handler);
// Cylinder 0, sector 1, head 0 (boot sector, MBR) or head 1 (ReadDosBootSector:
// where the first partition of a hard disk starts). Reset, transfer, and
// once more after a reset; 0, or the BIOS status of the failed second attempt.
[[nodiscard]] int ReadBootSector(pc::Machine& machine, DiskHandler& handler, uint8_t drive,
                                 std::span<uint8_t, layout::kSectorSize> buffer);
[[nodiscard]] int WriteBootSector(pc::Machine& machine, DiskHandler& handler, uint8_t drive,
                                  std::span<const uint8_t, layout::kSectorSize> buffer);
[[nodiscard]] int ReadDosBootSector(pc::Machine& machine, DiskHandler& handler, uint8_t drive,
                                    std::span<uint8_t, layout::kSectorSize> buffer);
// DOS absolute read (INT 25h) of a drive's logical sectors: 0, or -1.
[[nodiscard]] int ReadLogicalSectors(pc::Machine& machine, uint8_t dosDrive, uint16_t count,
                                     uint16_t first, std::span<uint8_t> buffer);

}  // namespace qmx::common
