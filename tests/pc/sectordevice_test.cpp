// Sector devices on their own: a disk in memory, the undo journal wrapped
// around one, injected faults; and the image file underneath the BIOS disks.
#include "pc/sectordevice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pc/containeddisk.h"
#include "pc/diskfaults.h"
#include "pc/doserror.h"
#include "pc/journal.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

using layout::kSectorSize;

// A disk of `sectors` sectors, each filled with its own number.
std::vector<uint8_t> NumberedSectors(size_t sectors) {
  std::vector<uint8_t> bytes(sectors * kSectorSize);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i / kSectorSize + 1);
  return bytes;
}

std::vector<uint8_t> Filled(size_t sectors, uint8_t value) {
  return std::vector<uint8_t>(sectors * kSectorSize, value);
}

TEST(MemorySectorDeviceTest, TransfersStayWithinTheDisk) {
  MemorySectorDevice disk(NumberedSectors(4));
  EXPECT_EQ(disk.Sectors(), 4u);
  std::vector<uint8_t> two(2 * kSectorSize);
  ASSERT_EQ(disk.Read(2, two), biosstatus::Ok);
  EXPECT_EQ(two[0], 3);
  EXPECT_EQ(two[kSectorSize], 4);
  EXPECT_EQ(disk.Read(3, two), biosstatus::SectorNotFound);
  EXPECT_EQ(disk.Read(UINT64_MAX, two), biosstatus::SectorNotFound);
  EXPECT_EQ(disk.Write(3, Filled(2, 0xAA)), biosstatus::SectorNotFound);
  EXPECT_EQ(disk.Bytes(), NumberedSectors(4)) << "a refused write changes nothing";
  ASSERT_EQ(disk.Write(1, Filled(1, 0xAA)), biosstatus::Ok);
  EXPECT_EQ(disk.Bytes()[kSectorSize], 0xAA);
  EXPECT_EQ(disk.Bytes()[2 * kSectorSize], 3);
  EXPECT_EQ(disk.Verify(0, 4), biosstatus::Ok);
  EXPECT_EQ(disk.Verify(4, 1), biosstatus::SectorNotFound);

  MemorySectorDevice locked(NumberedSectors(1), true);
  EXPECT_EQ(locked.Write(0, Filled(1, 0)), biosstatus::WriteProtected);
  EXPECT_EQ(locked.Bytes(), NumberedSectors(1));
}

// The journalled disk: 2 heads, 9 sectors per track, so LBA 17 is
// cylinder 0, head 1, sector 9 and LBA 18 cylinder 1, head 0, sector 1.
struct JournalRig {
  JournalRig() {
    auto memory = std::make_unique<MemorySectorDevice>(NumberedSectors(36));
    disk = memory.get();
    journalled = std::make_unique<JournallingDevice>(
        std::move(memory), JournalPlace{journal.string(), {false, 1, 2, 36 * kSectorSize}}, 0x00, 2,
        9, [] { return int64_t{1234567890}; });
  }
  std::vector<JournalRecord> Records() const {
    const std::string bytes = test::ReadHostFile(journal);
    return ParseJournal(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  test::TempDir dir;
  std::filesystem::path journal = dir.path() / "disk.qmxundo";
  MemorySectorDevice* disk = nullptr;
  std::unique_ptr<JournallingDevice> journalled;
};

TEST(JournallingDeviceTest, OldContentsAreRecordedBeforeTheDiskChanges) {
  JournalRig rig;
  std::vector<uint8_t> buffer(kSectorSize);
  ASSERT_EQ(rig.journalled->Read(5, buffer), biosstatus::Ok);
  EXPECT_FALSE(std::filesystem::exists(rig.journal)) << "reads keep no journal";

  const std::vector<uint8_t> data = Filled(2, 0xC3);
  ASSERT_EQ(rig.journalled->Write(17, data), biosstatus::Ok);
  EXPECT_EQ(rig.disk->Bytes()[17 * kSectorSize], 0xC3);
  EXPECT_EQ(rig.disk->Bytes()[19 * kSectorSize - 1], 0xC3);
  const std::vector<JournalRecord> records = rig.Records();
  ASSERT_EQ(records.size(), 2u);
  struct Want {
    uint64_t lba;
    uint16_t cylinder, head, sector;
  } wants[] = {{17, 0, 1, 9}, {18, 1, 0, 1}};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(records[i].good) << records[i].problem;
    const JournalEntry& e = records[i].entry;
    EXPECT_EQ(e.drive, 0x00);
    EXPECT_EQ(e.lba, wants[i].lba);
    EXPECT_EQ(e.cylinder, wants[i].cylinder);
    EXPECT_EQ(e.head, wants[i].head);
    EXPECT_EQ(e.sector, wants[i].sector);
    EXPECT_EQ(e.time, 1234567890);
    std::array<uint8_t, kSectorSize> before;
    before.fill(static_cast<uint8_t>(wants[i].lba + 1));
    EXPECT_EQ(e.old, before);
    EXPECT_EQ(e.newCrc, Crc32(std::span(data).first(kSectorSize)));
  }
  // A second write appends to the same journal.
  ASSERT_EQ(rig.journalled->Write(0, Filled(1, 0x01)), biosstatus::Ok);
  EXPECT_EQ(rig.Records().size(), 3u);
}

TEST(JournallingDeviceTest, NoSectorIsWrittenWhoseRecordCannotBeKept) {
  JournalRig rig;
  std::filesystem::create_directory(rig.journal);  // a directory where the journal belongs
  EXPECT_EQ(rig.journalled->Write(3, Filled(1, 0xFF)), biosstatus::WriteFault);
  EXPECT_EQ(rig.disk->Bytes(), NumberedSectors(36));
  // Refused writes never reach the journal.
  JournalRig other;
  EXPECT_EQ(other.journalled->Write(36, Filled(1, 0xFF)), biosstatus::SectorNotFound);
  EXPECT_FALSE(std::filesystem::exists(other.journal));
}

TEST(FaultySectorDeviceTest, ATransferTouchingAFaultFailsWholeAndCountsTheAttempt) {
  auto faults = std::make_shared<std::vector<SectorFault>>();
  faults->push_back({0x80, 4, 5, 0x10, -1});
  faults->push_back({0x80, 9, 9, 0x04, 1});
  auto memory = std::make_unique<MemorySectorDevice>(NumberedSectors(12));
  MemorySectorDevice* disk = memory.get();
  FaultySectorDevice faulty(std::move(memory), faults);
  std::vector<uint8_t> three(3 * kSectorSize, 0xEE);
  EXPECT_EQ(faulty.Read(0, three), biosstatus::Ok);
  EXPECT_EQ(faulty.Read(2, three), biosstatus::DataError);
  EXPECT_EQ(faulty.Write(3, Filled(3, 0)), biosstatus::DataError);
  EXPECT_EQ(disk->Bytes(), NumberedSectors(12)) << "a failed write writes nothing";
  EXPECT_EQ(faulty.Verify(5, 1), biosstatus::DataError);
  EXPECT_EQ(faulty.Verify(6, 3), biosstatus::Ok);
  EXPECT_EQ(faulty.Read(9, std::span(three).first(kSectorSize)), biosstatus::SectorNotFound);
  EXPECT_EQ(faulty.Read(9, std::span(three).first(kSectorSize)), biosstatus::Ok)
      << "it failed once only";
  EXPECT_EQ((*faults)[1].times, 0);
}

TEST(ImageFileDeviceTest, AShortLastSectorIsNotASector) {
  test::TempDir dir;
  const auto path = dir.Write("odd.img", std::string(3 * kSectorSize + 100, 'x'));
  std::string error;
  auto image = ImageFileDevice::Open(path.string(), false, error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->Bytes(), 3 * kSectorSize + 100);
  EXPECT_EQ(image->Sectors(), 3u);
  std::vector<uint8_t> sector(kSectorSize);
  EXPECT_EQ(image->Read(3, sector), biosstatus::SectorNotFound);
  EXPECT_EQ(image->Write(3, sector), biosstatus::SectorNotFound);
  EXPECT_EQ(std::filesystem::file_size(path), 3 * kSectorSize + 100);
  EXPECT_FALSE(ImageFileDevice::Open((dir.path() / "none.img").string(), false, error));
  EXPECT_NE(error.find("none.img"), std::string::npos) << error;
}

// A file of a drive in memory that counts its reads and fails any read that
// touches a bad byte, as a damaged spot of a host file does.
class CountingFile final : public DriveFile {
 public:
  CountingFile(std::vector<uint8_t>* bytes, size_t bad, int* reads)
      : bytes_(bytes), bad_(bad), reads_(reads) {}
  int Read(std::span<uint8_t>, size_t&) override { return doserr::AccessDenied; }
  int ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) override {
    ++*reads_;
    if (offset <= bad_ && bad_ < offset + buffer.size()) return doserr::ReadFault;
    count = offset >= bytes_->size() ? 0 : std::min(buffer.size(), bytes_->size() - offset);
    std::copy_n(bytes_->begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
    return 0;
  }
  int Write(std::span<const uint8_t>, size_t&) override { return doserr::AccessDenied; }
  int Seek(int64_t, SeekFrom, uint32_t*) override { return 0; }
  int Length(uint32_t& length) override {
    length = static_cast<uint32_t>(bytes_->size());
    return 0;
  }
  int GetDateTime(uint16_t&, uint16_t&) override { return 0; }
  int OpenedState(uint32_t&, uint16_t&) override { return 0; }
  int Commit() override { return 0; }
  int Truncate(uint32_t) override { return 0; }
  int Close() override { return 0; }
  bool Identify(uint64_t&, uint64_t&) const override { return false; }

 private:
  std::vector<uint8_t>* bytes_;
  size_t bad_;
  int* reads_;
};

// An image met in a walk is read a sector at a time: read-only, the sectors
// after one read come in the same host read, and every read still gives
// exactly the file's bytes, next to a bad spot as well; writable, every
// read goes to the file.
TEST(DosFileDeviceTest, AReadOnlyImageReadsAheadAndGivesTheFilesBytes) {
  constexpr size_t kSectors = 70;  // two whole read-aheads and a short one
  struct Case {
    const char* what;
    size_t badSector;  // SIZE_MAX: none
    bool writable;
  } cases[] = {
      {"read-only", SIZE_MAX, false},
      {"read-only, a bad sector at 40", 40, false},
      {"writable", SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = NumberedSectors(kSectors);
    int reads = 0;
    const size_t bad = c.badSector == SIZE_MAX ? SIZE_MAX : c.badSector * kSectorSize + 7;
    DosFileDevice device(DosFile(std::make_unique<CountingFile>(&bytes, bad, &reads)), bytes.size(),
                         c.writable);
    std::vector<uint8_t> one(kSectorSize);
    for (size_t lba = 0; lba < kSectors; ++lba) {
      const uint8_t status = device.Read(lba, one);
      if (lba == c.badSector) {
        EXPECT_EQ(status, biosstatus::SectorNotFound) << c.what;
        continue;
      }
      ASSERT_EQ(status, biosstatus::Ok) << c.what << ", sector " << lba;
      EXPECT_EQ(one, Filled(1, static_cast<uint8_t>(lba + 1))) << c.what << ", sector " << lba;
    }
    // Two sectors across a read-ahead's end, and a long read.
    std::vector<uint8_t> two(2 * kSectorSize), many(40 * kSectorSize);
    ASSERT_EQ(device.Read(63, two), biosstatus::Ok) << c.what;
    EXPECT_EQ(two[0], 64);
    EXPECT_EQ(two[kSectorSize], 65);
    ASSERT_EQ(device.Read(0, many), biosstatus::Ok) << c.what;
    EXPECT_EQ(many[0], 1);
    EXPECT_EQ(many[39 * kSectorSize], 40);
    EXPECT_EQ(device.Read(kSectors - 1, two), biosstatus::SectorNotFound) << c.what;
    if (c.writable) {
      // A change to the file shows in the next read of the same sector.
      bytes[5 * kSectorSize] = 0xEE;
      ASSERT_EQ(device.Read(5, one), biosstatus::Ok);
      EXPECT_EQ(one[0], 0xEE);
      EXPECT_GE(reads, static_cast<int>(kSectors)) << "every sector read from the file";
    } else if (c.badSector == SIZE_MAX) {
      EXPECT_LE(reads, 8) << c.what << ": read ahead";
    }
  }
}

}  // namespace
}  // namespace qmx::pc
