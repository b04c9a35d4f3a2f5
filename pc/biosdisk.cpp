#include "pc/biosdisk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "layout/diskette.h"
#include "layout/imageformat.h"
#include "pc/archiveddiskette.h"
#include "pc/diskfaults.h"
#include "pc/journal.h"
#include "pc/vdisk.h"

namespace qmx::pc {
namespace {

bool ValidDrive(uint8_t drive) {
  return drive == 0x00 || drive == 0x01 || drive == 0x80;
}

// An image file of a drive, opened, with its geometry.
struct OpenedImage {
  std::unique_ptr<SectorDevice> device;
  uint64_t bytes = 0;  // the image's size; its last sector may be short
  bool blockDevice = false;
  ImageIdentity identity;             // a raw image's, named in its journal
  std::string_view format;            // a container image's, "" for a raw one
  ArchivedDisketteFormat archived{};  // an archivist's diskette, read only
  ImageGeometry geometry;
};

// The container format the image's first and last bytes name, "" for a raw
// image; false (error set) when the host could not read its end.
bool ContainerFormat(const std::string& path, const ImageFileDevice& file,
                     std::span<const uint8_t> head, std::string_view& format, std::string& error) {
  std::array<uint8_t, layout::kContainerTailBytes> tail{};
  size_t got = 0;
  if (!file.ReadEnd(tail, got)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  format = layout::ContainerImageFormat(head, std::span(tail).first(got));
  return true;
}

// A container image is read through its format's library, for reading only.
// One read as raw sectors would give its header as the boot record, and
// every check of it would be a check of nothing: a format not read here is
// refused, with the way to a raw image.
bool OpenContainer(const std::string& path, std::string_view format, OpenedImage& image,
                   std::string& error) {
  if (!IsReadableContainer(format)) {
    error = path + ": a " + std::string(format) +
            " image; convert it to a raw image (qemu-img convert -O raw) to scan it";
    return false;
  }
  std::unique_ptr<ContainerDevice> device = OpenContainerImage(format, path, error);
  if (!device) {
    error = path + ": " + error;
    return false;
  }
  if (auto recorded = device->RecordedGeometry()) image.geometry = *recorded;
  image.bytes = device->Sectors() * kSectorSize;
  image.format = device->Format();
  image.device = std::move(device);
  return true;
}

// The largest archived diskette file read whole (a 2.88M diskette with its
// records is well below it).
constexpr uint64_t kMaxArchivedDiskette = 16u << 20;

// An archivist's diskette image (ImageDisk, Teledisk) read as the diskette
// it holds, read-only, or refused with the way to a raw image.
bool OpenArchivedDiskette(const std::string& path, ArchivedDisketteFormat format,
                          const DiskImageConfig& config, const ImageFileDevice& file,
                          OpenedImage& image, std::string& error) {
  const std::string name(ArchivedDisketteFormatName(format));
  if (config.drive >= 0x80) {
    error = path + ": a" + (format == ArchivedDisketteFormat::ImageDisk ? "n " : " ") + name +
            " image holds a diskette, not a hard disk";
    return false;
  }
  if (file.Bytes() > kMaxArchivedDiskette) {
    error = path + ": too large for a " + name + " diskette";
    return false;
  }
  std::vector<uint8_t> bytes(file.Bytes());
  size_t got = 0;
  if (!file.ReadStart(bytes, got) || got != bytes.size()) {
    error = path + ": " + (got != bytes.size() ? "short read" : std::strerror(errno));
    return false;
  }
  std::string why;
  auto disk = ArchivedDisketteDevice::Parse(bytes, why);
  if (!disk) {
    error = path + ": a damaged " + name + " image: " + why;
    return false;
  }
  image.geometry = config.chs
                       ? *config.chs
                       : ImageGeometry{disk->Cylinders(), disk->Heads(), disk->SectorsPerTrack()};
  image.bytes = disk->Sectors() * kSectorSize;
  image.archived = format;
  image.device = std::move(disk);
  return true;
}

bool OpenImage(const std::string& path, bool diskette, const DiskImageConfig& config,
               OpenedImage& image, std::string& error) {
  auto file = ImageFileDevice::Open(path, config.readOnly, error);
  if (!file) return false;
  std::array<uint8_t, kSectorSize> first{};
  static_assert(layout::kContainerHeadBytes <= kSectorSize);
  size_t got = 0;
  if (!file->ReadStart(first, got)) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (const ArchivedDisketteFormat archived = ArchivedDisketteFormatOf(std::span(first).first(got));
      archived != ArchivedDisketteFormat::None)
    return OpenArchivedDiskette(path, archived, config, *file, image, error);
  std::string_view format;
  if (!ContainerFormat(path, *file, std::span(first).first(got), format, error)) return false;
  if (!format.empty()) {
    file.reset();
    if (!OpenContainer(path, format, image, error)) return false;
    got = image.device->Sectors() > 0 && image.device->Read(0, first) == biosstatus::Ok
              ? first.size()
              : 0;
  } else {
    if (!ImageIdentityOf(file->HostDescriptor(), image.identity)) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    image.bytes = file->Bytes();
    image.blockDevice = file->BlockDevice();
    image.device = std::move(file);
  }
  if (config.chs) image.geometry = *config.chs;
  if (image.geometry.Sectors() > 0) return true;
  SectorDevice& device = *image.device;
  const SectorReader read = [&device](uint64_t lba, std::array<uint8_t, kSectorSize>& sector) {
    return lba < device.Sectors() && device.Read(lba, sector) == biosstatus::Ok;
  };
  std::string why;
  if (!GuessGeometry(diskette, image.bytes, std::span(first).first(got), image.geometry, why,
                     read)) {
    error = path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

uint8_t AddressSectors(const ImageGeometry& g, uint64_t imageSize, int cylinder, int head,
                       int sector, int count, size_t bytes, uint64_t& lba) {
  // What the registers cannot carry (CX holds 10 bits of cylinder and 6 of
  // sector, DH the head, AL the count) is a bad request, not a missing sector.
  if (count < 1 || count > 255 || sector < 1 || sector > layout::kMaxSectorsPerTrack || head < 0 ||
      head >= layout::kMaxHeads || cylinder < 0 || cylinder >= layout::kMaxCylinders ||
      bytes < size_t(count) * kSectorSize) {
    return biosstatus::BadCommand;
  }
  if (cylinder >= g.cylinders || head >= g.heads || sector > g.sectorsPerTrack) {
    return biosstatus::SectorNotFound;
  }
  lba = layout::LbaOf({cylinder, head, sector}, g.heads, g.sectorsPerTrack);
  // A transfer that runs off the last cylinder or off the end of a short
  // image transfers nothing.
  if (lba + count > g.Sectors() || (lba + count) * kSectorSize > imageSize) {
    return biosstatus::SectorNotFound;
  }
  return biosstatus::Ok;
}

uint8_t BiosDisks::ReadSectors(uint8_t drive, uint64_t lba, int count, std::span<uint8_t> buffer) {
  DriveParameters p;
  if (count < 0 || buffer.size() < size_t(count) * kSectorSize) return biosstatus::BadCommand;
  if (uint8_t rc = GetParameters(drive, p); rc != biosstatus::Ok) return rc;
  if (p.sectorsPerTrack == 0) return biosstatus::SectorNotFound;
  for (int i = 0; i < count; ++i) {
    const layout::Chs at = layout::ChsOf(lba + uint64_t(i), p.maxHead + 1, p.sectorsPerTrack);
    if (uint8_t rc = Read(drive, at.cylinder, at.head, at.sector, 1,
                          buffer.subspan(size_t(i) * kSectorSize));
        rc != biosstatus::Ok)
      return rc;
  }
  return biosstatus::Ok;
}

uint8_t BiosDisks::WriteSectors(uint8_t drive, uint64_t lba, int count,
                                std::span<const uint8_t> data) {
  DriveParameters p;
  if (count < 0 || data.size() < size_t(count) * kSectorSize) return biosstatus::BadCommand;
  if (uint8_t rc = GetParameters(drive, p); rc != biosstatus::Ok) return rc;
  if (p.sectorsPerTrack == 0) return biosstatus::SectorNotFound;
  for (int i = 0; i < count; ++i) {
    const layout::Chs at = layout::ChsOf(lba + uint64_t(i), p.maxHead + 1, p.sectorsPerTrack);
    if (uint8_t rc =
            Write(drive, at.cylinder, at.head, at.sector, 1, data.subspan(size_t(i) * kSectorSize));
        rc != biosstatus::Ok)
      return rc;
  }
  return biosstatus::Ok;
}

uint64_t BiosDisks::DiskSectors(uint8_t drive) {
  DriveParameters p;
  if (GetParameters(drive, p) != biosstatus::Ok) return 0;
  return uint64_t(p.maxCylinder + 1) * uint64_t(p.maxHead + 1) * p.sectorsPerTrack;
}

struct ImageBiosDisks::Unit {
  DiskImageConfig config;
  size_t current = 0;                    // which image of the stack is in the drive
  uint64_t changes = 0;                  // diskettes put in after the first
  uint64_t writes = 0;                   // sector writes tried, of every diskette
  std::unique_ptr<SectorDevice> device;  // null: the drive is empty
  uint64_t bytes = 0;                    // the image's size; its last sector may be short
  bool blockDevice = false;
  ImageIdentity identity;
  std::string_view format;            // of a container image, "" for a raw one
  ArchivedDisketteFormat archived{};  // an archivist's diskette, read only
  ImageGeometry geometry;
  // Injected faults, shared by the diskettes of a stack: a fault that fails
  // a number of times counts its failures across them.
  std::shared_ptr<std::vector<SectorFault>> faults;

  std::string Path() const {
    return config.images.empty() ? std::string() : config.images[current];
  }
  std::string JournalPath() const {
    return config.journal.empty() ? DefaultJournalPath(Path(), blockDevice) : config.journal;
  }
  // Puts an opened image in, inside its journal and its faults.
  void Insert(OpenedImage image, bool journal) {
    bytes = image.bytes;
    blockDevice = image.blockDevice;
    identity = image.identity;
    format = image.format;
    archived = image.archived;
    geometry = image.geometry;
    const bool readOnly = image.device->ReadOnly();
    device = std::move(image.device);
    if (journal && !readOnly) {
      device = std::make_unique<JournallingDevice>(
          std::move(device), JournalPlace{JournalPath(), identity}, config.drive, geometry.heads,
          geometry.sectorsPerTrack);
    }
    WrapInFaults();
  }
  void WrapInFaults() {
    if (faults && !faults->empty())
      device = std::make_unique<FaultySectorDevice>(std::move(device), faults);
  }
};

ImageBiosDisks::ImageBiosDisks(bool journal) : journal_(journal) {}

ImageBiosDisks::~ImageBiosDisks() = default;

std::string ImageBiosDisks::JournalPath(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return journal_ && unit && unit->device && !unit->config.images.empty() ? unit->JournalPath()
                                                                          : std::string();
}

ImageBiosDisks::Unit* ImageBiosDisks::UnitOf(uint8_t drive) const {
  for (const auto& unit : units_) {
    if (unit->config.drive == drive) return unit.get();
  }
  return nullptr;
}

void ImageBiosDisks::Replace(std::unique_ptr<Unit> unit) {
  if (Unit* old = UnitOf(unit->config.drive)) {
    std::erase_if(units_, [old](const auto& u) { return u.get() == old; });
  }
  units_.push_back(std::move(unit));
}

bool ImageBiosDisks::Attach(const DiskImageConfig& disk, std::string& error) {
  if (!ValidDrive(disk.drive)) {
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
  unit->faults = std::make_shared<std::vector<SectorFault>>(disk.faults);
  const bool diskette = disk.drive < 0x80;
  // Each diskette of a stack is tried now; only the one in the drive stays open,
  // so that a stack of thousands of images needs one file descriptor.
  for (size_t i = disk.images.size(); i-- > 0;) {
    OpenedImage image;
    if (!OpenImage(disk.images[i], diskette, disk, image, error)) return false;
    // Whatever lies where the journal goes is looked at now, so that a
    // wrong one is reported at start-up rather than when a sector is due.
    const std::string journal =
        disk.journal.empty() ? DefaultJournalPath(disk.images[i], image.blockDevice) : disk.journal;
    if (journal_ && !image.device->ReadOnly() &&
        !JournalPlaceUsable({journal, image.identity}, error)) {
      error += " (move it away, name another with journal=FILE, or give --no-journal)";
      return false;
    }
    if (i == 0) unit->Insert(std::move(image), journal_);
  }
  Replace(std::move(unit));
  return true;
}

bool ImageBiosDisks::AttachDevice(uint8_t drive, std::unique_ptr<SectorDevice> device,
                                  std::string& error, std::optional<ImageGeometry> chs) {
  if (!ValidDrive(drive)) {
    error = "BIOS drive must be 80, 00 or 01";
    return false;
  }
  auto unit = std::make_unique<Unit>();
  unit->config.drive = drive;
  unit->bytes = device->Sectors() * kSectorSize;
  if (chs) {
    unit->geometry = *chs;
  } else {
    std::array<uint8_t, kSectorSize> first{};
    const bool haveFirst = device->Sectors() > 0 && device->Read(0, first) == biosstatus::Ok;
    SectorDevice& d = *device;
    const SectorReader read = [&d](uint64_t lba, std::array<uint8_t, kSectorSize>& sector) {
      return lba < d.Sectors() && d.Read(lba, sector) == biosstatus::Ok;
    };
    if (!GuessGeometry(drive < 0x80, unit->bytes,
                       std::span(first).first(haveFirst ? kSectorSize : 0), unit->geometry, error,
                       read)) {
      return false;
    }
  }
  unit->device = std::move(device);
  Replace(std::move(unit));
  return true;
}

std::string_view ImageBiosDisks::ContainerFormat(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit && unit->device ? unit->format : std::string_view();
}

ArchivedDisketteFormat ImageBiosDisks::ArchivedDiskette(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit && unit->device ? unit->archived : ArchivedDisketteFormat::None;
}

SectorDevice* ImageBiosDisks::Device(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit ? unit->device.get() : nullptr;
}

std::optional<ImageGeometry> ImageBiosDisks::Geometry(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  if (!unit || !unit->device) return std::nullopt;
  return unit->geometry;
}

std::string ImageBiosDisks::ImagePath(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit && unit->device ? unit->Path() : "";
}

bool ImageBiosDisks::InsertNextDiskette(uint8_t drive) {
  Unit* unit = UnitOf(drive);
  if (!unit || drive >= 0x80 || unit->current + 1 >= unit->config.images.size()) return false;
  unit->device.reset();
  ++unit->current;
  ++unit->changes;
  std::string error;
  // It opened at start-up; if it no longer does, the drive stays empty and
  // answers as a drive without a diskette.
  OpenedImage image;
  if (OpenImage(unit->Path(), true, unit->config, image, error))
    unit->Insert(std::move(image), journal_);
  return true;
}

size_t ImageBiosDisks::StackedDiskettes(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit && drive < 0x80 ? unit->config.images.size() : 0;
}

uint8_t ImageBiosDisks::Locate(uint8_t drive, int cylinder, int head, int sector, int count,
                               size_t bytes, Unit*& unit, uint64_t& lba) const {
  unit = UnitOf(drive);
  if (!unit || !unit->device) return biosstatus::Timeout;
  return AddressSectors(unit->geometry, unit->bytes, cylinder, head, sector, count, bytes, lba);
}

uint8_t ImageBiosDisks::ReadSectors(uint8_t drive, uint64_t lba, int count,
                                    std::span<uint8_t> buffer) {
  Unit* unit = UnitOf(drive);
  if (!unit || !unit->device) return biosstatus::Timeout;
  if (count < 1 || buffer.size() < size_t(count) * kSectorSize) return biosstatus::BadCommand;
  // A short last sector of the image is not a whole sector: not there.
  if (lba > unit->bytes / kSectorSize || uint64_t(count) > unit->bytes / kSectorSize - lba)
    return biosstatus::SectorNotFound;
  return unit->device->Read(lba, buffer.first(size_t(count) * kSectorSize));
}

uint8_t ImageBiosDisks::WriteSectors(uint8_t drive, uint64_t lba, int count,
                                     std::span<const uint8_t> data) {
  Unit* unit = UnitOf(drive);
  if (!unit || !unit->device) return biosstatus::Timeout;
  if (count < 1 || data.size() < size_t(count) * kSectorSize) return biosstatus::BadCommand;
  if (unit->device->ReadOnly()) return biosstatus::WriteProtected;
  if (lba > unit->bytes / kSectorSize || uint64_t(count) > unit->bytes / kSectorSize - lba)
    return biosstatus::SectorNotFound;
  ++unit->writes;
  return unit->device->Write(lba, data.first(size_t(count) * kSectorSize));
}

uint64_t ImageBiosDisks::DiskSectors(uint8_t drive) {
  const Unit* unit = UnitOf(drive);
  // A short last sector of the image is not a whole sector: not counted.
  return unit && unit->device ? unit->bytes / kSectorSize : 0;
}

uint64_t ImageBiosDisks::MediaChanges(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit ? unit->changes : 0;
}

uint64_t ImageBiosDisks::Writes(uint8_t drive) const {
  const Unit* unit = UnitOf(drive);
  return unit ? unit->writes : 0;
}

uint8_t ImageBiosDisks::Reset(uint8_t drive) {
  const Unit* unit = UnitOf(drive);
  return unit && unit->device ? biosstatus::Ok : biosstatus::Timeout;
}

uint8_t ImageBiosDisks::Read(uint8_t drive, int cylinder, int head, int sector, int count,
                             std::span<uint8_t> buffer) {
  Unit* unit = nullptr;
  uint64_t lba = 0;
  if (uint8_t rc = Locate(drive, cylinder, head, sector, count, buffer.size(), unit, lba); rc != 0)
    return rc;
  return unit->device->Read(lba, buffer.first(size_t(count) * kSectorSize));
}

uint8_t ImageBiosDisks::ReadThroughVector(uint8_t drive, int cylinder, int head, int sector,
                                          int count, std::span<uint8_t> buffer) {
  const uint8_t rc = Read(drive, cylinder, head, sector, count, buffer);
  if (rc == biosstatus::Ok && vectorMbr_ && drive == 0x80 && cylinder == 0 && head == 0 &&
      sector == 1) {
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
  if (unit->device->ReadOnly()) return biosstatus::WriteProtected;
  if (rc != biosstatus::Ok) return rc;
  ++unit->writes;
  return unit->device->Write(lba, data.first(size_t(count) * kSectorSize));
}

uint8_t ImageBiosDisks::Verify(uint8_t drive, int cylinder, int head, int sector, int count) {
  Unit* unit = nullptr;
  uint64_t lba = 0;
  // Verify transfers nothing; the buffer size does not limit it.
  const size_t bytes = size_t(count < 0 ? 0 : count) * kSectorSize;
  if (uint8_t rc = Locate(drive, cylinder, head, sector, count, bytes, unit, lba); rc != 0)
    return rc;
  return unit->device->Verify(lba, uint64_t(count));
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
  if (!unit || !unit->device) return biosstatus::Timeout;
  const ImageGeometry& g = unit->geometry;
  parameters.maxHead = static_cast<uint8_t>(g.heads - 1);
  parameters.maxCylinder = static_cast<uint16_t>(g.cylinders - 1);
  parameters.sectorsPerTrack = static_cast<uint8_t>(g.sectorsPerTrack);
  if (drive < 0x80)
    parameters.driveType = layout::DisketteDriveType(g.cylinders, g.sectorsPerTrack);
  return biosstatus::Ok;
}

}  // namespace qmx::pc
