// Device settings of the machine (display, XMS, DOS version, Windows, drive
// faults), injected disk faults, and DOS critical errors.
#include "pc/pcsettings.h"

#include <gtest/gtest.h>

#include "layout/sector.h"
#include "pc/diskfaults.h"
#include "pc/environment.h"
#include "pc/machine.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

// ExtractMachineOptions removes each machine option it recognises from args and leaves every other
// argument in order, which is why only the program name and "-LCD" remain afterwards.
TEST(PcSettingsTest, OptionsOnTheCommandLineAndInAMachineFile) {
  test::TempDir dir;
  // 2 cylinders × 16 heads × 63 sectors gives 2016 whole sectors for the image.
  const auto image = dir.Write("hd.img", std::string(2 * 16 * 63 * layout::kSectorSize, '\0'));
  const auto file = dir.Write("pc.cfg",
                              "display mono\nxms none\ndos-version 3.30\nwindows\n"
                              "drive-fault B=write-protected*2\n");
  // Both the joined form "--display=cga" and the form with the value as the next argument are
  // accepted; later options override earlier ones.
  std::vector<std::string> args = {
      "neramond",      "--display=cga", "--xms",  "32",
      "--dos-version", "2.11",          "--disk", "80=" + image.string() + ",bad=5-7:0A*3",
      "--drive-fault", "A=not-ready",   "-LCD"};
  MachineConfig config;
  std::string error;
  ASSERT_TRUE(ExtractMachineOptions(args, config, error)) << error;
  EXPECT_EQ(args, (std::vector<std::string>{"neramond", "-LCD"}));
  const PcSettings& d = config.devices;
  EXPECT_EQ(d.display, DisplayAdapter::Cga);
  EXPECT_EQ(d.xmsKb, 32);
  // A version is packed with the major number in the high byte and the minor number, read as
  // decimal, in the low byte: 2.11 gives 0x020B and 3.30 gives 0x031E.
  EXPECT_EQ(d.dosVersion, 0x020B);
  EXPECT_FALSE(d.windows);
  ASSERT_EQ(d.driveFaults.size(), 1u);
  EXPECT_EQ(d.driveFaults[0].letter, 'A');
  EXPECT_EQ(d.driveFaults[0].kind, DriveFaultKind::NotReady);
  // A drive fault written without "*N" gets times -1, which keeps failing on every attempt.
  EXPECT_EQ(d.driveFaults[0].times, -1);
  ASSERT_EQ(config.disks.size(), 1u);
  EXPECT_EQ(config.disks[0].images, std::vector<std::string>{image.string()});
  ASSERT_EQ(config.disks[0].faults.size(), 1u);
  const SectorFault& f = config.disks[0].faults[0];
  // The drive of a sector fault comes from the "80=" before the image name; "bad=5-7:0A*3" gives
  // LBAs 5 to 7, status 0Ah, three failures.
  EXPECT_EQ(f.drive, 0x80);
  EXPECT_EQ(f.first, 5u);
  EXPECT_EQ(f.last, 7u);
  EXPECT_EQ(f.status, 0x0A);
  EXPECT_EQ(f.times, 3);

  MachineConfig fromFile;
  ASSERT_TRUE(ReadMachineFile(file.string(), fromFile, error)) << error;
  EXPECT_EQ(fromFile.devices.display, DisplayAdapter::Mono);
  // "xms none" is stored as -1, the size that leaves an XmsDriver uninstalled.
  EXPECT_EQ(fromFile.devices.xmsKb, -1);
  EXPECT_EQ(fromFile.devices.dosVersion, 0x031E);
  EXPECT_TRUE(fromFile.devices.windows);
  ASSERT_EQ(fromFile.devices.driveFaults.size(), 1u);
  EXPECT_EQ(fromFile.devices.driveFaults[0].kind, DriveFaultKind::WriteProtected);
  EXPECT_EQ(fromFile.devices.driveFaults[0].times, 2);

  Environment env;
  // ApplyPcSettings carries the DOS version and the Windows flag over into the environment that
  // programs see.
  ApplyPcSettings(fromFile.devices, env);
  EXPECT_EQ(env.dosVersion, 0x031E);
  EXPECT_TRUE(env.windowsRunning);
}

// The refused values include a three-digit minor version, a status of 00h or one wider than a
// byte, a range whose end comes before its start, a two-letter drive, and a count of zero.
TEST(PcSettingsTest, WrongValuesAreRefusedWithAMessage) {
  const std::vector<std::vector<std::string>> wrong = {
      {"--display", "hercules"},
      {"--xms", "lots"},
      {"--xms", "70000"},
      {"--dos-version", "6.x"},
      {"--dos-version", "1.0"},
      {"--dos-version", "3.300"},
      {"--windows=yes"},
      {"--drive-fault", "A=open"},
      {"--drive-fault", "AB=not-ready"},
      {"--drive-fault", "C=not-ready*0"},
      {"--disk", "80=x.img,bad=x"},
      {"--disk", "80=x.img,bad=9-3"},
      {"--disk", "80=x.img,bad=1:00"},
      {"--disk", "80=x.img,bad=1:1FF"},
      {"--floppy", "A=x.img,bad=1*0"},
  };
  for (const auto& options : wrong) {
    std::vector<std::string> args = {"neramond"};
    args.insert(args.end(), options.begin(), options.end());
    MachineConfig config;
    std::string error;
    // Printing the first and last option names the case that failed.
    EXPECT_FALSE(ExtractMachineOptions(args, config, error)) << options[0] << " " << options.back();
    EXPECT_FALSE(error.empty());
  }
  uint16_t version = 0;
  // A bare major number gives a minor of 0.
  EXPECT_TRUE(ParseDosVersion("3", version));
  EXPECT_EQ(version, 0x0300);
  EXPECT_TRUE(ParseDosVersion("6.22", version));
  EXPECT_EQ(version, 0x0616);
}

// Sector faults over a small disk of 2 cylinders, 16 heads, 63 sectors.
TEST(DiskFaultsTest, FaultySectorsFailEveryTransferThatTouchesThem) {
  test::TempDir dir;
  const std::string bytes(2 * 16 * 63 * layout::kSectorSize, 'x');
  ImageBiosDisks disks(false);
  DiskImageConfig disk;
  disk.images = {dir.Write("hd.img", bytes).string()};
  std::string error;
  SectorFault always, twice;
  // "63-64:04" fails LBAs 63 and 64 with status 04h every time; "1000:10*2" fails LBA 1000 with
  // status 10h twice.
  ASSERT_TRUE(ParseSectorFault("63-64:04", 0x80, always, error));
  ASSERT_TRUE(ParseSectorFault("1000:10*2", 0x80, twice, error));
  disk.faults = {always, twice};
  ASSERT_TRUE(disks.Attach(disk, error)) << error;
  std::vector<uint8_t> buffer(3 * layout::kSectorSize);
  struct Case {
    int cylinder, head, sector, count;
    uint8_t status;
  } cases[] = {
      {0, 0, 63, 1, 0x00},                         // LBA 62
      {0, 1, 1, 1, 0x04},                          // LBA 63
      {0, 0, 62, 3, 0x04},                         // LBA 61-63 runs into it
      {0, 1, 2, 1, 0x04},                          // LBA 64
      {0, 1, 3, 1, 0x00},   {0, 15, 56, 1, 0x10},  // LBA 1000, first time
      {0, 15, 56, 1, 0x10},                        // second time
      {0, 15, 56, 1, 0x00},                        // then the sector reads again
  };
  // With 16 heads and 63 sectors, the LBA is (cylinder × 16 + head) × 63 + sector − 1: for example
  // 0/15/56 gives 945 + 55 = 1000, and 0/1/1 gives 63.
  for (const Case& c : cases) {
    EXPECT_EQ(disks.Read(0x80, c.cylinder, c.head, c.sector, c.count, buffer), c.status)
        << c.cylinder << "/" << c.head << "/" << c.sector;
  }
  // Write, verify and a read through the vector all meet the same fault on LBA 63.
  EXPECT_EQ(disks.Write(0x80, 0, 1, 1, 1, buffer), 0x04);
  EXPECT_EQ(disks.Verify(0x80, 0, 1, 1, 1), 0x04);
  EXPECT_EQ(disks.ReadThroughVector(0x80, 0, 1, 1, 1, buffer), 0x04);
  // A reset touches no sector, so no fault applies.
  EXPECT_EQ(disks.Reset(0x80), 0x00);
  // What the registers cannot carry is refused before any sector is touched.
  EXPECT_EQ(disks.Read(0x80, 0, 1, 0, 1, buffer), 0x01);
  // The image itself was never written.
  EXPECT_EQ(test::ReadHostFile(disk.images[0]), bytes);
}

// The faults of a diskette drive hold for every diskette of its stack, and
// a fault that fails a number of times counts across them.
TEST(DiskFaultsTest, FaultsOfADisketteDriveOutlastADisketteChange) {
  test::TempDir dir;
  ImageBiosDisks disks(false);
  DiskImageConfig disk;
  disk.drive = 0x00;
  disk.images = {dir.Write("one.img", std::string(1474560, '1')).string(),
                 dir.Write("two.img", std::string(1474560, '2')).string()};
  std::string error;
  // emplace_back puts the fault straight into disk.faults; "0:80*2" fails LBA 0 with status 80h
  // twice.
  ASSERT_TRUE(ParseSectorFault("0:80*2", 0x00, disk.faults.emplace_back(), error));
  ASSERT_TRUE(disks.Attach(disk, error)) << error;
  std::vector<uint8_t> buffer(layout::kSectorSize);
  EXPECT_EQ(disks.Read(0x00, 0, 0, 1, 1, buffer), 0x80);
  ASSERT_TRUE(disks.InsertNextDiskette(0x00));
  // This is the second failure of the count, although it falls on the second diskette.
  EXPECT_EQ(disks.Read(0x00, 0, 0, 1, 1, buffer), 0x80);
  // Once the count is used up, the read succeeds and returns bytes from two.img.
  EXPECT_EQ(disks.Read(0x00, 0, 0, 1, 1, buffer), 0x00);
  EXPECT_EQ(buffer[0], '2');
}

TEST(CriticalErrorsTest, AFaultyDriveAsksTheHandlerUntilItFailsOrWorks) {
  CriticalErrors critical;
  std::string error;
  DriveFault a, c;
  // A lower-case drive letter is accepted.
  ASSERT_TRUE(ParseDriveFault("a=not-ready", a, error));
  ASSERT_TRUE(ParseDriveFault("C=write-protected*1", c, error));
  critical.faults = {a, c};
  std::vector<CriticalError> asked;
  std::vector<CriticalAnswer> answers = {CriticalAnswer::Retry, CriticalAnswer::Retry,
                                         CriticalAnswer::Fail};
  // The handler answers from the queue in order and records each error it is asked about.
  critical.handler = [&](const CriticalError& e) {
    asked.push_back(e);
    const CriticalAnswer answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  };
  // A not-ready fault without a count fails every retry, so the two Retry answers are spent and
  // the Fail answer ends the request.
  EXPECT_EQ(critical.Check(0, false), kDosErrorNotReady);
  ASSERT_EQ(asked.size(), 3u);  // retried twice, then failed
  EXPECT_EQ(asked[0].code, 2);
  EXPECT_EQ(asked[0].ax & 0x8000, 0);      // a disk error
  EXPECT_NE(asked[0].ax & 0x1000, 0);      // retry allowed
  EXPECT_EQ(asked[0].ax & 0xFF, 0);        // drive A:
  // The second argument of Check marks a write, as the 0x0100 bit checked below shows.
  EXPECT_EQ(critical.Check(1, true), 0);   // B: has no fault
  EXPECT_EQ(critical.Check(2, false), 0);  // write-protection does not stop a read

  asked.clear();
  answers = {CriticalAnswer::Retry};
  // The write-protect fault on C: fails once, so the retry after it succeeds and Check returns 0.
  EXPECT_EQ(critical.Check(2, true), 0);  // the tab was moved once: the retry works
  ASSERT_EQ(asked.size(), 1u);
  // Code 0 is write-protected here, against 2 for not ready above; the low byte 2 of ax is drive
  // C:.
  EXPECT_EQ(asked[0].code, 0);
  EXPECT_EQ(asked[0].ax & 0xFF, 2);
  EXPECT_NE(asked[0].ax & 0x0100, 0);  // a write

  critical.handler = nullptr;  // no handler: the request fails
  EXPECT_EQ(critical.Check(0, false), kDosErrorNotReady);
}

}  // namespace
}  // namespace qmx::pc
