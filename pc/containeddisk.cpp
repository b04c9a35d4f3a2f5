/*
 * Opens a disk image held in a file as a disk of its own. DosFileDevice serves its sectors, with a
 * read-ahead window only while it is read-only, and ShapeOfImage sorts the first sector.
 * ContainedDisk::Open guesses a geometry, wraps a writable device in the undo journal, attaches it
 * to its own ImageBiosDisks and builds a FatVolume and FatDrive for each DOS volume. Later sector
 * reads and writes all pass through that ImageBiosDisks.
 */
#include "pc/containeddisk.h"

#include <algorithm>

#include "layout/bootsector.h"
#include "layout/diskette.h"
#include "pc/fatdrive.h"
#include "pc/filelessdrive.h"
#include "pc/geometry.h"
#include "pc/journal.h"

namespace qmx::pc {
namespace {

constexpr uint8_t kDiskette = 0x00;
constexpr uint8_t kHardDisk = 0x80;
// 5760 sectors of 512 bytes; a FAT volume image no larger than this answers as diskette drive 00h.
constexpr uint64_t kLargestDiskette = 2949120;

// A geometry for an image the BIOS rules give none (a hard disk image whose
// table fits no translation, a diskette image of an odd size): the volumes
// are read by LBA, so any geometry that reaches every sector serves.
ImageGeometry FallbackGeometry(uint64_t sectors) {
  constexpr int kHeads = 16, kSectors = 63;
  // Cylinders of 1008 sectors, rounded up: 100000 sectors give (100000 + 1007) / 1008 = 100; the
  // clamp keeps 1 to 1024, what the cylinder registers of function 08h carry.
  const uint64_t cylinders = (sectors + kHeads * kSectors - 1) / (kHeads * kSectors);
  return {static_cast<int>(std::clamp<uint64_t>(cylinders, 1, 1024)), kHeads, kSectors};
}

}  // namespace

uint8_t DosFileDevice::Read(uint64_t lba, std::span<uint8_t> sectors) {
  const uint64_t count = SectorCount(sectors.size());
  if (!InRange(lba, count)) return biosstatus::SectorNotFound;
  // A writable device never keeps sectors, so its reads always see its writes; reads of 32 or more
  // sectors skip the window.
  if (writable_ || count == 0 || count >= kAheadSectors) return ReadFromFile(lba, sectors);
  const auto held = [&] {
    // With the window at 100 holding 32 sectors, 4 sectors at 120 end at 24 and are held, while 4
    // at 130 end at 34 and are not. An empty window holds nothing.
    return lba >= aheadLba_ && lba - aheadLba_ + count <= ahead_.size() / layout::kSectorSize;
  };
  // A read-ahead that failed (a bad spot somewhere in the sectors after
  // this one) leaves the read to be made on its own, as it would have been.
  if (!held() && !FetchAhead(lba)) return ReadFromFile(lba, sectors);
  const size_t from = static_cast<size_t>(lba - aheadLba_) * layout::kSectorSize;
  std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(from), sectors.size(), sectors.begin());
  return biosstatus::Ok;
}

uint8_t DosFileDevice::ReadFromFile(uint64_t lba, std::span<uint8_t> sectors) {
  size_t got = 0;
  // A host error or a short read answers SectorNotFound.
  if (file_.ReadAt(lba * layout::kSectorSize, sectors, got) != 0 || got != sectors.size())
    return biosstatus::SectorNotFound;
  return biosstatus::Ok;
}

// The sectors from `lba` to kAheadSectors on, or to the device's end.
bool DosFileDevice::FetchAhead(uint64_t lba) {
  // Near the device's end the window shrinks: with 40 sectors, a fetch at lba 20 holds 20.
  const uint64_t count = std::min<uint64_t>(kAheadSectors, sectors_ - lba);
  ahead_.resize(static_cast<size_t>(count) * layout::kSectorSize);
  size_t got = 0;
  if (file_.ReadAt(lba * layout::kSectorSize, ahead_, got) != 0 || got != ahead_.size()) {
    // Emptied so that no later read is answered from a partial fetch.
    ahead_.clear();
    return false;
  }
  aheadLba_ = lba;
  return true;
}

uint8_t DosFileDevice::Write(uint64_t lba, std::span<const uint8_t> sectors) {
  if (!writable_) return biosstatus::WriteProtected;
  if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
  size_t put = 0;
  // Commit makes each write reach the medium before Ok is answered; any failed step is a
  // WriteFault.
  if (file_.Seek(static_cast<int64_t>(lba * layout::kSectorSize), SeekFrom::Start) != 0 ||
      file_.Write(sectors, put) != 0 || put != sectors.size() || file_.Commit() != 0)
    return biosstatus::WriteFault;
  return biosstatus::Ok;
}

ImageShape ShapeOfImage(std::span<const uint8_t, layout::kSectorSize> first, uint64_t bytes) {
  // Order matters: a FAT boot sector that also carries the boot signature counts as a volume,
  // since its test comes first.
  if (std::all_of(first.begin(), first.end(), [](uint8_t b) { return b == 0; }))
    return ImageShape::Empty;
  // What FatVolume calls a claim of a FAT volume: a damaged one is still one,
  // and its damage is said when it is read.
  if (layout::StartsWithJump(first) &&
      layout::IsFatSectorSize(layout::ReadBiosParameterBlock(first).bytesPerSector) &&
      bytes >= layout::kSectorSize)
    return ImageShape::FatVolume;
  if (layout::HasBootSignature(first)) return ImageShape::PartitionedDisk;
  return ImageShape::NotDos;
}

bool IsDisketteSize(uint64_t bytes) {
  return layout::DisketteFormatOfSize(bytes) != nullptr;
}

bool ContainedDisk::Open(std::unique_ptr<SectorDevice> device, const JournalPlace& journal,
                         std::string& error) {
  const uint64_t bytes = device->Sectors() * layout::kSectorSize;
  if (bytes == 0 || device->Read(0, first_) != biosstatus::Ok) {
    error = "the image holds no whole sector";
    return false;
  }
  shape_ = ShapeOfImage(first_, bytes);
  // A standard diskette size, or a FAT volume up to kLargestDiskette, answers as 00h; anything
  // else as 80h.
  drive_ = IsDisketteSize(bytes) || (shape_ == ImageShape::FatVolume && bytes <= kLargestDiskette)
               ? kDiskette
               : kHardDisk;
  SectorDevice& d = *device;
  // Reads past the end answer false; only GuessGeometry uses this reader, before the device is
  // handed on.
  const SectorReader read = [&d](uint64_t lba, std::array<uint8_t, layout::kSectorSize>& sector) {
    return lba < d.Sectors() && d.Read(lba, sector) == biosstatus::Ok;
  };
  ImageGeometry geometry;
  std::string why;
  if (!GuessGeometry(drive_ == kDiskette, bytes, first_, geometry, why, read))
    geometry = FallbackGeometry(device->Sectors());
  // Only a writable device with a journal path is wrapped, and the journal gets the geometry's
  // heads and sectors per track.
  if (!journal.path.empty() && !device->ReadOnly())
    device = std::make_unique<JournallingDevice>(std::move(device), journal, drive_, geometry.heads,
                                                 geometry.sectorsPerTrack);
  journal_ = device->ReadOnly() ? std::string() : journal.path;
  if (!disks_.AttachDevice(drive_, std::move(device), error, geometry)) return false;

  std::vector<DosPartition> places;
  if (shape_ == ImageShape::FatVolume) {
    places.push_back({0, 0});
  } else if (shape_ == ImageShape::PartitionedDisk) {
    ImageBiosDisks& disks = disks_;
    places = DosPartitionOrder([&disks](uint64_t lba, std::span<uint8_t, kSectorSize> sector) {
      return disks.ReadSectors(kHardDisk, lba, 1, sector) == biosstatus::Ok;
    });
    // Open still succeeds, with no volumes.
    if (places.empty()) shape_ = ImageShape::NoDosPartition;
  }
  for (const DosPartition& place : places) {
    // Each FatVolume reads and writes through disks_; volumes_ and drives_ share indexes.
    volumes_.push_back(std::make_shared<FatVolume>(disks_, drive_, place.start, place.sectors));
    drives_.push_back(
        std::make_shared<FatDrive>(volumes_.back(), std::make_shared<FilelessDrive>()));
  }
  return true;
}

int ContainedDisk::OpenRoot(size_t volume, DosDir& root, std::string& why) {
  FatVolume& v = *volumes_.at(volume);
  // A volume that is not ready answers with its error code and its problem, or a default reason
  // when it states none.
  if (int rc = v.Ready(); rc != 0) {
    why = v.Problem().empty() ? "its boot sector is no FAT boot sector" : v.Problem();
    return rc;
  }
  const int rc = DosFs::OpenRootOf(*drives_.at(volume), root);
  if (rc != 0) why = v.Problem();
  return rc;
}

bool ContainedDisk::ReadVolumeBootSector(size_t volume,
                                         std::array<uint8_t, layout::kSectorSize>& sector) {
  return disks_.ReadSectors(drive_, volumes_.at(volume)->Start(), 1, sector) == biosstatus::Ok;
}

uint8_t ContainedDisk::WriteSector(uint64_t lba,
                                   std::span<const uint8_t, layout::kSectorSize> sector) {
  return disks_.WriteSectors(drive_, lba, 1, sector);
}

}  // namespace qmx::pc
