// Fixtures for the tests of sector transfers and boot record checks: a BIOS
// disk layer that records and fails calls, byte-built disk images and a
// memory image in which the BIOS disk handler can be found.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "layout/bytes.h"
#include "layout/sector.h"
#include "pc/biosdisk.h"
#include "pc/memory.h"
#include "support/fakes.h"
#include "support/memory_fixtures.h"
#include "support/programs.h"

namespace qmx::test {

// One call that reached the BIOS disk layer.
struct DiskCall {
  // '0' reset, 'R' read, 'W' write; past the last whole cylinder, 'L' read
  // and 'S' write by LBA.
  char op;
  bool vector;  // made through the interrupt vector
  uint8_t drive;
  int cylinder, head, sector;
  uint64_t lba = 0;  // of an 'L' read or an 'S' write
  friend bool operator==(const DiskCall&, const DiskCall&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const DiskCall& c) {
  os << c.op << (c.vector ? "v" : "") << " drive " << int(c.drive) << " C" << c.cylinder << " H"
     << c.head << " S" << c.sector;
  if (c.op == 'L' || c.op == 'S') os << " LBA " << c.lba;
  return os;
}

// Passes every call to `inner` and records it. The first `failTransfers`
// reads and writes fail with `failStatus`, and so does every transfer of a
// sector listed in `badSectors` (drive, cylinder, head, sector).
class RecordingDisks : public pc::BiosDisks {
 public:
  explicit RecordingDisks(std::unique_ptr<pc::BiosDisks> inner) : inner_(std::move(inner)) {}

  uint8_t Reset(uint8_t drive) override {
    Record({'0', false, drive, 0, 0, 0}, 0);
    return inner_->Reset(drive);
  }
  uint8_t Read(uint8_t drive, int c, int h, int s, int count, std::span<uint8_t> buffer) override {
    Record({'R', false, drive, c, h, s}, count);
    if (Fails(drive, c, h, s)) return failStatus;
    return inner_->Read(drive, c, h, s, count, buffer);
  }
  uint8_t Write(uint8_t drive, int c, int h, int s, int count,
                std::span<const uint8_t> data) override {
    Record({'W', false, drive, c, h, s}, count);
    if (Fails(drive, c, h, s)) return failStatus;
    return inner_->Write(drive, c, h, s, count, data);
  }
  uint8_t ReadThroughVector(uint8_t drive, int c, int h, int s, int count,
                            std::span<uint8_t> buffer) override {
    Record({'R', true, drive, c, h, s}, count);
    if (Fails(drive, c, h, s)) return failStatus;
    return inner_->ReadThroughVector(drive, c, h, s, count, buffer);
  }
  uint8_t WriteThroughVector(uint8_t drive, int c, int h, int s, int count,
                             std::span<const uint8_t> data) override {
    Record({'W', true, drive, c, h, s}, count);
    if (Fails(drive, c, h, s)) return failStatus;
    return inner_->WriteThroughVector(drive, c, h, s, count, data);
  }
  uint8_t Verify(uint8_t drive, int c, int h, int s, int count) override {
    return inner_->Verify(drive, c, h, s, count);
  }
  uint8_t GetParameters(uint8_t drive, pc::DriveParameters& parameters) override {
    return inner_->GetParameters(drive, parameters);
  }
  // Reads by LBA that cylinder, head and sector reach go through the
  // recorded reads above, as the default does; those past the last whole
  // cylinder only the extensions reach: recorded as 'L'.
  uint8_t ReadSectors(uint8_t drive, uint64_t lba, int count, std::span<uint8_t> buffer) override {
    if (lba < WholeCylinderSectors(drive)) return BiosDisks::ReadSectors(drive, lba, count, buffer);
    Record({'L', false, drive, 0, 0, 0, lba}, count);
    if (Fails(drive, -1, -1, -1)) return failStatus;
    return inner_->ReadSectors(drive, lba, count, buffer);
  }
  // Writes by LBA the same way: past the last whole cylinder, 'S'.
  uint8_t WriteSectors(uint8_t drive, uint64_t lba, int count,
                       std::span<const uint8_t> data) override {
    if (lba < WholeCylinderSectors(drive)) return BiosDisks::WriteSectors(drive, lba, count, data);
    Record({'S', false, drive, 0, 0, 0, lba}, count);
    if (Fails(drive, -1, -1, -1)) return failStatus;
    return inner_->WriteSectors(drive, lba, count, data);
  }
  uint64_t DiskSectors(uint8_t drive) override { return inner_->DiskSectors(drive); }
  bool InsertNextDiskette(uint8_t drive) override { return inner_->InsertNextDiskette(drive); }
  size_t StackedDiskettes(uint8_t drive) const override { return inner_->StackedDiskettes(drive); }
  uint64_t MediaChanges(uint8_t drive) const override { return inner_->MediaChanges(drive); }
  uint64_t Writes(uint8_t drive) const override { return inner_->Writes(drive); }
  std::string JournalPath(uint8_t drive) const override { return inner_->JournalPath(drive); }

  // The transfers (reads and writes) recorded, without the resets.
  std::vector<DiskCall> Transfers() const {
    std::vector<DiskCall> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [](const DiskCall& c) { return c.op != '0'; });
    return out;
  }

  std::vector<DiskCall> calls;
  std::vector<int> counts;  // the sector count of each call in `calls`
  // Called at every call before it is served: a test acts at a chosen
  // moment (a key pressed, Ctrl-Break) or fails it.
  std::function<void(const DiskCall&)> onCall;
  int failTransfers = 0;
  uint8_t failStatus = pc::biosstatus::Timeout;
  std::set<std::tuple<int, int, int, int>> badSectors;

 private:
  // The sectors cylinder, head and sector reach.
  uint64_t WholeCylinderSectors(uint8_t drive) {
    pc::DriveParameters p;
    if (inner_->GetParameters(drive, p) != pc::biosstatus::Ok) return 0;
    return uint64_t(p.maxCylinder + 1) * uint64_t(p.maxHead + 1) * p.sectorsPerTrack;
  }
  void Record(const DiskCall& call, int count) {
    calls.push_back(call);
    counts.push_back(count);
    if (onCall) onCall(call);
  }
  bool Fails(uint8_t drive, int c, int h, int s) {
    if (failTransfers > 0) {
      --failTransfers;
      return true;
    }
    return badSectors.count({drive, c, h, s}) != 0;
  }
  std::unique_ptr<pc::BiosDisks> inner_;
};

using Sector = std::array<uint8_t, layout::kSectorSize>;

inline std::string AsText(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline void Plant(std::span<uint8_t> into, size_t at, std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), into.begin() + static_cast<std::ptrdiff_t>(at));
}
inline void Plant(std::span<uint8_t> into, size_t at, std::string_view bytes) {
  std::memcpy(into.data() + at, bytes.data(), bytes.size());
}

// The first 16 bytes of the EICAR test string: the built-in signature database
// knows them as "EICAR-Test" in any buffer.
inline const std::string_view kEicar16 = kEicarRecord;

// A DOS boot sector that passes the scanner's boot sector test.
inline Sector DosBootSector(uint16_t hiddenSectors = 63) {
  Sector s{};
  Plant(s, 0, std::string_view("\xEB\x3C\x90MSDOS5.0", 11));
  layout::BiosParameterBlock b;
  b.bytesPerSector = layout::kSectorSize;
  b.sectorsPerCluster = 4;
  b.reservedSectors = 1;
  b.fatCount = 2;
  b.rootEntries = 512;
  b.totalSectors = 1953;
  b.mediaDescriptor = 0xF8;
  b.sectorsPerFat = 2;
  b.sectorsPerTrack = 63;
  b.heads = 16;
  b.hiddenSectors = hiddenSectors;
  layout::StoreBiosParameterBlock(b, std::span<uint8_t, 25>(s.data() + 11, 25));
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The hard disk of the boot record tests: 2 cylinders, 16 heads, 63 sectors
// per track. Its MBR is the clean code with one active FAT16 partition from
// cylinder 0, head 1, sector 1 (LBA 63) to the end of cylinder 1, whose first
// sector is a valid DOS boot sector.
inline constexpr size_t kHardDiskSectors = 2 * 16 * 63;
inline constexpr size_t kDosBootLba = 63;

inline layout::PartitionEntry ActiveFatPartition() {
  layout::PartitionEntry e;
  e.status = 0x80;
  e.startHead = 1;
  e.startCylSec = layout::PackCylinderSector(0, 1);
  e.type = 0x06;
  e.endHead = 15;
  e.endCylSec = layout::PackCylinderSector(1, 63);
  e.rba = 63;
  e.total = kHardDiskSectors - 63;
  return e;
}

inline Sector CleanMbrWith(const layout::PartitionEntry& entry) {
  Sector mbr{};
  layout::WritePartitionEntry(mbr, 0, entry);
  common::BuildCleanMbr(mbr, mbr);
  return mbr;
}

inline std::string HardDiskImage(const Sector& mbr, const Sector& dosBoot) {
  std::string image(kHardDiskSectors * layout::kSectorSize, '\0');
  std::memcpy(image.data(), mbr.data(), layout::kSectorSize);
  std::memcpy(image.data() + kDosBootLba * layout::kSectorSize, dosBoot.data(),
              layout::kSectorSize);
  return image;
}

// A 1.44 MB diskette whose first sector is `boot`.
inline std::string DisketteImage(const Sector& boot, size_t bytes = 1474560) {
  std::string image(bytes, '\0');
  std::memcpy(image.data(), boot.data(), layout::kSectorSize);
  return image;
}

// The parameter block of a diskette format: 512-byte sectors, one reserved
// sector, two FATs, no hidden sectors.
inline std::array<uint8_t, 25> DisketteBpb(uint8_t sectorsPerCluster, uint16_t rootEntries,
                                           uint16_t totalSectors, uint8_t media,
                                           uint16_t sectorsPerFat, uint16_t sectorsPerTrack) {
  std::array<uint8_t, 25> b{};
  layout::WriteLe16(b, 0, 512);
  b[2] = sectorsPerCluster;
  layout::WriteLe16(b, 3, 1);
  b[5] = 2;
  layout::WriteLe16(b, 6, rootEntries);
  layout::WriteLe16(b, 8, totalSectors);
  b[10] = media;
  layout::WriteLe16(b, 11, sectorsPerFat);
  layout::WriteLe16(b, 13, sectorsPerTrack);
  layout::WriteLe16(b, 15, 2);
  return b;
}

// The parameter block of a 1.44 MB diskette as DOS formats it.
inline std::array<uint8_t, 25> Bpb144() {
  return DisketteBpb(1, 224, 2880, 0xF0, 9, 18);
}

// A formatted 1.44 MB diskette's boot sector: the non-system boot code with
// the diskette's parameter block.
inline Sector FormattedDisketteBoot() {
  Sector s{};
  common::BuildFloppyBootSector(Bpb144(), s);
  return s;
}

// A fake machine whose BIOS disks are image files written from bytes (drive
// number and image), seen through a RecordingDisks. With `locatable` its
// memory image lets the BIOS disk handler be found, so transfers go past the
// interrupt vector; without it the machine has no memory image.
struct DiskRig {
  explicit DiskRig(const std::vector<std::pair<uint8_t, std::string>>& drives,
                   bool locatable = true, bool readOnly = false) {
    auto images = std::make_unique<pc::ImageBiosDisks>(false);
    imageDisks = images.get();
    int n = 0;
    for (const auto& [drive, bytes] : drives) {
      pc::DiskImageConfig config;
      config.drive = drive;
      config.images = {dir.Write("disk" + std::to_string(n++) + ".img", bytes).string()};
      config.readOnly = readOnly;
      std::string error;
      if (!images->Attach(config, error)) ADD_FAILURE() << error;
    }
    auto recording = std::make_unique<RecordingDisks>(std::move(images));
    disks = recording.get();
    fm = std::make_unique<FakeMachine>(dir.MakeDir("c"), std::move(recording));
    if (locatable) pc().memory().Load(MemoryWithDiskHandler());
  }
  pc::Machine& pc() { return **fm; }
  // Sector `lba` of the image in `drive`, as the file holds it.
  Sector ImageSector(uint8_t drive, size_t lba) const {
    const std::string bytes = ReadHostFile(imageDisks->ImagePath(drive));
    Sector s{};
    if (bytes.size() >= (lba + 1) * layout::kSectorSize)
      std::memcpy(s.data(), bytes.data() + lba * layout::kSectorSize, layout::kSectorSize);
    return s;
  }

  TempDir dir;
  pc::ImageBiosDisks* imageDisks = nullptr;
  RecordingDisks* disks = nullptr;
  std::unique_ptr<FakeMachine> fm;
};

}  // namespace qmx::test
