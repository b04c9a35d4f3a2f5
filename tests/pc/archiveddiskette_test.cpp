// ImageDisk files read as diskettes: sectors land in DOS order whatever order
// the track keeps them in, compressed records fill their sector, and what the
// file has no good data for is never read as zeros. Teledisk files, plain and
// compressed, read back as the diskette they were written from. Damaged files
// are refused with why.
#include "pc/archiveddiskette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/lzhuf.h"
#include "support/imd_writer.h"
#include "support/td0_writer.h"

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
  auto disk = ArchivedDisketteDevice::Parse(Bytes(OddTrack()), why);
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
  auto disk = ArchivedDisketteDevice::Parse(Bytes(test::ImdFromRaw(raw, interleaved)), why);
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
    EXPECT_FALSE(ArchivedDisketteDevice::Parse(Bytes(c.file), why)) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

// A diskette of two cylinders whose sectors take every encoding: filled with
// one byte pair, with runs of 2, 4 and 8 bytes, and without any.
std::string MixedDiskette() {
  std::string raw(2 * 2 * 9 * kSectorSize, '\0');
  uint32_t noise = 12345;
  for (size_t i = 0; i < raw.size(); ++i) {
    noise = noise * 1103515245 + 12345;
    const size_t sector = i / kSectorSize, at = i % kSectorSize;
    const char patterns[][9] = {"\xF6\xF6", "AB", "ABCD", "ABCDEFGH"};
    raw[i] = sector % 5 == 4 ? static_cast<char>(noise >> 16)
             : at < 37       ? static_cast<char>(at * 3)
                             : patterns[sector % 4][at % (size_t(1) << (sector % 4))];
    if (sector % 4 == 0) raw[i] = '\xF6';
  }
  return raw;
}

TEST(TelediskTest, PlainAndCompressedFilesReadBackByteForByte) {
  const std::string raw = MixedDiskette();
  const struct {
    const char* what;
    test::Td0Layout layout;
  } cases[] = {
      {"plain", {2, 9, false, ""}},
      {"plain with a comment", {2, 9, false, "written by the tests"}},
      {"compressed with a comment", {2, 9, true, "written by the tests"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    auto disk = ArchivedDisketteDevice::Parse(Bytes(test::Td0FromRaw(raw, c.layout)), why);
    ASSERT_TRUE(disk) << why;
    EXPECT_EQ(disk->Cylinders(), 2);
    EXPECT_EQ(disk->Heads(), 2);
    EXPECT_EQ(disk->SectorsPerTrack(), 9);
    std::vector<uint8_t> all(raw.size());
    ASSERT_EQ(disk->Read(0, all), biosstatus::Ok);
    EXPECT_EQ(all, Bytes(raw));
    EXPECT_EQ(disk->Write(0, std::span(all).first(kSectorSize)), biosstatus::WriteProtected);
  }
}

// Long enough that the code's weights are halved and rebuilt many times and
// matches reach across the whole window.
TEST(TelediskTest, CompressedStreamsExpandWhateverTheyHold) {
  std::string text;
  uint32_t noise = 7;
  while (text.size() < 300000) {
    noise = noise * 1103515245 + 12345;
    const int kind = noise >> 28;
    if (kind < 6) {
      text += static_cast<char>(noise >> 8);
    } else if (kind < 12 && text.size() > 4000) {
      text += text.substr(text.size() - 1 - (noise >> 4) % 3990, 3 + (noise >> 20) % 70);
    } else {
      text += std::string((noise >> 12) % 200, static_cast<char>(noise >> 20));
    }
  }
  const std::string packed = test::Td0Compress(text);
  std::vector<uint8_t> out;
  ASSERT_TRUE(LzhufExpand(Bytes(packed), text.size() + 64, out));
  ASSERT_GE(out.size(), text.size());
  out.resize(text.size());
  EXPECT_TRUE(out == Bytes(text)) << "expanded text differs";
  out.clear();
  EXPECT_FALSE(LzhufExpand(Bytes(packed), text.size() / 2, out)) << "the limit holds";
}

TEST(TelediskTest, DamagedFilesAreRefusedWithWhyAndBadSectorsReadAsErrors) {
  std::string raw = MixedDiskette();
  const std::string good = test::Td0FromRaw(raw, {2, 9, false, ""});
  std::string headerSum = good, oldCompression = test::Td0FromRaw(raw, {2, 9, true, ""}),
              trackSum = good, sizeCode = good, encoding = good, overfull = good;
  headerSum[9] = '\x01';
  oldCompression[4] = '\x0B';
  oldCompression[10] = static_cast<char>(test::Td0Crc(oldCompression.substr(0, 10)) & 0xFF);
  oldCompression[11] = static_cast<char>(test::Td0Crc(oldCompression.substr(0, 10)) >> 8);
  trackSum[12 + 3] = good[12 + 3] == '\x01' ? '\x02' : '\x01';
  sizeCode[16 + 3] = '\x03';
  encoding[16 + 8] = '\x07';
  // The first sector is one byte pair repeated: ask for one pair more.
  overfull[16 + 9] = '\x01';
  overfull[16 + 10] = '\x01';
  const struct {
    std::string file;
    std::string why;
  } cases[] = {
      {good.substr(0, 11), "ends inside its header"},
      {headerSum, "check sum does not match"},
      {oldCompression, "compressed by Teledisk 1.1"},
      {good.substr(0, good.size() - 1), "ends before its last track"},
      {good.substr(0, 12) + "\xFF", "holds no tracks"},
      {trackSum, "a damaged track header"},
      {sizeCode, "other than 512 bytes"},
      {encoding, "a damaged sector record on cylinder 0 head 0"},
      {overfull, "a damaged sector record on cylinder 0 head 0"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ArchivedDisketteDevice::Parse(Bytes(c.file), why)) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  // A sector whose data no longer matches its check byte reads with an error.
  std::string changed = good;
  // The second sector's first literal byte: after the first sector's header
  // and its 7-byte block, the second's header, block length, encoding and
  // the literal block's two bytes.
  changed[16 + 6 + 7 + 6 + 2 + 1 + 2] ^= 0x01;
  std::string why;
  auto disk = ArchivedDisketteDevice::Parse(Bytes(changed), why);
  ASSERT_TRUE(disk) << why;
  std::vector<uint8_t> sector(kSectorSize);
  EXPECT_EQ(disk->Read(0, sector), biosstatus::Ok);
  EXPECT_EQ(disk->Read(1, sector), biosstatus::DataError);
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
  // Names as collections have them are quoted so the command can be pasted.
  const std::string named = ReadOnlyArchiveAdvice(F::Teledisk, "/c/Game, The (1991)[a]'s.td0");
  EXPECT_NE(named.find("a Teledisk image is only read here"), std::string::npos) << named;
  EXPECT_NE(named.find("dsktrans -otype raw '/c/Game, The (1991)[a]'\\''s.td0' "
                       "'/c/Game, The (1991)[a]'\\''s.img'"),
            std::string::npos)
      << named;
}

}  // namespace
}  // namespace qmx::pc
