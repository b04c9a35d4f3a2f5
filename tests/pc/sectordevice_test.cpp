// Sector devices on their own: a disk in memory, the undo journal wrapped
// around one, injected faults; and the image file underneath the BIOS disks.
#include "pc/sectordevice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pc/diskfaults.h"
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

}  // namespace
}  // namespace qmx::pc
