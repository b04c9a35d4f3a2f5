// BIOS disk service (INT 13h). Drives 80h, 00h and 01h are disk images.
//
// Every operation answers with the status byte the BIOS leaves in AH
// (pc/biosstatus.h): 00h done, anything else the reason it failed. Sectors
// are 512 bytes and are addressed by cylinder, head and sector (from 1) as in
// the registers of INT 13h; a transfer of several sectors goes on at the
// next sector of the track, then the next head, then the next cylinder.
// Underneath, each drive is a sector device (pc/sectordevice.h) addressed
// by LBA.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layout/sector.h"
#include "pc/archiveddiskette.h"
#include "pc/biosstatus.h"
#include "pc/geometry.h"
#include "pc/sectordevice.h"
#include "pc/sectorfault.h"

namespace qmx::pc {

using layout::kSectorSize;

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
  [[nodiscard]] virtual uint8_t Read(uint8_t drive, int cylinder, int head, int sector, int count,
                                     std::span<uint8_t> buffer) = 0;
  [[nodiscard]] virtual uint8_t Write(uint8_t drive, int cylinder, int head, int sector, int count,
                                      std::span<const uint8_t> data) = 0;
  [[nodiscard]] virtual uint8_t Verify(uint8_t drive, int cylinder, int head, int sector,
                                       int count) = 0;
  [[nodiscard]] virtual uint8_t GetParameters(uint8_t drive, DriveParameters& parameters) = 0;

  // The same transfers made through the interrupt 13h vector, i.e. through
  // whatever a resident program has hooked into it. Without such a program
  // they are the direct ones.
  [[nodiscard]] virtual uint8_t ReadThroughVector(uint8_t drive, int cylinder, int head, int sector,
                                                  int count, std::span<uint8_t> buffer) {
    return Read(drive, cylinder, head, sector, count, buffer);
  }
  [[nodiscard]] virtual uint8_t WriteThroughVector(uint8_t drive, int cylinder, int head,
                                                   int sector, int count,
                                                   std::span<const uint8_t> data) {
    return Write(drive, cylinder, head, sector, count, data);
  }

  // INT 13h extensions 42h and 43h: `count` sectors from `lba`, counted from
  // the start of the disk. The file systems of the DOS drives read and write
  // their volumes here, so every write meets the journal and a read-only
  // image as a sector write of a program does. The default goes through the
  // cylinders, heads and sectors of functions 02h and 03h.
  virtual uint8_t ReadSectors(uint8_t drive, uint64_t lba, int count, std::span<uint8_t> buffer);
  virtual uint8_t WriteSectors(uint8_t drive, uint64_t lba, int count,
                               std::span<const uint8_t> data);
  // INT 13h extension 48h: how many sectors the disk holds, those past its
  // last whole cylinder (which only 42h and 43h reach) among them; 0 for a
  // missing drive. The default counts the cylinders of function 08h.
  virtual uint64_t DiskSectors(uint8_t drive);
  // How often another diskette went into the drive: what was read from the
  // old one no longer holds.
  virtual uint64_t MediaChanges(uint8_t /*drive*/) const { return 0; }
  // How many sector writes the drive has taken: a file system that keeps
  // sectors it read knows when anything else may have changed them.
  virtual uint64_t Writes(uint8_t /*drive*/) const { return 0; }

  // The user puts the next diskette of the drive's stack in. False when the
  // stack is used up (the last diskette stays in) or the drive has no stack.
  virtual bool InsertNextDiskette(uint8_t /*drive*/) { return false; }
  // How many diskettes the drive's stack holds, the one in the drive among
  // them; 0 when the drive takes no stack of images.
  virtual size_t StackedDiskettes(uint8_t /*drive*/) const { return 0; }

  // The undo journal that keeps the old contents of the drive's sectors
  // before they are written, or "" when none is kept.
  virtual std::string JournalPath(uint8_t /*drive*/) const { return {}; }
};

// A PC with no disk images: every drive answers as a missing drive does.
class NoBiosDisks : public BiosDisks {
 public:
  uint8_t Reset(uint8_t) override { return biosstatus::Timeout; }
  uint8_t Read(uint8_t, int, int, int, int, std::span<uint8_t>) override {
    return biosstatus::Timeout;
  }
  uint8_t Write(uint8_t, int, int, int, int, std::span<const uint8_t>) override {
    return biosstatus::Timeout;
  }
  uint8_t Verify(uint8_t, int, int, int, int) override { return biosstatus::Timeout; }
  uint8_t GetParameters(uint8_t, DriveParameters& parameters) override {
    parameters = DriveParameters();
    return biosstatus::Timeout;
  }
};

// One BIOS drive as configured: an image (or block device), or for a
// diskette drive a stack of images put in one after the other.
struct DiskImageConfig {
  uint8_t drive = 0x80;
  std::vector<std::string> images;    // absolute host paths; the first is in the drive at start
  bool readOnly = false;              // ",ro": never written, writes answer 03h
  std::optional<ImageGeometry> chs;   // ",chs=C/H/S": instead of the guessed geometry
  std::string journal;                // ",journal=FILE": undo journal; empty: beside the image
  std::vector<SectorFault> faults{};  // ",bad=...": injected faults (pc/diskfaults.h)
};

// INT 13h addressing of `count` sectors from cylinder/head/sector on a disk
// of geometry `g` whose image holds `imageSize` bytes, into a buffer of
// `bytes`: biosstatus::Ok with the LBA of the first sector, or the status the
// BIOS answers (BadCommand for what the registers cannot carry, SectorNotFound
// past the geometry or past the end of the image).
uint8_t AddressSectors(const ImageGeometry& g, uint64_t imageSize, int cylinder, int head,
                       int sector, int count, size_t bytes, uint64_t& lba);

// The disk images of a machine. Each drive's device is the image file,
// inside the undo journal (pc/journal.h: every sector write goes first to
// the journal beside the image, unless journaling is off), inside the
// disk's injected faults (pc/diskfaults.h), if any.
class ImageBiosDisks : public BiosDisks {
 public:
  explicit ImageBiosDisks(bool journal = true);
  ~ImageBiosDisks() override;

  // Puts a drive's image in (the first of a stack). Every image of a stack is
  // opened and given its geometry here, so a bad one is reported at start-up.
  // False with a message when an image is missing, unreadable or has no
  // geometry, or the drive number is not 00h, 01h or 80h.
  [[nodiscard]] bool Attach(const DiskImageConfig& disk, std::string& error);
  // Puts a device in as the drive's disk (a disk in memory, say), with the
  // given geometry or the one guessed from its contents. No journal is kept
  // for it. False with a message as for Attach.
  [[nodiscard]] bool AttachDevice(uint8_t drive, std::unique_ptr<SectorDevice> device,
                                  std::string& error,
                                  std::optional<ImageGeometry> chs = std::nullopt);
  // The device in the drive, or null when it has none.
  SectorDevice* Device(uint8_t drive) const;

  // Stealth fixture: reads of drive 80h's cylinder 0, head 0, sector 1 made
  // through the interrupt vector answer with this sector, as a resident boot
  // virus that hides itself answers them. Direct reads still see the image.
  void SetVectorMbr(const std::array<uint8_t, kSectorSize>& sector) { vectorMbr_ = sector; }

  // Geometry of the image in the drive, nullopt when the drive has none.
  std::optional<ImageGeometry> Geometry(uint8_t drive) const;
  // The host path of the image in the drive, or "".
  std::string ImagePath(uint8_t drive) const;
  // The format of the container image (VHD, QCOW2, VMDK) in the drive, read
  // only here; "" for a raw image or an empty drive.
  std::string_view ContainerFormat(uint8_t drive) const;
  // The format of the archivist's diskette image (ImageDisk, Teledisk) in
  // the drive, read from its records and read only here; None for others.
  ArchivedDisketteFormat ArchivedDiskette(uint8_t drive) const;

  uint8_t Reset(uint8_t drive) override;
  uint8_t Read(uint8_t drive, int cylinder, int head, int sector, int count,
               std::span<uint8_t> buffer) override;
  uint8_t Write(uint8_t drive, int cylinder, int head, int sector, int count,
                std::span<const uint8_t> data) override;
  uint8_t Verify(uint8_t drive, int cylinder, int head, int sector, int count) override;
  uint8_t GetParameters(uint8_t drive, DriveParameters& parameters) override;
  uint8_t ReadThroughVector(uint8_t drive, int cylinder, int head, int sector, int count,
                            std::span<uint8_t> buffer) override;
  uint8_t ReadSectors(uint8_t drive, uint64_t lba, int count, std::span<uint8_t> buffer) override;
  uint8_t WriteSectors(uint8_t drive, uint64_t lba, int count,
                       std::span<const uint8_t> data) override;
  uint64_t DiskSectors(uint8_t drive) override;
  uint64_t MediaChanges(uint8_t drive) const override;
  uint64_t Writes(uint8_t drive) const override;
  bool InsertNextDiskette(uint8_t drive) override;
  size_t StackedDiskettes(uint8_t drive) const override;
  std::string JournalPath(uint8_t drive) const override;

 private:
  struct Unit;
  Unit* UnitOf(uint8_t drive) const;
  // Puts the unit in place of the drive's old one.
  void Replace(std::unique_ptr<Unit> unit);
  // The checks every transfer makes; 0 with the first LBA, or the status.
  uint8_t Locate(uint8_t drive, int cylinder, int head, int sector, int count, size_t bytes,
                 Unit*& unit, uint64_t& lba) const;

  bool journal_;
  std::vector<std::unique_ptr<Unit>> units_;
  std::optional<std::array<uint8_t, kSectorSize>> vectorMbr_;
};

}  // namespace qmx::pc
