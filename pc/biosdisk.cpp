#include "pc/biosdisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/bytes.h"
#include "pc/hostfile.h"
#include "pc/journal.h"

namespace qmx::pc {
namespace {

struct DisketteFormat {
  uint64_t bytes;
  ImageGeometry geometry;
};

constexpr DisketteFormat kDisketteFormats[] = {
    {163840, {40, 1, 8}},    // 160K
    {184320, {40, 1, 9}},    // 180K
    {327680, {40, 2, 8}},    // 320K
    {368640, {40, 2, 9}},    // 360K
    {737280, {80, 2, 9}},    // 720K
    {1228800, {80, 2, 15}},  // 1.2M
    {1474560, {80, 2, 18}},  // 1.44M
    {2949120, {80, 2, 36}},  // 2.88M
};

// The geometry in a diskette's BIOS parameter block, when it looks like one:
// a jump at the start, 512-byte sectors, one or two heads, a sector count
// that fills whole cylinders. DMF and other formats of odd sizes have it.
bool GeometryFromBpb(std::span<const uint8_t> boot, ImageGeometry& g) {
  if (boot.size() < kSectorSize || (boot[0] != 0xEB && boot[0] != 0xE9)) return false;
  const int bytesPerSector = common::ReadLe16(boot, 11);
  const uint32_t total =
      common::ReadLe16(boot, 19) != 0 ? common::ReadLe16(boot, 19) : common::ReadLe32(boot, 32);
  const int spt = common::ReadLe16(boot, 24);
  const int heads = common::ReadLe16(boot, 26);
  if (bytesPerSector != 512 || spt < 1 || spt > 63 || heads < 1 || heads > 2 || total == 0) return false;
  const uint32_t perCylinder = uint32_t(spt) * uint32_t(heads);
  if (total % perCylinder != 0 || total / perCylinder > 255) return false;
  g = {static_cast<int>(total / perCylinder), heads, spt};
  return true;
}

// Heads and sectors per track from the ends of the partitions, when every
// used entry of a partition table agrees on the end sector: what DOS-era
// tools wrote, partitions ending on a cylinder boundary.
bool GeometryFromMbrEnds(std::span<const uint8_t> mbr, int& heads, int& spt) {
  int maxEndHead = -1;
  int endSector = 0;
  for (int i = 0; i < 4; ++i) {
    const auto entry = mbr.subspan(446 + 16 * i, 16);
    if (entry[4] == 0) continue;  // unused
    const int sector = entry[6] & 0x3F;
    if (sector == 0 || (endSector != 0 && sector != endSector)) return false;
    endSector = sector;
    maxEndHead = std::max(maxEndHead, int(entry[5]));
  }
  if (maxEndHead < 0) return false;
  heads = maxEndHead + 1;
  spt = endSector;
  return true;
}

// A master boot record with a partition table: the signature, and boot flags
// that are 00h or 80h.
bool IsPartitionTable(std::span<const uint8_t> mbr) {
  if (mbr.size() < kSectorSize || mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t flag = mbr[446 + 16 * i];
    if (flag != 0x00 && flag != 0x80) return false;
  }
  return true;
}

// One C/H/S address of a partition table with the LBA it stands for.
struct ChsAddress {
  int cylinder, head, sector;
  uint64_t lba;
};

ChsAddress ReadChs(std::span<const uint8_t> entry, size_t at, uint64_t lba) {
  return {entry[at + 2] | ((entry[at + 1] & 0xC0) << 2), entry[at], entry[at + 1] & 0x3F, lba};
}

// Does the address name its LBA under `heads` and `spt`? An address past
// what C/H/S can hold is written as cylinder 1023: strictly, with the last
// head and sector of that geometry, as partitioning tools write it; loosely,
// with any head and sector, as some write it.
bool Fits(const ChsAddress& a, int heads, int spt, bool strict) {
  const uint64_t named = (uint64_t(a.cylinder) * heads + a.head) * spt + a.sector - 1;
  const bool inRange = a.head < heads && a.sector <= spt;
  if (inRange && named == a.lba) return true;
  if (a.cylinder != 1023 || a.lba < uint64_t(1023) * heads * spt) return false;
  return strict ? a.head == heads - 1 && a.sector == spt : true;
}

// The geometry a boot sector's parameter block gives, when it is plausible.
bool GeometryFromBootSector(std::span<const uint8_t> boot, int& heads, int& spt) {
  if (boot.size() < kSectorSize || (boot[0] != 0xEB && boot[0] != 0xE9) || common::ReadLe16(boot, 11) != 512) {
    return false;
  }
  const int s = common::ReadLe16(boot, 24), h = common::ReadLe16(boot, 26);
  if (s < 1 || s > 63 || h < 1 || h > 256) return false;
  heads = h;
  spt = s;
  return true;
}

// Heads and sectors per track of a hard disk image (see GuessGeometry).
void HardDiskHeadsAndSectors(std::span<const uint8_t> mbr, const SectorReader& read, int& heads, int& spt) {
  heads = 16;
  spt = 63;
  if (!IsPartitionTable(mbr)) return;
  std::vector<ChsAddress> addresses;
  int boot = -1;  // the entry whose boot sector is asked: the active one, else the first used
  for (int i = 0; i < 4; ++i) {
    const auto entry = mbr.subspan(446 + 16 * i, 16);
    const uint32_t start = common::ReadLe32(entry, 8), count = common::ReadLe32(entry, 12);
    if (entry[4] == 0 || count == 0) continue;
    if (boot < 0 || (entry[0] == 0x80 && mbr[446 + 16 * boot] != 0x80)) boot = i;
    for (const ChsAddress& a : {ReadChs(entry, 1, start), ReadChs(entry, 5, uint64_t(start) + count - 1)}) {
      if (a.sector != 0) addresses.push_back(a);
    }
  }
  int bootHeads = 0, bootSpt = 0;
  std::array<uint8_t, kSectorSize> bootSector{};
  const bool bootGeometry = boot >= 0 && read && read(common::ReadLe32(mbr, 446 + 16 * boot + 8), bootSector) &&
                            GeometryFromBootSector(bootSector, bootHeads, bootSpt);
  int endHeads = 0, endSpt = 0;
  const bool endGeometry = GeometryFromMbrEnds(mbr, endHeads, endSpt);

  if (!addresses.empty()) {
    auto fitsAll = [&](int h, int s, bool strict) {
      return std::all_of(addresses.begin(), addresses.end(),
                         [&](const ChsAddress& a) { return Fits(a, h, s, strict); });
    };
    // Of several that fit, the boot sector's, then the usual ones, then the
    // old guess from the ends; a strict fit before a loose one.
    static constexpr std::pair<int, int> kCommon[] = {{255, 63}, {240, 63}, {128, 63}, {64, 63}, {32, 63},
                                                      {16, 63},  {128, 32}, {64, 32},  {32, 32}, {16, 32}};
    std::vector<std::pair<int, int>> preferred;
    if (bootGeometry) preferred.emplace_back(bootHeads, bootSpt);
    preferred.insert(preferred.end(), std::begin(kCommon), std::end(kCommon));
    if (endGeometry) preferred.emplace_back(endHeads, endSpt);
    for (bool strict : {true, false}) {
      for (const auto& [h, s] : preferred) {
        if (fitsAll(h, s, strict)) {
          heads = h;
          spt = s;
          return;
        }
      }
    }
    // A geometry of its own (parted's 4/32, say): the first that fits.
    for (bool strict : {true, false}) {
      for (int s = 63; s >= 1; --s) {
        for (int h = 1; h <= 256; ++h) {
          if (fitsAll(h, s, strict)) {
            heads = h;
            spt = s;
            return;
          }
        }
      }
    }
  }
  // The table names no geometry: the boot sector's, then the old guess.
  if (bootGeometry) {
    heads = bootHeads;
    spt = bootSpt;
  } else if (endGeometry) {
    heads = endHeads;
    spt = endSpt;
  }
}

uint8_t DisketteDriveType(const ImageGeometry& g) {
  if (g.sectorsPerTrack <= 9) return g.cylinders <= 42 ? 1 : 3;
  if (g.sectorsPerTrack <= 15) return 2;
  if (g.sectorsPerTrack <= 21) return 4;
  return 6;
}

// An image file or block device opened for the BIOS.
struct OpenImage {
  int fd = -1;
  bool readOnly = false;
  bool blockDevice = false;
  uint64_t size = 0;
  ImageGeometry geometry;
};

bool IsPermissionError(int e) { return e == EACCES || e == EPERM || e == EROFS; }

bool OpenImageFile(const std::string& path, bool diskette, const DiskImageConfig& config, OpenImage& image,
                   std::string& error) {
  image.readOnly = config.readOnly;
  // Only a regular file or a block device is a disk; anything else (a named
  // pipe someone put in the image's place) is refused before it is read.
  image.fd = config.readOnly ? -1 : OpenHostFile(path, O_RDWR, HostFileKind::RegularOrBlockDevice, error);
  if (image.fd < 0 && (config.readOnly || IsPermissionError(errno))) {
    // A file the user may not write is still a disk to look at: it answers
    // writes with "write protected".
    image.fd = OpenHostFile(path, O_RDONLY, HostFileKind::RegularOrBlockDevice, error);
    image.readOnly = true;
  }
  if (image.fd < 0) return false;
  auto fail = [&](const std::string& message) {
    error = path + ": " + message;
    ::close(image.fd);
    image.fd = -1;
    return false;
  };
  struct stat st {};
  if (::fstat(image.fd, &st) != 0) return fail(std::strerror(errno));
  image.blockDevice = S_ISBLK(st.st_mode);
  const off_t end = ::lseek(image.fd, 0, SEEK_END);
  if (end < 0) return fail(std::strerror(errno));
  image.size = static_cast<uint64_t>(end);
  std::array<uint8_t, kSectorSize> first{};
  const ssize_t got = ::pread(image.fd, first.data(), first.size(), 0);
  if (got < 0) return fail(std::strerror(errno));
  if (config.chs) {
    image.geometry = *config.chs;
    return true;
  }
  std::string why;
  const SectorReader read = [&image](uint64_t lba, std::array<uint8_t, kSectorSize>& sector) {
    return lba < image.size / kSectorSize &&
           ::pread(image.fd, sector.data(), sector.size(), static_cast<off_t>(lba * kSectorSize)) ==
               static_cast<ssize_t>(sector.size());
  };
  if (!GuessGeometry(diskette, image.size, std::span(first).first(static_cast<size_t>(got)), image.geometry, why,
                     read)) {
    return fail(why);
  }
  return true;
}

bool PreadAll(int fd, uint8_t* data, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool PwriteAll(int fd, const uint8_t* data, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

bool GuessGeometry(bool diskette, uint64_t size, std::span<const uint8_t> first, ImageGeometry& geometry,
                   std::string& error, const SectorReader& read) {
  if (size == 0) {
    error = "the image is empty";
    return false;
  }
  if (diskette) {
    for (const DisketteFormat& f : kDisketteFormats) {
      if (f.bytes == size) {
        geometry = f.geometry;
        return true;
      }
    }
    if (GeometryFromBpb(first, geometry)) return true;
    for (const DisketteFormat& f : kDisketteFormats) {
      if (f.bytes >= size) {
        geometry = f.geometry;
        return true;
      }
    }
    error = std::to_string(size) + " bytes fit no diskette format; give the geometry with chs=C/H/S";
    return false;
  }
  int heads = 16;
  int spt = 63;
  HardDiskHeadsAndSectors(first, read, heads, spt);
  const uint64_t perCylinder = uint64_t(heads) * uint64_t(spt) * kSectorSize;
  geometry = {static_cast<int>(std::min<uint64_t>(1024, (size + perCylinder - 1) / perCylinder)), heads, spt};
  return true;
}

uint8_t AddressSectors(const ImageGeometry& g, uint64_t imageSize, int cylinder, int head, int sector, int count,
                       size_t bytes, uint64_t& lba) {
  // What the registers cannot carry (CX holds 10 bits of cylinder and 6 of
  // sector, DH the head, AL the count) is a bad request, not a missing sector.
  if (count < 1 || count > 255 || sector < 1 || sector > 63 || head < 0 || head > 255 || cylinder < 0 ||
      cylinder > 1023 || bytes < size_t(count) * kSectorSize) {
    return biosstatus::BadCommand;
  }
  if (cylinder >= g.cylinders || head >= g.heads || sector > g.sectorsPerTrack) {
    return biosstatus::SectorNotFound;
  }
  lba = (uint64_t(cylinder) * g.heads + head) * g.sectorsPerTrack + (sector - 1);
  // A transfer that runs off the last cylinder or off the end of a short
  // image transfers nothing.
  if (lba + count > g.Sectors() || (lba + count) * kSectorSize > imageSize) {
    return biosstatus::SectorNotFound;
  }
  return biosstatus::Ok;
}

struct ImageBiosDisks::Unit {
  DiskImageConfig config;
  size_t current = 0;  // which image of the stack is in the drive
  OpenImage image;     // fd -1: the drive is empty
  std::unique_ptr<UndoJournal> journal;

  ~Unit() { Close(); }
  void Close() {
    if (image.fd >= 0) ::close(image.fd);
    image.fd = -1;
    journal.reset();
  }
  const std::string& Path() const { return config.images[current]; }
  std::string JournalPath() const {
    return config.journal.empty() ? DefaultJournalPath(Path(), image.blockDevice) : config.journal;
  }
};

ImageBiosDisks::ImageBiosDisks(bool journal) : journal_(journal) {}

std::string ImageBiosDisks::JournalPath(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return journal_ && unit && unit->image.fd >= 0 ? unit->JournalPath() : std::string();
}
ImageBiosDisks::~ImageBiosDisks() = default;

ImageBiosDisks::Unit* ImageBiosDisks::UnitOf(uint8_t drive) const {
  for (const auto& unit : units_) {
    if (unit->config.drive == drive) return unit.get();
  }
  return nullptr;
}

bool ImageBiosDisks::Attach(const DiskImageConfig& disk, std::string& error) {
  if (disk.drive != 0x00 && disk.drive != 0x01 && disk.drive != 0x80) {
    error = "BIOS drive must be 80, 00 or 01";
    return false;
  }
  if (disk.images.empty()) {
    error = "no image given";
    return false;
  }
  if (!disk.journal.empty() && disk.images.size() > 1) {
    error = "one journal cannot serve a stack of diskettes";
    return false;
  }
  auto unit = std::make_unique<Unit>();
  unit->config = disk;
  const bool diskette = disk.drive < 0x80;
  // Each diskette of a stack is tried now; only the one in the drive stays open,
  // so that a stack of thousands of images needs one file descriptor.
  for (size_t i = disk.images.size(); i-- > 0;) {
    OpenImage image;
    if (!OpenImageFile(disk.images[i], diskette, disk, image, error)) return false;
    // Whatever lies where the journal goes is looked at now, so that a
    // wrong one is reported at start-up rather than when a sector is due.
    const std::string journal = disk.journal.empty() ? DefaultJournalPath(disk.images[i], image.blockDevice)
                                                     : disk.journal;
    if (journal_ && !image.readOnly && !JournalPlaceUsable(journal, error)) {
      error += " (remove it, name another with journal=FILE, or give --no-journal)";
      ::close(image.fd);
      return false;
    }
    if (i == 0) {
      unit->image = image;
    } else {
      ::close(image.fd);
    }
  }
  if (Unit* old = UnitOf(disk.drive)) {
    std::erase_if(units_, [old](const auto& u) { return u.get() == old; });
  }
  units_.push_back(std::move(unit));
  return true;
}

std::optional<ImageGeometry> ImageBiosDisks::Geometry(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  if (!unit || unit->image.fd < 0) return std::nullopt;
  return unit->image.geometry;
}

std::string ImageBiosDisks::ImagePath(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit && unit->image.fd >= 0 ? unit->Path() : "";
}

bool ImageBiosDisks::InsertNextDiskette(uint8_t drive) {
  Unit* unit = UnitOf(drive);
  if (!unit || drive >= 0x80 || unit->current + 1 >= unit->config.images.size()) return false;
  unit->Close();
  ++unit->current;
  std::string error;
  // It opened at start-up; if it no longer does, the drive stays empty and
  // answers as a drive without a diskette.
  if (!OpenImageFile(unit->Path(), true, unit->config, unit->image, error)) unit->image.fd = -1;
  return true;
}

uint8_t ImageBiosDisks::Locate(uint8_t drive, int cylinder, int head, int sector, int count, size_t bytes,
                               Unit*& unit, uint64_t& lba) const {
  unit = UnitOf(drive);
  if (!unit || unit->image.fd < 0) return biosstatus::Timeout;
  return AddressSectors(unit->image.geometry, unit->image.size, cylinder, head, sector, count, bytes, lba);
}

uint8_t ImageBiosDisks::Reset(uint8_t drive) {
  const Unit* unit = UnitOf(drive);
  return unit && unit->image.fd >= 0 ? biosstatus::Ok : biosstatus::Timeout;
}

uint8_t ImageBiosDisks::Read(uint8_t drive, int cylinder, int head, int sector, int count,
                             std::span<uint8_t> buffer) {
  Unit* unit = nullptr;
  uint64_t lba = 0;
  if (uint8_t rc = Locate(drive, cylinder, head, sector, count, buffer.size(), unit, lba); rc != 0) return rc;
  const size_t length = size_t(count) * kSectorSize;
  return PreadAll(unit->image.fd, buffer.data(), length, lba * kSectorSize) ? biosstatus::Ok
                                                                           : biosstatus::DataError;
}

uint8_t ImageBiosDisks::ReadThroughVector(uint8_t drive, int cylinder, int head, int sector, int count,
                                          std::span<uint8_t> buffer) {
  const uint8_t rc = Read(drive, cylinder, head, sector, count, buffer);
  if (rc == biosstatus::Ok && vectorMbr_ && drive == 0x80 && cylinder == 0 && head == 0 && sector == 1) {
    std::copy(vectorMbr_->begin(), vectorMbr_->end(), buffer.begin());
  }
  return rc;
}

uint8_t ImageBiosDisks::Write(uint8_t drive, int cylinder, int head, int sector, int count,
                              std::span<const uint8_t> data) {
  Unit* unit = nullptr;
  uint64_t lba = 0;
  const uint8_t rc = Locate(drive, cylinder, head, sector, count, data.size(), unit, lba);
  if (rc == biosstatus::Timeout || rc == biosstatus::BadCommand) return rc;
  // A write-protected diskette refuses a write before any sector is looked for.
  if (unit->image.readOnly) return biosstatus::WriteProtected;
  if (rc != biosstatus::Ok) return rc;
  const int fd = unit->image.fd;
  const size_t length = size_t(count) * kSectorSize;
  data = data.first(length);

  // The old contents go to the journal, and the journal to the medium,
  // before the first byte of the image changes.
  if (journal_) {
    std::vector<uint8_t> old(length);
    if (!PreadAll(fd, old.data(), length, lba * kSectorSize)) return biosstatus::DataError;
    const ImageGeometry& g = unit->image.geometry;
    std::vector<JournalEntry> entries(count);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (int i = 0; i < count; ++i) {
      JournalEntry& e = entries[i];
      const uint64_t at = lba + i;
      e.drive = drive;
      e.cylinder = static_cast<uint16_t>(at / (uint64_t(g.heads) * g.sectorsPerTrack));
      e.head = static_cast<uint16_t>(at / g.sectorsPerTrack % g.heads);
      e.sector = static_cast<uint16_t>(at % g.sectorsPerTrack + 1);
      e.lba = at;
      e.time = now;
      e.newCrc = Crc32(data.subspan(size_t(i) * kSectorSize, kSectorSize));
      std::copy_n(old.begin() + i * kSectorSize, kSectorSize, e.old.begin());
    }
    if (!unit->journal) unit->journal = std::make_unique<UndoJournal>(unit->JournalPath());
    std::string error;
    if (!unit->journal->Append(entries, error)) return biosstatus::WriteFault;
  }
  if (!PwriteAll(fd, data.data(), length, lba * kSectorSize) || ::fsync(fd) != 0) return biosstatus::WriteFault;
  return biosstatus::Ok;
}

uint8_t ImageBiosDisks::Verify(uint8_t drive, int cylinder, int head, int sector, int count) {
  Unit* unit = nullptr;
  uint64_t lba = 0;
  // Verify transfers nothing; the buffer size does not limit it.
  return Locate(drive, cylinder, head, sector, count, size_t(count < 0 ? 0 : count) * kSectorSize, unit, lba);
}

uint8_t ImageBiosDisks::GetParameters(uint8_t drive, DriveParameters& parameters) {
  parameters = DriveParameters();
  int disks = 0;
  for (const auto& unit : units_) {
    if (drive >= 0x80 && unit->config.drive >= 0x80) {
      ++disks;
    } else if (drive < 0x80 && unit->config.drive < 0x80) {
      // Diskette drives are counted as the equipment word does: B: implies A:.
      disks = std::max(disks, unit->config.drive + 1);
    }
  }
  parameters.driveCount = static_cast<uint8_t>(disks);
  const Unit* unit = UnitOf(drive);
  if (!unit || unit->image.fd < 0) return biosstatus::Timeout;
  const ImageGeometry& g = unit->image.geometry;
  parameters.maxHead = static_cast<uint8_t>(g.heads - 1);
  parameters.maxCylinder = static_cast<uint16_t>(g.cylinders - 1);
  parameters.sectorsPerTrack = static_cast<uint8_t>(g.sectorsPerTrack);
  if (drive < 0x80) parameters.driveType = DisketteDriveType(g);
  return biosstatus::Ok;
}

}  // namespace qmx::pc
