/*
 * Tests the boot record checks run before a drive is walked, through ScanHardDiskBootRecords,
 * ScanDisketteBootSector and ScanBootRecords. Each test builds a BootRig over fake disk images,
 * sets bad sectors, write protection, typed keys or settings, and runs one check. It then compares
 * the returned BootOutcome, the console text, the unchecked total, the speaker's sounds, the
 * clock's delays and the sectors left on the image. Sounds, UncheckedLines and Noise turn those
 * recordings into strings, counts and fixed input that the case tables can state directly.
 */
#include <filesystem>

// The boot record checks before a drive is walked as the scanner says them:
// master boot record and DOS boot sector of the hard disk, a diskette's boot
// sector, their cleaning with the key before it, unattended runs.
#include "scanner/app/bootcheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/bootcode.h"
#include "common/bootrec.h"
#include "scanner/app/reportlog.h"
#include "support/bios_fixtures.h"
#include "support/fakes.h"
#include "support/scan_fixtures.h"

namespace qmx::scan {
namespace {

using test::DiskCall;
using test::DiskRig;
using test::Sector;

using test::P1;
using test::P2;
using test::P3;
using test::With;
using test::WithEicar;

// What the speaker played: 'A' for the alarm (three high tones), 'L' for the
// low two-tone sound.
std::string Sounds(const test::RecordingSpeaker& speaker) {
  // Each recorded sound is one list of tones; it is classified by its tone count and frequencies
  // alone.
  std::string out;
  for (const auto& tones : speaker.sounds) {
    if (tones.size() == 3 && tones[0].frequency == 1760) {
      out += 'A';
    } else if (tones.size() == 2 && tones[0].frequency == 1000 && tones[1].frequency == 650) {
      out += 'L';
    } else {
      // Any other sound becomes '?', so an unexpected tone sequence makes the comparison with a
      // case's sounds string fail instead of being dropped.
      out += '?';
    }
  }
  return out;
}

// How many records the text says were not checked: each ERROR line (a
// record that could not be read) and each "not checked" line (one that is no
// boot record) is one, which the exit code and the totals count.
int UncheckedLines(const std::string& text) {
  // Counts every occurrence of each marker, searching again one byte past the last hit; the two
  // markers cannot overlap, so no line is counted twice.
  int count = 0;
  // " ERROR\r\n" carries its leading blank, so it matches the ERROR line of the boot texts and not
  // words inside longer messages.
  for (const char* line : {" ERROR\r\n", ": not checked\r\n"})
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++count;
  return count;
}

// Bytes that are no boot record of any kind, the same in every run.
Sector Noise() {
  Sector s{};
  // A fixed seed for a xorshift generator, so every call gives the same sector and the cases that
  // use it stay repeatable.
  uint32_t x = 0x2545F491;
  for (uint8_t& b : s) {
    // The shifts 13, 17 and 5 are the usual 32-bit xorshift steps; each byte takes the low eight
    // bits of the new state.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  // Byte 510 is where a boot signature starts, so setting it rules out the 55AA pair whatever the
  // generator produced, and the case texts can expect "no 55AA signature".
  s[510] = 0x12;  // whatever it gave there, no boot signature
  return s;
}

// Expected texts are kept whole so a case's text can be assembled by concatenation and compared
// exactly, CR LF endings included.
const std::string kInfected = " INFECTED\r\n   EICAR-Test    found.\r\n";
const std::string kSuspicious = " SUSPICIOUS\r\n   A known boot loader may look like this.\r\n";
// Removal is preceded by a key prompt, so every case whose text uses kRemoving must type exactly
// one key, or the empty-script check fails.
const std::string kRemoving =
    "\r\n Press a key to continue . . .\r\n Attempting to remove the virus . . .\r\n";
const std::string kRemoved = " Virus is removed.\r\n";
const std::string kNotRemoved = " Virus is NOT removed.\r\n";
// The test disks keep no undo journal; a replaced record says so.
const std::string kRemovedMbr =
    kRemoved + " Master boot record replaced; no undo journal was kept.\r\n";
// Built on kRemoved like kRemovedMbr, so the removed line and its replacement line stay in this
// order.
const std::string kRemovedDiskette =
    kRemoved + " Diskette boot sector replaced; no undo journal was kept.\r\n";

// A machine with the given disks whose BIOS disk handler can be found, A: and
// B: as diskette letters and C: as the hard disk.
struct BootRig {
  // drives pairs a BIOS drive number with its image; readOnly is passed on so writes to those
  // images fail.
  explicit BootRig(const std::vector<std::pair<uint8_t, std::string>>& drives,
                   bool readOnly = false)
      : rig(drives, true, readOnly) {
    auto& dos = rig.pc().dos();
    // A: and B: get BIOS numbers 0 and 1 and C: the hard disk 0x80, the numbers the disk call
    // records and ImageSector use.
    EXPECT_EQ(dos.Mount({'A', "", pc::DriveKind::Removable, 0}), 0);
    EXPECT_EQ(dos.Mount({'B', "", pc::DriveKind::Removable, 1}), 0);
    EXPECT_EQ(dos.Mount({'C', rig.dir.path().string(), pc::DriveKind::Fixed, 0x80}), 0);
  }
  test::FakeMachine& fm() { return *rig.fm; }
  // Keeps only the 'W' calls from the disk call log, so a test can state the exact writes without
  // listing the reads.
  std::vector<DiskCall> Writes() const {
    std::vector<DiskCall> out;
    for (const DiskCall& c : rig.disks->calls)
      if (c.op == 'W') out.push_back(c);
    return out;
  }

  DiskRig rig;
  // scanner is declared after rig, so rig is already built when this initializer calls rig.pc();
  // swapping the two members would hand the Scanner an unconstructed rig.
  Scanner scanner = [this] {
    Scanner s(rig.pc());
    // Signatures are loaded before any check runs, or no infected case could be recognised.
    s.signatures.Init();
    return s;
  }();
};

TEST(HardDiskBootRecordsTest, EveryPathAndMessage) {
  // The clean MBR holds one active FAT partition; the variants below change only its status, its
  // type or the 55AA signature byte.
  const Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  const Sector dos = test::DosBootSector();
  layout::PartitionEntry inactive = test::ActiveFatPartition();
  inactive.status = 0;
  const Sector noActive = test::CleanMbrWith(inactive);
  layout::PartitionEntry linux = test::ActiveFatPartition();
  linux.type = 0x83;
  const Sector noDosPartition = test::CleanMbrWith(linux);
  Sector noSignature = mbr;
  noSignature[511] = 0;
  constexpr uint8_t kSignature[] = {0x55, 0xAA};
  const std::string kNotMbr = " not a master boot record (all zeros): not checked\r\n";
  const std::string kAdvice =
      " Boot from a clean DOS diskette, and run SYS C: to remove the virus.\r\n"
      "\r\n Press a key to continue . . .";
  using Bad = std::tuple<int, int, int, int>;
  // Bad sectors are given as four numbers; badDos names the same place as the DiskCall {'R',
  // false, 0x80, 0, 1, 1} that the ScanBootRecords test takes for the DOS boot sector read.
  const Bad badMbr{0x80, 0, 0, 1}, badDos{0x80, 0, 1, 1};

  // One row per path: the two sectors, failing reads, write protection, keys to type, and every
  // recording expected afterwards.
  struct Case {
    const char* name;
    Sector mbr, dos;
    std::vector<Bad> bad;
    bool readOnly;
    std::string keys;
    std::string text;
    BootOutcome result;
    std::string sounds;
    std::vector<int> delays;
    std::optional<Sector> mbrAfter;  // nullopt: unchanged
  };
  // clang-format off
  const Case cases[] = {
      {"clean pair: one OK", mbr, dos, {}, false, "", " OK\r\n", BootOutcome::Clean, "", {}, std::nullopt},
      {"unreadable MBR, clean DOS boot sector",
       mbr, dos, {badMbr}, false, "",
       " ERROR\r\n Error reading master boot sector!\r\n OK\r\n", BootOutcome::Clean, "L", {4000}, std::nullopt},
      {"infected MBR is replaced; the infected DOS boot sector is not looked at",
       WithEicar(mbr, 100), WithEicar(dos, 100), {}, false, "x",
       kInfected + kRemoving + kRemovedMbr, BootOutcome::Finding, "A", {3000}, mbr},
      {"suspicious MBR: at the keyboard it is replaced like an infected one",
       With(mbr, 0, P3), dos, {}, false, "x",
       kSuspicious + kRemoving + kRemovedMbr, BootOutcome::Finding, "A", {3000}, mbr},
      {"no active partition: nothing written",
       WithEicar(noActive, 100), dos, {}, false, "x",
       kInfected + kRemoving + kNotRemoved, BootOutcome::Finding, "AL", {3000}, std::nullopt},
      {"active partition without a DOS boot sector: nothing written",
       WithEicar(mbr, 100), Sector{}, {}, false, "x",
       kInfected + kRemoving + kNotRemoved, BootOutcome::Finding, "AL", {3000}, std::nullopt},
      {"write-protected disk",
       WithEicar(mbr, 100), dos, {}, true, "x",
       kInfected + kRemoving + kNotRemoved, BootOutcome::Finding, "AL", {3000}, std::nullopt},
      {"unreadable DOS boot sector",
       mbr, dos, {badDos}, false, "",
       " ERROR\r\n Error reading DOS boot sector!\r\n", BootOutcome::ReadError, "L", {4000}, std::nullopt},
      {"infected DOS boot sector: advice, no removal",
       mbr, WithEicar(dos, 100), {}, false, "x",
       kInfected + " Boot from a clean DOS diskette, and run SYS C: to remove the virus.\r\n" +
           "\r\n Press a key to continue . . .",
       BootOutcome::Finding, "A", {}, std::nullopt},
      {"the habits test is not applied to the DOS boot sector",
       mbr, With(dos, 62, P1), {}, false, "", " OK\r\n", BootOutcome::Clean, "", {}, std::nullopt},
      {"unreadable MBR and an infected DOS boot sector",
       mbr, WithEicar(dos, 100), {badMbr}, false, "x",
       " ERROR\r\n Error reading master boot sector!\r\n" + kInfected +
           " Boot from a clean DOS diskette, and run SYS C: to remove the virus.\r\n" +
           "\r\n Press a key to continue . . .",
       BootOutcome::Finding, "LA", {4000}, std::nullopt},
      {"empty disk: neither record is called OK",
       Sector{}, Sector{}, {}, false, "",
       kNotMbr + " not a DOS boot sector (all zeros): not checked\r\n", BootOutcome::NotChecked, "", {}, std::nullopt},
      {"MBR without 55AA, clean DOS boot sector",
       noSignature, dos, {}, false, "",
       " not a master boot record (no 55AA signature): not checked\r\n OK\r\n", BootOutcome::Clean, "", {}, std::nullopt},
      {"no DOS partition in the table",
       noDosPartition, Noise(), {}, false, "",
       " no DOS partition: not checked\r\n", BootOutcome::NotChecked, "", {}, std::nullopt},
      {"DOS boot sector with 55AA but no parameter block",
       mbr, With(Sector{}, 510, kSignature), {}, false, "",
       " not a DOS boot sector (no valid parameter block): not checked\r\n", BootOutcome::NotChecked, "", {}, std::nullopt},
      {"a virus in a sector that is no MBR is still found",
       WithEicar(Sector{}, 100), dos, {}, false, "x",
       kInfected + kRemoving + kNotRemoved, BootOutcome::Finding, "AL", {3000}, std::nullopt},
      {"a virus in a sector that is no DOS boot sector is still found",
       Sector{}, WithEicar(Sector{}, 100), {}, false, "x",
       kNotMbr + kInfected + kAdvice, BootOutcome::Finding, "A", {}, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootRig rig({{0x80, test::HardDiskImage(c.mbr, c.dos)}}, c.readOnly);
    for (const Bad& b : c.bad)
      rig.rig.disks->badSectors.insert(b);
    // Keys are queued ahead of time; with "x" the prompt in kRemoving or kAdvice is answered, and
    // an empty string means no prompt may appear.
    rig.fm().keyboard->Type(c.keys);
    EXPECT_EQ(ScanHardDiskBootRecords(rig.scanner), c.result);
    EXPECT_EQ(rig.fm().console->text, c.text);
    // The scanner's unchecked total must match the number of ERROR and "not checked" lines in the
    // text, so every such line is counted once.
    EXPECT_EQ(rig.scanner.run.uncheckedTotal, UncheckedLines(c.text));
    EXPECT_EQ(Sounds(*rig.fm().speaker), c.sounds);
    EXPECT_EQ(rig.fm().clock->delays, c.delays);
    EXPECT_TRUE(rig.fm().keyboard->script.empty()) << "a key press was not waited for";
    // With mbrAfter empty the MBR must be exactly the input sector, so any write at all on those
    // paths fails here.
    EXPECT_EQ(rig.rig.ImageSector(0x80, 0), c.mbrAfter.value_or(c.mbr));
    // The DOS boot sector must be unchanged in every case, including the infected ones, where the
    // text only gives advice.
    EXPECT_EQ(rig.rig.ImageSector(0x80, test::kDosBootLba), c.dos);
    if (c.mbrAfter) {
      // Written once, past anything hooked into the interrupt vector.
      EXPECT_EQ(rig.Writes(), (std::vector<DiskCall>{{'W', false, 0x80, 0, 0, 1}}));
    }
  }
}

TEST(HardDiskBootRecordsTest, BeepOffIsSilent) {
  const Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  // The image is write-protected, so removal fails; with beep off even that failure must make no
  // sound.
  BootRig rig({{0x80, test::HardDiskImage(WithEicar(mbr, 100), test::DosBootSector())}}, true);
  rig.scanner.settings.beep = false;
  rig.fm().keyboard->Type("x");
  EXPECT_EQ(ScanHardDiskBootRecords(rig.scanner), BootOutcome::Finding);
  EXPECT_EQ(rig.fm().console->text, kInfected + kRemoving + kNotRemoved);
  EXPECT_TRUE(rig.fm().speaker->sounds.empty());
}

TEST(HardDiskBootRecordsTest, StealthVirusSeenPastTheVectorAndTheTableTakenThroughIt) {
  // The disk holds the virus; what reads through the vector get is the clean
  // original with its partition table, as a stealth virus keeps it.
  layout::PartitionEntry original = test::ActiveFatPartition();
  // The original's table is shrunk by 100 sectors so the two partition tables differ, which tells
  // which one ended up on the disk.
  original.total -= 100;
  const Sector hidden = test::CleanMbrWith(original);
  const Sector virus = WithEicar(test::CleanMbrWith(test::ActiveFatPartition()), 50);
  BootRig rig({{0x80, test::HardDiskImage(virus, test::DosBootSector())}});
  // Reads through the interrupt vector now return the hidden clean record while the image still
  // holds the virus.
  rig.rig.imageDisks->SetVectorMbr(hidden);
  rig.fm().keyboard->Type("x");
  EXPECT_EQ(ScanHardDiskBootRecords(rig.scanner), BootOutcome::Finding);
  EXPECT_EQ(rig.fm().console->text, kInfected + kRemoving + kRemovedMbr);
  // The rewritten MBR equals hidden, so the partition table written back came from the read
  // through the vector, not from the infected sector.
  EXPECT_EQ(rig.rig.ImageSector(0x80, 0), hidden);
}

// Nobody at the keyboard: a boot record is rewritten only when -E asked for
// removal; otherwise the finding is reported with the way to remove it.
TEST(UnattendedBootRecordsTest, RewrittenOnlyWhenRemovalWasAsked) {
  const Sector mbr = test::CleanMbrWith(test::ActiveFatPartition());
  const Sector infected = WithEicar(mbr, 100);
  struct Case {
    bool removeUnattended;
    std::string text;
    Sector after;
  } cases[] = {
      {false, kInfected + " Virus is NOT removed. To remove it, run TORVAIN again with -E.\r\n",
       infected},
      {true, kInfected + kRemoving + kRemovedMbr, mbr},
  };
  for (const Case& c : cases) {
    BootRig rig({{0x80, test::HardDiskImage(infected, test::DosBootSector())}});
    // Non-interactive: no key is typed, and eraseFile alone decides whether the MBR is rewritten.
    rig.fm().keyboard->interactive = false;
    rig.scanner.settings.eraseFile = c.removeUnattended;
    // The report path is set before the scan so the replacement line can reach the log; it is
    // closed before the host file is read.
    SetReportPath(rig.scanner, "C:\\QMX-STAT.LOG");
    EXPECT_EQ(ScanHardDiskBootRecords(rig.scanner), BootOutcome::Finding);
    EXPECT_EQ(rig.fm().console->text, c.text);
    EXPECT_EQ(rig.rig.ImageSector(0x80, 0), c.after);
    // What was written to the disk is in the report log.
    CloseReport(rig.scanner);
    const std::string log = test::ReadHostFile(rig.rig.dir.path() / "QMX-STAT.LOG");
    // The log mentions the replacement exactly when a write was made.
    EXPECT_EQ(log.find("Master boot record replaced") != std::string::npos, c.removeUnattended)
        << log;
  }
}

// A record found by its habits alone may be a standard boot loader: with
// nobody at the keyboard not even -E rewrites it, and the line says why.
TEST(UnattendedBootRecordsTest, FoundByHabitsAloneIsNeverRewritten) {
  const std::string kept =
      kSuspicious + " Virus is NOT removed: only a known virus is removed unattended.\r\n";
  // Fixture patterns P3 and P2 are put into otherwise clean records so that only the habits test
  // can flag them.
  const Sector mbr = With(test::CleanMbrWith(test::ActiveFatPartition()), 3, P3);
  const Sector boot = With(test::FormattedDisketteBoot(), 300, P2);
  struct Case {
    const char* name;
    uint8_t drive;
    std::string image;
    Sector before;
  } cases[] = {
      {"master boot record", 0x80, test::HardDiskImage(mbr, test::DosBootSector()), mbr},
      {"diskette boot sector", 0x00, test::DisketteImage(boot), boot},
  };
  for (const Case& c : cases) {
    // Both settings of eraseFile must give the same text, sound, delay and the same absence of
    // writes.
    for (const bool erase : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (erase ? " with -E" : " without -E"));
      BootRig rig({{c.drive, c.image}});
      rig.fm().keyboard->interactive = false;
      rig.scanner.settings.eraseFile = erase;
      // Drive 0x80 takes the hard disk path; the diskette takes ScanDisketteBootSector for DOS
      // drive 0.
      const BootOutcome outcome = c.drive == 0x80 ? ScanHardDiskBootRecords(rig.scanner)
                                                  : ScanDisketteBootSector(rig.scanner, 0);
      EXPECT_EQ(outcome, BootOutcome::Finding);
      EXPECT_EQ(rig.fm().console->text, kept);
      EXPECT_EQ(Sounds(*rig.fm().speaker), "A");
      EXPECT_EQ(rig.fm().clock->delays, std::vector<int>{3000});
      EXPECT_TRUE(rig.Writes().empty());
      EXPECT_EQ(rig.rig.ImageSector(c.drive, 0), c.before);
    }
  }
}

TEST(DisketteBootSectorTest, EveryPathAndMessage) {
  // A 720K diskette: the fresh boot sector must keep its parameter block.
  const std::array<uint8_t, 25> bpb720 = test::DisketteBpb(2, 112, 1440, 0xF9, 3, 9);
  Sector clean{};
  // clean is what a rewritten diskette must equal, so the fresh sector is checked to keep this
  // parameter block.
  common::BuildFloppyBootSector(bpb720, clean);
  Sector noFats = WithEicar(clean, 200);
  // Byte 16 is the FAT count in the DOS boot sector's parameter block; zeroing it spoils the block
  // while the 55AA signature stays.
  noFats[16] = 0;
  Sector noParameterBlock = clean;
  noParameterBlock[16] = 0;

  struct Case {
    const char* name;
    std::optional<Sector> boot;  // nullopt: no diskette
    uint16_t dosVersion;
    // letter false remounts A: with BIOS number -1 so DOS yields no parameter block; readOnly
    // write-protects the image.
    bool letter, readOnly;
    std::string keys, text;
    BootOutcome result;
    std::string sounds;
    std::vector<int> delays;
    bool rewritten;
  };
  // clang-format off
  const Case cases[] = {
      {"clean", clean, 0x0616, true, false, "", " OK\r\n", BootOutcome::Clean, "", {1000}, false},
      {"no diskette", std::nullopt, 0x0616, true, false, "",
       " ERROR\r\n Error reading the floppy boot sector!\r\n", BootOutcome::ReadError, "L", {4000}, false},
      {"infected", WithEicar(clean, 200), 0x0616, true, false, "x", kInfected + kRemoving + kRemovedDiskette, BootOutcome::Finding,
       "A", {3000}, true},
      {"suspicious", With(clean, 300, P2), 0x0616, true, false, "x",
       kSuspicious + kRemoving + kRemovedDiskette, BootOutcome::Finding, "A", {3000}, true},
      {"no parameter block from DOS: no further message", WithEicar(clean, 200), 0x0616, false, false, "x",
       kInfected + kRemoving + kNotRemoved, BootOutcome::Finding, "AL", {3000}, false},
      {"old DOS, block from the sector without FATs",
       noFats, 0x030A, true, false, "x",
       kInfected + kRemoving + "\r\n Failed to construct a valid BPB for the diskette!\r\n" + kNotRemoved, BootOutcome::Finding,
       "AL", {3000}, false},
      {"write-protected", WithEicar(clean, 200), 0x0616, true, true, "x", kInfected + kRemoving + kNotRemoved, BootOutcome::Finding,
       "AL", {3000}, false},
      {"random bytes", Noise(), 0x0616, true, false, "",
       " not a DOS boot sector (no 55AA signature): not checked\r\n", BootOutcome::NotChecked, "", {}, false},
      {"all zeros", Sector{}, 0x0616, true, false, "",
       " not a DOS boot sector (all zeros): not checked\r\n", BootOutcome::NotChecked, "", {}, false},
      {"55AA without a parameter block", noParameterBlock, 0x0616, true, false, "",
       " not a DOS boot sector (no valid parameter block): not checked\r\n", BootOutcome::NotChecked, "", {}, false},
      {"a virus in zeros is still found and removed", WithEicar(Sector{}, 200), 0x0616, true, false, "x",
       kInfected + kRemoving + kRemovedDiskette, BootOutcome::Finding, "A", {3000}, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint8_t, std::string>> drives;
    // 737280 bytes is 1440 sectors of 512, the sector count the parameter block states; without a
    // boot sector no image is given, so the read fails.
    if (c.boot) drives.push_back({0x00, test::DisketteImage(*c.boot, 737280)});
    BootRig rig(drives, c.readOnly);
    if (!c.letter) {
      // Mounting A: again replaces its entry, taking away its BIOS number.
      EXPECT_EQ(rig.rig.pc().dos().Mount({'A', "", pc::DriveKind::Removable, -1}), 0);
    }
    // The DOS version decides where the parameter block for the fresh sector is taken from, as the
    // old DOS case shows.
    rig.rig.pc().environment().dosVersion = c.dosVersion;
    rig.fm().keyboard->Type(c.keys);
    EXPECT_EQ(ScanDisketteBootSector(rig.scanner, 0), c.result);
    EXPECT_EQ(rig.fm().console->text, c.text);
    EXPECT_EQ(rig.scanner.run.uncheckedTotal, UncheckedLines(c.text));
    EXPECT_EQ(Sounds(*rig.fm().speaker), c.sounds);
    EXPECT_EQ(rig.fm().clock->delays, c.delays);
    EXPECT_TRUE(rig.fm().keyboard->script.empty()) << "a key press was not waited for";
    // With no diskette there is no image whose sector could be compared.
    if (!c.boot) continue;
    // Every rewritten diskette, even one that held only zeros and a virus, must come out as the
    // same clean sector.
    EXPECT_EQ(rig.rig.ImageSector(0x00, 0), c.rewritten ? clean : *c.boot);
    if (c.rewritten) {
      EXPECT_EQ(rig.Writes(), (std::vector<DiskCall>{{'W', false, 0x00, 0, 0, 1}}));
    }
  }
}

TEST(ScanBootRecordsTest, FixedDrivesTakeTheHardDiskPathOthersTheirDiskette) {
  const std::string hardDisk =
      test::HardDiskImage(test::CleanMbrWith(test::ActiveFatPartition()), test::DosBootSector());
  // Both diskette drives get the same image, so only the BIOS number of the first transfer tells
  // which drive was read.
  const std::string diskette = test::DisketteImage(test::FormattedDisketteBoot());
  struct Case {
    const char* name;
    int dosDrive;
    int floppies;
    uint8_t biosDrive;  // of the first transfer
    std::string result;
    // result0 is the returned outcome; result is the text after the scanning banner.
    BootOutcome result0;
  };
  const Case cases[] = {
      {"C: is fixed: MBR and DOS boot sector", 2, 2, 0x80, " OK\r\n", BootOutcome::Clean},
      {"A: is removable", 0, 2, 0x00, " OK\r\n", BootOutcome::Clean},
      {"B: on a machine with two diskette drives", 1, 2, 0x01, " OK\r\n", BootOutcome::Clean},
      {"B: on a machine with one diskette drive is that drive", 1, 1, 0x00, " OK\r\n",
       BootOutcome::Clean},
      {"a letter DOS will not classify: its number as a diskette drive", 3, 2, 0x03,
       " ERROR\r\n Error reading the floppy boot sector!\r\n", BootOutcome::ReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BootRig rig({{0x80, hardDisk}, {0x00, diskette}, {0x01, diskette}});
    // D: is fixed but has no BIOS number, which the last case uses.
    EXPECT_EQ(
        rig.rig.pc().dos().Mount({'D', rig.rig.dir.path().string(), pc::DriveKind::Fixed, -1}), 0);
    // floppyCount decides how B: maps: with one drive it is read as drive 0x00.
    rig.rig.pc().environment().floppyCount = c.floppies;
    EXPECT_EQ(ScanBootRecords(rig.scanner, c.dosDrive), c.result0);
    EXPECT_EQ(rig.fm().console->text, "\r\n Scanning MBR/BR for viruses . . .       " + c.result);
    const auto transfers = rig.rig.disks->Transfers();
    ASSERT_FALSE(transfers.empty());
    // The first transfer shows which path was taken: 0x80 for the hard disk, otherwise the
    // diskette number.
    EXPECT_EQ(transfers.front().drive, c.biosDrive);
    const bool dosBootRead =
        std::count(transfers.begin(), transfers.end(), DiskCall{'R', false, 0x80, 0, 1, 1}) > 0;
    EXPECT_EQ(dosBootRead, c.biosDrive == 0x80);
  }
}

}  // namespace
}  // namespace qmx::scan
