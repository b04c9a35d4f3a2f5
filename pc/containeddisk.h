// A disk image met as a file (a diskette image in a software collection, an
// image inside an archive), opened as a disk of its own: its sectors come from
// the file, its FAT volumes are drives without a letter whose directories the
// walk opens like any other. It never becomes one of the machine's BIOS
// disks, so nothing a program does to those reaches it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "layout/sector.h"
#include "pc/biosdisk.h"
#include "pc/dosfs.h"
#include "pc/fatvolume.h"
#include "pc/journal.h"
#include "pc/sectordevice.h"

namespace qmx::pc {

// An open file of a drive read and written as sectors. Writes are made only
// when the file was opened for writing (the device is read-only otherwise),
// and each reaches the medium before it is answered.
//
// A read-only device reads ahead: a FAT volume is read a sector at a time
// (its FAT, its directories, a diskette's one-sector clusters), and a walk
// over a folder of diskette images would otherwise make a host read for
// every sector. A read of fewer than kAheadSectors sectors fetches the
// kAheadSectors from its first one and answers later reads inside them from
// memory. A writable device never keeps sectors, so what it reads is always
// what it wrote.
class DosFileDevice final : public SectorDevice {
 public:
  static constexpr size_t kAheadSectors = 32;

  DosFileDevice(DosFile file, uint64_t bytes, bool writable)
      : file_(std::move(file)), sectors_(bytes / layout::kSectorSize), writable_(writable) {}

  uint64_t Sectors() const override { return sectors_; }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override;
  uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) override;
  bool ReadOnly() const override { return !writable_; }

 private:
  uint8_t ReadFromFile(uint64_t lba, std::span<uint8_t> sectors);
  bool FetchAhead(uint64_t lba);

  DosFile file_;
  uint64_t sectors_;
  bool writable_;
  std::vector<uint8_t> ahead_;  // sectors aheadLba_ onward, as the file held them
  uint64_t aheadLba_ = 0;
};

// What the first sector of an image makes of it.
enum class ImageShape {
  FatVolume,        // a FAT volume from sector 0 (a diskette, or a "superfloppy")
  PartitionedDisk,  // a master boot record whose table holds DOS partitions
  NoDosPartition,   // a master boot record with no DOS partition in its table
  Empty,            // the first sector is all zeros
  NotDos,           // none of these
};

// Which shape the first sector gives (the size in bytes of the whole image
// checks a FAT volume's parameter block).
ImageShape ShapeOfImage(std::span<const uint8_t, layout::kSectorSize> first, uint64_t bytes);

// True for the sizes of the standard diskette formats (160K to 2.88M).
bool IsDisketteSize(uint64_t bytes);

class ContainedDisk {
 public:
  // Opens the image in `device`. `journal` names the undo journal its
  // sectors are kept in before a write (path "" for none: a read-only
  // device) and the image it belongs to. False with why when the image has
  // no sectors or no geometry.
  [[nodiscard]] bool Open(std::unique_ptr<SectorDevice> device, const JournalPlace& journal,
                          std::string& error);

  ImageShape Shape() const { return shape_; }
  // BIOS drive number the image answers as: 00h for a diskette image, 80h else.
  uint8_t BiosDrive() const { return drive_; }
  const std::array<uint8_t, layout::kSectorSize>& FirstSector() const { return first_; }
  // The FAT volumes, in the order DOS gives them letters.
  size_t VolumeCount() const { return volumes_.size(); }
  // The volume's root directory, open; a DOS error, with why, when the
  // volume cannot be read.
  [[nodiscard]] int OpenRoot(size_t volume, DosDir& root, std::string& why);
  // What of an opened volume lies past the end of the image ("" when nothing).
  std::string Shortfall(size_t volume) const { return volumes_.at(volume)->Shortfall(); }
  // The first sector of the volume, for its boot sector check; false when unreadable.
  [[nodiscard]] bool ReadVolumeBootSector(size_t volume,
                                          std::array<uint8_t, layout::kSectorSize>& sector);
  // Writes sector `lba` of the image (through the journal, when one is kept).
  [[nodiscard]] uint8_t WriteSector(uint64_t lba,
                                    std::span<const uint8_t, layout::kSectorSize> sector);
  // The journal its writes were kept in, "" when none is kept.
  const std::string& JournalPath() const { return journal_; }

 private:
  ImageBiosDisks disks_{false};
  uint8_t drive_ = 0x80;
  ImageShape shape_ = ImageShape::NotDos;
  std::array<uint8_t, layout::kSectorSize> first_{};
  std::string journal_;
  std::vector<std::shared_ptr<FatVolume>> volumes_;
  std::vector<std::shared_ptr<Drive>> drives_;
};

}  // namespace qmx::pc
