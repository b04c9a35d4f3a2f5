/*
 * Answers --list: it reads a disk image and prints its geometry, partition table and boot records
 * as text or JSON, without a terminal. RunList checks the options first, then picks the drive and
 * forces every image read-only with no journal. It reads the geometry, walks the partition table
 * and each extended chain, and summarises each boot record. It then runs each requested search
 * through ListSteps, which reads the image directly and appends each find to the shared listing. A
 * boot record that cannot be judged gets a problem text in its summary instead of stopping the
 * list. A search cut short by a failed read still lets the list print, then gives exit code 255.
 */
#include "repair/list.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/bootrec.h"
#include "common/format.h"
#include "layout/sector.h"
#include "pc/biosdisk.h"
#include "pc/machine.h"
#include "repair/listing.h"
#include "repair/search.h"

namespace qmx::repair {
namespace {

using Sector = std::array<uint8_t, layout::kSectorSize>;

// The value of `--name=VALUE` or of `--name VALUE` (the next argument is
// taken); nullopt when args[i] is another option.
std::optional<std::string> OptionValue(const std::vector<std::string>& args, size_t& i,
                                       const std::string& name) {
  // Examples: "--format=json" gives "json" and leaves i alone. "--format json" gives "json" and
  // moves i onto the value. "--formats" is neither form and gives nullopt.
  const std::string& arg = args[i];
  // rfind with a start of 0 can only match at position 0, so this is a prefix test.
  if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
  if (arg != name) return std::nullopt;
  // A name given last with no value gives an empty string. The caller refuses that as neither an
  // allowed format nor a search kind.
  if (i + 1 >= args.size()) return std::string();
  // Advancing i makes the caller's loop step past the value, so the value is never read as an
  // option itself.
  return args[++i];
}

}  // namespace

bool ParseListOptions(const std::vector<std::string>& args, ListOptions& options,
                      std::string& error) {
  // Starts at 1 because args[0] is the program name.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--list") continue;
    // OptionValue may advance i past a separate value before the next test runs.
    if (const auto format = OptionValue(args, i, "--format")) {
      if (*format != "json" && *format != "text") {
        error = "--format: '" + *format + "' is neither text nor json";
        return false;
      }
      // A later --format replaces an earlier one.
      options.json = *format == "json";
    } else if (const auto search = OptionValue(args, i, "--search")) {
      if (*search == "mbr") {
        options.searches.push_back(SearchKind::Mbr);
      } else if (*search == "br") {
        options.searches.push_back(SearchKind::Br);
      } else if (*search == "xpbr") {
        options.searches.push_back(SearchKind::Xpbr);
      } else {
        error = "--search: '" + *search + "' is none of mbr, br and xpbr";
        return false;
      }
    } else {
      error = "unknown option '" + args[i] + "' with --list";
      return false;
    }
  }
  return true;
}

namespace {

// The searches' steps over the image: no screen, no questions, every find kept.
class ListSteps final : public SearchSteps {
 public:
  // Holds references to the disks and to the finds vector, so both must outlive the object;
  // RunList makes a fresh one for each search. The geometry is copied.
  ListSteps(pc::BiosDisks& disks, uint8_t drive, const common::DiskGeometry& geometry,
            SearchKind kind, std::vector<SearchFind>& finds)
      : disks_(disks), drive_(drive), geometry_(geometry), kind_(kind), finds_(finds) {}

  const common::DiskGeometry& Geometry() const override { return geometry_; }
  // The search's end is the image's sector count, not a total derived from the geometry.
  uint64_t TotalSectors() const override { return disks_.DiskSectors(drive_); }
  // About half a megabyte a read instead of a track's 32 KB: a quiet search
  // of a large image is mostly the copy of its bytes.
  int TracksARead() const override { return 16; }
  // `byLba` picks between reading by sector number and reading by cylinder, head and sector.
  // `count` sectors go into `buffer` either way.
  TransferResult Read(const layout::Chs& at, uint64_t lba, bool byLba, int count,
                      std::span<uint8_t> buffer) override {
    const uint8_t status =
        byLba ? disks_.ReadSectors(drive_, lba, count, buffer)
              : disks_.Read(drive_, at.cylinder, at.head, at.sector, count, buffer);
    if (status == pc::biosstatus::Ok) return TransferResult::Done;
    // What the menus' transfers count as a bad sector or track, passed over.
    if (status == 0x0A || status == 0x0B) return TransferResult::BadSector;
    // Kept as text for RunList's message. Only a read that is neither Ok nor counted as a bad
    // sector sets it.
    failedAt_ = byLba ? common::Format("LBA %llu", static_cast<unsigned long long>(lba))
                      : common::Format("C/H/S %d/%d/%d", at.cylinder, at.head, at.sector);
    return TransferResult::Failed;
  }
  // The sector's position is not used; the verdict depends only on the search kind, the bytes, the
  // geometry and the boot sector test.
  Candidate Test(std::span<const uint8_t, layout::kSectorSize> sector, uint64_t /*lba*/) override {
    return JudgeSector(kind_, sector, geometry_, bootSectorPasses_);
  }
  // Every find is kept, in the order the search reports them. The index and the past-cylinders
  // flag play no part in the listing.
  void Found(uint16_t /*index*/, const layout::Chs& at, uint64_t lba,
             bool /*pastCylinders*/) override {
    finds_.push_back({kind_, at.head, at.cylinder, at.sector, lba});
  }
  // Where the read that failed was (C/H/S or LBA), or "".
  const std::string& FailedAt() const { return failedAt_; }

 private:
  pc::BiosDisks& disks_;
  uint8_t drive_;
  common::DiskGeometry geometry_;
  SearchKind kind_;
  std::vector<SearchFind>& finds_;
  std::string failedAt_;
  // Made once: the search judges every sector of the disk.
  const BootSectorTest bootSectorPasses_ = [this](const layout::PartitionEntry& e) {
    // Zeroed, so a short read leaves zeros rather than leftover bytes.
    Sector boot{};
    return disks_.Read(drive_, layout::CylinderOf(e.startCylSec), e.startHead,
                       layout::SectorOf(e.startCylSec), 1, boot) == pc::biosstatus::Ok &&
           common::IsHardDiskBootSector(boot);
  };
};

// The fixed set of type codes the list treats as DOS partitions; any other type returns false.
bool IsDosType(uint8_t type) {
  return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C ||
         type == 0x0E;
}

// The fixed set of type codes followed as extended partitions.
bool IsExtendedType(uint8_t type) {
  return type == 0x05 || type == 0x0F || type == 0x85;
}

// Text of a boot sector field, without the spaces that pad it.
std::string Field(const Sector& sector, size_t offset, size_t size) {
  std::string text(sector.begin() + static_cast<long>(offset),
                   sector.begin() + static_cast<long>(offset + size));
  // Only the tail is trimmed, of spaces and NULs both, so "NO NAME    " becomes "NO NAME" and
  // inner spaces stay.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
    text.pop_back();
  return text;
}

void ReadNames(const Sector& sector, BootRecordSummary& b) {
  b.oemName = Field(sector, layout::kOemNameOffset, layout::kOemNameSize);
  // FAT32 says so with a 16-bit FAT size of 0; its names sit further on.
  const bool fat32 = b.bpb.sectorsPerFat == 0;
  const size_t signature = fat32 ? layout::fat32::BootSignature : layout::fat16::BootSignature;
  // Without the extended boot signature, the label and the file system type stay empty and
  // hasNames tells the formatter so.
  b.hasNames = sector[signature] == layout::kExtendedBootSignature;
  if (!b.hasNames) return;
  b.label =
      Field(sector, fat32 ? layout::fat32::Label : layout::fat16::Label, layout::kVolumeLabelSize);
  b.fileSystemType =
      Field(sector, fat32 ? layout::fat32::FileSystemType : layout::fat16::FileSystemType,
            layout::kFileSystemTypeSize);
}

// Partition 0 stands for a diskette, which RunList passes with type 0, so the type check is
// skipped for it. The checks run in order: type, read, signature, parameter block. The first that
// fails sets `problem` and returns with the parameter block left unread.
BootRecordSummary Summarise(pc::BiosDisks& disks, uint8_t drive, int partition, uint8_t type,
                            uint64_t start, uint64_t sectors) {
  BootRecordSummary b;
  b.partition = partition;
  b.type = type;
  b.start = start;
  b.sectors = sectors;
  if (partition != 0 && !IsDosType(type)) {
    b.problem = common::Format("type %02Xh is not a DOS partition type", type);
    return b;
  }
  Sector sector{};
  if (const uint8_t status = disks.ReadSectors(drive, start, 1, sector); status != 0) {
    b.problem = common::Format("unreadable (BIOS status %02Xh)", status);
    return b;
  }
  if (!layout::HasBootSignature(sector)) {
    b.problem = "no boot signature 55h AAh";
    return b;
  }
  if (!common::IsDosBootSector(sector)) {
    b.problem = "its parameter block is not a DOS one";
    return b;
  }
  b.bpb = layout::ReadBiosParameterBlock(sector);
  ReadNames(sector, b);
  // Recorded beside a passing DOS check, so a record can be a DOS one yet fail the hard disk test.
  b.hardDiskTest = common::IsHardDiskBootSector(sector);
  return b;
}

// The logical drives of the extended partition starting at `base`, numbered
// from 5 as the chain reaches them. The chain is followed at most 255 links,
// so a record that points back to itself ends it.
void ListLogicalDrives(pc::BiosDisks& disks, uint8_t drive, uint64_t base, DiskListing& l) {
  // In each record, entry 0 locates the logical drive relative to the record itself, and entry 1
  // locates the next record relative to `base`. Example: with base 1000, an entry 0 at 63 puts the
  // boot record at 1063, and a link at 5000 puts the next record at 6000.
  uint64_t record = base;
  for (int number = 5; number < 5 + 255; ++number) {
    Sector sector{};
    if (disks.ReadSectors(drive, record, 1, sector) != 0 || !layout::HasBootSignature(sector))
      return;
    const layout::PartitionEntry logical = layout::ReadPartitionEntry(sector, 0);
    // An empty entry 0 adds no summary, but the link in entry 1 is still followed.
    if (logical.type != 0)
      l.bootRecords.push_back(
          Summarise(disks, drive, number, logical.type, record + logical.rba, logical.total));
    const layout::PartitionEntry link = layout::ReadPartitionEntry(sector, 1);
    // A link of 0 would lead back to the first record at `base`, so it ends the chain.
    if (!IsExtendedType(link.type) || link.rba == 0) return;
    record = base + link.rba;
  }
}

void ListPartitions(pc::BiosDisks& disks, uint8_t drive, DiskListing& l) {
  Sector mbr{};
  // Set before the read, so even an unreadable first sector shows as a table whose entries stayed
  // at their defaults.
  l.hasTable = true;
  if (disks.ReadSectors(drive, 0, 1, mbr) != 0) return;
  l.mbrSignature = layout::HasBootSignature(mbr);
  // The entries are kept even without the signature, so the list can show what the sector holds.
  for (int i = 0; i < layout::kPartitionEntryCount; ++i)
    l.table[static_cast<size_t>(i)] = layout::ReadPartitionEntry(mbr, i);
  // Boot records are looked for only behind a table that carries the signature.
  if (!l.mbrSignature) return;
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const layout::PartitionEntry& e = l.table[static_cast<size_t>(i)];
    // Partitions are numbered 1 to 4 by entry. Logical drives are appended right after the
    // extended entry that leads to them.
    if (IsDosType(e.type))
      l.bootRecords.push_back(Summarise(disks, drive, i + 1, e.type, e.rba, e.total));
    if (IsExtendedType(e.type)) ListLogicalDrives(disks, drive, e.rba, l);
  }
}

// The geometry INT 13h function 08h gives, as the menus take it.
[[nodiscard]] bool ReadGeometry(pc::ImageBiosDisks& disks, uint8_t drive,
                                common::DiskGeometry& geometry, ListGeometry& listed) {
  pc::DriveParameters p;
  if (disks.GetParameters(drive, p) != pc::biosstatus::Ok) return false;
  // The geometry goes through the packed cylinder-and-sector word that function 08h returns. The
  // sector count comes from its low six bits, matching what the menus see.
  const uint16_t cx = layout::PackCylinderSector(p.maxCylinder, p.sectorsPerTrack);
  geometry.maxHead = p.maxHead;
  // Cylinders count from 0, so a highest cylinder of 614 means 615 cylinders.
  geometry.cylinders = static_cast<int16_t>(layout::CylinderOf(cx) + 1);
  geometry.sectorsPerTrack = static_cast<int16_t>(cx & 0x3F);
  listed.cylinders = geometry.cylinders;
  listed.heads = geometry.maxHead + 1;
  listed.sectorsPerTrack = geometry.sectorsPerTrack;
  const pc::SectorDevice* device = disks.Device(drive);
  // 0 when the drive has no device behind it.
  listed.totalSectors = device != nullptr ? device->Sectors() : 0;
  return true;
}

// The hard disk, else the diskette in A:, else in B:.
std::optional<uint8_t> ListedDrive(const pc::MachineConfig& config) {
  // The order of preference: the hard disk, then A:, then B:. Only the first of these with an
  // image configured is listed.
  for (const uint8_t drive : {uint8_t{0x80}, uint8_t{0x00}, uint8_t{0x01}})
    if (std::any_of(config.disks.begin(), config.disks.end(),
                    [drive](const pc::DiskImageConfig& d) { return d.drive == drive; }))
      return drive;
  return std::nullopt;
}

int Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "neramond: %s\n", message.c_str());
  // 255 is the exit code of every failure of the list.
  return 255;
}

}  // namespace

bool ListRequested(const std::vector<std::string>& args) {
  // The program name is skipped; an empty argument list is searched from its start and finds
  // nothing.
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--list") != args.end();
}

int RunList(pc::MachineConfig config, const std::vector<std::string>& args, std::FILE* out,
            std::FILE* err) {
  ListOptions options;
  std::string error;
  // The options are checked before any image is opened, so a bad option fails without touching a
  // file.
  if (!ParseListOptions(args, options, error)) return Fail(err, error);
  const std::optional<uint8_t> drive = ListedDrive(config);
  if (!drive)
    return Fail(err,
                "--list needs a disk: name its image with --disk 80=IMAGE (or a diskette with "
                "--floppy A=IMAGE)");
  // A list only looks: every image read-only, no journal beside it.
  for (pc::DiskImageConfig& disk : config.disks)
    disk.readOnly = true;
  config.journal = false;
  const std::unique_ptr<pc::ImageBiosDisks> disks = pc::MakeImageDisks(config, error);
  if (!disks) return Fail(err, error);
  DiskListing listing;
  listing.drive = *drive;
  listing.image = disks->ImagePath(*drive);
  common::DiskGeometry geometry;
  if (!ReadGeometry(*disks, *drive, geometry, listing.geometry))
    return Fail(err, listing.image + ": the BIOS reports no geometry for it");
  // A hard disk is listed through its partition table. A diskette is summarised as one whole
  // volume, partition 0 starting at sector 0.
  if (*drive == 0x80) {
    ListPartitions(*disks, *drive, listing);
  } else {
    listing.bootRecords.push_back(
        Summarise(*disks, *drive, 0, 0, 0, listing.geometry.totalSectors));
  }
  std::string failure;
  for (const SearchKind kind : options.searches) {
    listing.searches.push_back(kind);
    // Every search appends to the same listing.finds, so the finds of all searches sit together in
    // the order the searches ran.
    ListSteps steps(*disks, *drive, geometry, kind, listing.finds);
    uint16_t finds = 0;
    const SearchEnd end =
        kind == SearchKind::Xpbr ? ScanCylinders(steps, finds) : ScanTracks(steps, finds);
    // Only the first failed search is reported; later searches still run, and their finds are
    // listed.
    if (end == SearchEnd::Failed && failure.empty())
      failure = common::Format("--search %s: a read failed at %s", SearchKindName(kind),
                               steps.FailedAt().c_str());
  }
  const std::string text = options.json ? ListingJson(listing) : ListingText(listing);
  // A write failure returns at once, ahead of any search failure.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    return Fail(err, "the list could not be written");
  // The listing has already been printed at this point, so a failed search still leaves its
  // partial finds on `out`.
  return failure.empty() ? 0 : Fail(err, failure);
}

}  // namespace qmx::repair
