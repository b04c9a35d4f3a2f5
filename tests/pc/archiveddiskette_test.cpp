// ImageDisk files read as diskettes: sectors land in DOS order whatever order
// the track keeps them in, compressed records fill their sector, and what the
// file has no good data for is never read as zeros. Damaged files are refused
// with why; Teledisk files are only recognised.
#include "pc/archiveddiskette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/imd_writer.h"

namespace qmx::pc {
namespace {

using layout::kSectorSize;

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// One track of cylinder 0, head 0, sectors numbered 3, 1, 4, 2 on it: 3 is
// whole, 1 compressed, 4 has no data, 2 was imaged with a data error.
std::string OddTrack() {
  std::string file = "IMD 1.18: test\r\n\x1A";
  file += std::string{'\x05', '\0', '\0', '\x04', '\x02', '\x03', '\x01', '\x04', '\x02'};
  file += '\x01' + std::string(kSectorSize, 'C');
  file += std::string{'\x02', 'A'};
  file += '\x00';
  file += '\x05' + std::string(kSectorSize, 'B');
  return file;
}

TEST(ImageDiskTest, SectorsComeInDosOrderAndMissingOnesAreNotMadeUp) {
  std::string why;
  auto disk = ImageDiskDevice::Parse(Bytes(OddTrack()), why);
  ASSERT_TRUE(disk) << why;
  EXPECT_EQ(disk->Sectors(), 4u);
  EXPECT_EQ(disk->SectorsPerTrack(), 4);
  EXPECT_TRUE(disk->ReadOnly());
  std::vector<uint8_t> sector(kSectorSize);
  ASSERT_EQ(disk->Read(0, sector), biosstatus::Ok);
  EXPECT_EQ(sector, std::vector<uint8_t>(kSectorSize, 'A')) << "compressed record fills sector 1";
  EXPECT_EQ(disk->Read(1, sector), biosstatus::DataError);
  EXPECT_EQ(sector[0], 'B') << "a sector read with an error still gives what was read";
  ASSERT_EQ(disk->Read(2, sector), biosstatus::Ok);
  EXPECT_EQ(sector, std::vector<uint8_t>(kSectorSize, 'C'));
  std::vector<uint8_t> two(2 * kSectorSize);
  EXPECT_EQ(disk->Read(2, two), biosstatus::SectorNotFound) << "sector 4 has no data";
  EXPECT_EQ(disk->Verify(0, 1), biosstatus::Ok);
  EXPECT_EQ(disk->Verify(0, 2), biosstatus::DataError);
  EXPECT_EQ(disk->Read(4, sector), biosstatus::SectorNotFound);
  EXPECT_EQ(disk->Write(0, sector), biosstatus::WriteProtected);
}

TEST(ImageDiskTest, AWrittenDisketteReadsBackByteForByte) {
  std::string raw(2 * 2 * 9 * kSectorSize, '\0');
  for (size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<char>(i / kSectorSize % 3 == 0 ? 0xF6 : i * 7 / 5);
  const test::ImdLayout interleaved{2, 9, {1, 6, 2, 7, 3, 8, 4, 9, 5}, true};
  std::string why;
  auto disk = ImageDiskDevice::Parse(Bytes(test::ImdFromRaw(raw, interleaved)), why);
  ASSERT_TRUE(disk) << why;
  EXPECT_EQ(disk->Cylinders(), 2);
  EXPECT_EQ(disk->Heads(), 2);
  std::vector<uint8_t> all(raw.size());
  ASSERT_EQ(disk->Read(0, all), biosstatus::Ok);
  EXPECT_EQ(all, Bytes(raw));
}

TEST(ImageDiskTest, DamagedFilesAreRefusedWithWhy) {
  const std::string good = OddTrack();
  std::string sizeCode = good, badNumber = good, badType = good, manySectors = good;
  const size_t track = good.find('\x1A') + 1;
  sizeCode[track + 4] = '\x03';
  badNumber[track + 5] = '\x00';
  badType[track + 9] = '\x09';
  manySectors[track + 3] = '\x30';
  const struct {
    std::string file;
    std::string why;
  } cases[] = {
      {"IMD 1.18: no end of comment", "has no end"},
      {"IMD 1.18: no tracks\x1A", "holds no tracks"},
      {good.substr(0, good.size() - 100), "ends inside cylinder 0 head 0"},
      {good.substr(0, track + 3), "ends inside a track header"},
      {sizeCode, "other than 512 bytes"},
      {badNumber, "sector number 0"},
      {badType, "unknown sector record 9"},
      {manySectors, "cylinder 0 head 0"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ImageDiskDevice::Parse(Bytes(c.file), why)) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(ArchivedDisketteTest, FormatIsToldByTheFirstBytesAndAdviceNamesTheConversion) {
  using F = ArchivedDisketteFormat;
  EXPECT_EQ(ArchivedDisketteFormatOf(Bytes("IMD 1.18: x")), F::ImageDisk);
  EXPECT_EQ(ArchivedDisketteFormatOf(Bytes(std::string("TD\0\0", 4))), F::Teledisk);
  EXPECT_EQ(ArchivedDisketteFormatOf(Bytes(std::string("td\0\0", 4))), F::Teledisk);
  EXPECT_EQ(ArchivedDisketteFormatOf(Bytes("TDX")), F::None);
  EXPECT_EQ(ArchivedDisketteFormatOf(Bytes("IMD")), F::None);
  EXPECT_EQ(ArchivedDisketteFormatOf(Bytes("\xEB\x3C\x90MSDOS")), F::None);
  const std::string advice = ReadOnlyArchiveAdvice(F::ImageDisk, "/a.b/DISK.IMD");
  EXPECT_NE(advice.find("dsktrans -otype raw /a.b/DISK.IMD /a.b/DISK.img"), std::string::npos)
      << advice;
}

}  // namespace
}  // namespace qmx::pc
