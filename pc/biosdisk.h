// BIOS disk service (INT 13h). Drives 80h, 00h and 01h are disk images.
//
// Every operation answers with the status byte the BIOS leaves in AH: 00h
// done, anything else the reason it failed. Sectors are 512 bytes and are
// addressed by cylinder, head and sector (from 1) as in the registers of
// INT 13h; a transfer of several sectors goes on at the next sector of the
// track, then the next head, then the next cylinder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/sectorfault.h"

namespace qmx::pc {

constexpr size_t kSectorSize = 512;

namespace biosstatus {
constexpr uint8_t Ok = 0x00;
constexpr uint8_t BadCommand = 0x01;      // request the BIOS cannot carry out (count 0, sector 0, ...)
constexpr uint8_t WriteProtected = 0x03;
constexpr uint8_t SectorNotFound = 0x04;  // past the geometry or past the end of the image
constexpr uint8_t DataError = 0x10;       // the host could not read the sector
constexpr uint8_t Timeout = 0x80;         // drive not ready / not present
constexpr uint8_t WriteFault = 0xCC;      // the host could not write the sector (or its undo record)
}  // namespace biosstatus

// What INT 13h function 08h reports for a drive.
struct DriveParameters {
  uint8_t maxHead = 0;          // DH: heads - 1
  uint16_t maxCylinder = 0;     // CH and CL bits 6-7: cylinders - 1
  uint8_t sectorsPerTrack = 0;  // CL bits 0-5
  uint8_t driveCount = 0;       // DL: diskette drives, or hard disks, of the machine
  uint8_t driveType = 0;        // BL, diskettes only: 1 360K, 2 1.2M, 3 720K, 4 1.44M, 6 2.88M
};

class BiosDisks {
 public:
  virtual ~BiosDisks() = default;

  // Functions 00h, 02h, 03h, 04h and 08h, reaching the disks directly: this
  // is the BIOS's own handler, past anything hooked into the interrupt vector.
  // `buffer` / `data` hold at least count * 512 bytes.
  virtual uint8_t Reset(uint8_t drive) = 0;
  virtual uint8_t Read(uint8_t drive, int cylinder, int head, int sector, int count,
                       std::span<uint8_t> buffer) = 0;
  virtual uint8_t Write(uint8_t drive, int cylinder, int head, int sector, int count,
                        std::span<const uint8_t> data) = 0;
  virtual uint8_t Verify(uint8_t drive, int cylinder, int head, int sector, int count) = 0;
  virtual uint8_t GetParameters(uint8_t drive, DriveParameters& parameters) = 0;

  // The same transfers made through the interrupt 13h vector, i.e. through
  // whatever a resident program has hooked into it. Without such a program
  // they are the direct ones.
  virtual uint8_t ReadThroughVector(uint8_t drive, int cylinder, int head, int sector, int count,
                                    std::span<uint8_t> buffer) {
    return Read(drive, cylinder, head, sector, count, buffer);
  }
  virtual uint8_t WriteThroughVector(uint8_t drive, int cylinder, int head, int sector, int count,
                                     std::span<const uint8_t> data) {
    return Write(drive, cylinder, head, sector, count, data);
  }

  // The user puts the next diskette of the drive's stack in. False when the
  // stack is used up (the last diskette stays in) or the drive has no stack.
  virtual bool InsertNextDiskette(uint8_t /*drive*/) { return false; }

  // The undo journal that keeps the old contents of the drive's sectors
  // before they are written, or "" when none is kept.
  virtual std::string JournalPath(uint8_t /*drive*/) const { return {}; }
};

// A PC with no disk images: every drive answers as a missing drive does.
class NoBiosDisks : public BiosDisks {
 public:
  uint8_t Reset(uint8_t) override { return biosstatus::Timeout; }
  uint8_t Read(uint8_t, int, int, int, int, std::span<uint8_t>) override { return biosstatus::Timeout; }
  uint8_t Write(uint8_t, int, int, int, int, std::span<const uint8_t>) override {
    return biosstatus::Timeout;
  }
  uint8_t Verify(uint8_t, int, int, int, int) override { return biosstatus::Timeout; }
  uint8_t GetParameters(uint8_t, DriveParameters& parameters) override {
    parameters = DriveParameters();
    return biosstatus::Timeout;
  }
};

// Cylinders, heads and sectors per track of an image.
struct ImageGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectorsPerTrack = 0;
  uint64_t Sectors() const { return uint64_t(cylinders) * heads * sectorsPerTrack; }
  bool operator==(const ImageGeometry&) const = default;
};

// One BIOS drive as configured: an image (or block device), or for a
// diskette drive a stack of images put in one after the other.
struct DiskImageConfig {
  uint8_t drive = 0x80;
  std::vector<std::string> images;     // absolute host paths; the first is in the drive at start
  bool readOnly = false;               // ",ro": never written, writes answer 03h
  std::optional<ImageGeometry> chs;    // ",chs=C/H/S": instead of the guessed geometry
  std::string journal;                 // ",journal=FILE": undo journal; empty: beside the image
  std::vector<SectorFault> faults{};   // ",bad=...": injected faults (pc/diskfaults.h)
};

// Reads sector `lba` of an image; false when it lies past the end or
// cannot be read.
using SectorReader = std::function<bool(uint64_t lba, std::array<uint8_t, kSectorSize>& sector)>;

// The geometry the BIOS gives an image of `size` bytes whose first sector is
// `first` (fewer than 512 bytes when the image is shorter); `read` reaches
// the image's other sectors (none when empty).
//
// Diskettes: a standard diskette size (160K to 2.88M) gives its format; other
// sizes take the geometry of the boot sector's BIOS parameter block when it
// is plausible, else the smallest standard format that holds the image, so a
// truncated image keeps its format and its missing tail reads as "sector not
// found". An image above 2.88M with no usable parameter block is refused.
//
// Hard disks: heads and sectors per track are those under which the start
// and end C/H/S of every used entry of the master boot record's partition
// table name the sector its LBA names (an address past cylinder 1023, which
// C/H/S cannot hold, saturates at cylinder 1023). Where several geometries
// fit, the one in the active partition's boot sector is taken, then the
// common translations (255/63, 240/63, 128/63, 64/32, 16/63, ...). When no
// geometry fits the table, the boot sector's own, then heads and sectors
// from the partitions' ends when every used entry agrees (largest end head +
// 1 heads, the common end sector as sectors per track), else 16 heads and 63
// sectors. Cylinders from the size, rounded up so that no byte of the image
// is out of reach (a partial last cylinder reads as "sector not found" past
// the end of the image), at most 1024.
//
// An empty image is refused. False with a message when there is no geometry.
bool GuessGeometry(bool diskette, uint64_t size, std::span<const uint8_t> first, ImageGeometry& geometry,
                   std::string& error, const SectorReader& read = {});

// INT 13h addressing of `count` sectors from cylinder/head/sector on a disk
// of geometry `g` whose image holds `imageSize` bytes, into a buffer of
// `bytes`: biosstatus::Ok with the LBA of the first sector, or the status the
// BIOS answers (BadCommand for what the registers cannot carry, SectorNotFound
// past the geometry or past the end of the image).
uint8_t AddressSectors(const ImageGeometry& g, uint64_t imageSize, int cylinder, int head, int sector, int count,
                       size_t bytes, uint64_t& lba);

// The disk images of a machine. Each sector write goes first to the undo
// journal beside the image (see pc/journal.h) unless journaling is off.
class ImageBiosDisks : public BiosDisks {
 public:
  explicit ImageBiosDisks(bool journal = true);
  ~ImageBiosDisks() override;

  // Puts a drive's image in (the first of a stack). Every image of a stack is
  // opened and given its geometry here, so a bad one is reported at start-up.
  // False with a message when an image is missing, unreadable or has no
  // geometry, or the drive number is not 00h, 01h or 80h.
  bool Attach(const DiskImageConfig& disk, std::string& error);

  // Stealth fixture: reads of drive 80h's cylinder 0, head 0, sector 1 made
  // through the interrupt vector answer with this sector, as a resident boot
  // virus that hides itself answers them. Direct reads still see the image.
  void SetVectorMbr(const std::array<uint8_t, kSectorSize>& sector) { vectorMbr_ = sector; }

  // Geometry of the image in the drive, nullopt when the drive has none.
  std::optional<ImageGeometry> Geometry(uint8_t drive) const;
  // The host path of the image in the drive, or "".
  std::string ImagePath(uint8_t drive) const;

  uint8_t Reset(uint8_t drive) override;
  uint8_t Read(uint8_t drive, int cylinder, int head, int sector, int count,
               std::span<uint8_t> buffer) override;
  uint8_t Write(uint8_t drive, int cylinder, int head, int sector, int count,
                std::span<const uint8_t> data) override;
  uint8_t Verify(uint8_t drive, int cylinder, int head, int sector, int count) override;
  uint8_t GetParameters(uint8_t drive, DriveParameters& parameters) override;
  uint8_t ReadThroughVector(uint8_t drive, int cylinder, int head, int sector, int count,
                            std::span<uint8_t> buffer) override;
  bool InsertNextDiskette(uint8_t drive) override;
  std::string JournalPath(uint8_t drive) const override;

 private:
  struct Unit;
  Unit* UnitOf(uint8_t drive) const;
  // The checks every transfer makes; 0 with the first LBA, or the status.
  uint8_t Locate(uint8_t drive, int cylinder, int head, int sector, int count, size_t bytes,
                 Unit*& unit, uint64_t& lba) const;

  bool journal_;
  std::vector<std::unique_ptr<Unit>> units_;
  std::optional<std::array<uint8_t, kSectorSize>> vectorMbr_;
};

}  // namespace qmx::pc
