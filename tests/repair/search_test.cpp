// The disk searches on a disk of 4 cylinders, 16 heads and 63 sectors per
// track: what each finds and never finds, the screens at every wait, the
// stop and continue questions, the last five finds, bad tracks and failed
// reads, and the disk never written.
#include <gtest/gtest.h>

#include "action_checks.h"
#include "layout/sector.h"
#include "repair/search.h"

namespace qmx::repair {
namespace {

using test::ExpectWindow;
using test::kFirstActionWait;
using test::kLeave;
using test::MessageBoxes;
using test::ProgramOptions;
using test::ProgramRig;
using test::ScreenShot;
using test::Sector;

constexpr int kCylinders = 4, kHeads = 16, kSectors = 63;

size_t Lba(int cylinder, int head, int sector) {
  return size_t(cylinder * kHeads + head) * kSectors + sector - 1;
}

// The boot record tests' disk (active FAT partition from C0 H1 S1, its boot
// sector there) grown to four cylinders.
std::string Disk() {
  std::string image = test::DiskWithTypes({0x06, 0, 0, 0});
  image.resize(size_t(kCylinders) * kHeads * kSectors * layout::kSectorSize, '\0');
  return image;
}

void Put(std::string& image, size_t lba, const Sector& sector) {
  std::copy(sector.begin(), sector.end(),
            image.begin() + static_cast<std::ptrdiff_t>(lba * layout::kSectorSize));
}

Sector At(const std::string& image, size_t lba) {
  Sector s{};
  std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(lba * layout::kSectorSize),
              layout::kSectorSize, s.begin());
  return s;
}

// A copy of the disk's MBR, as a virus leaves it.
void PlantMbrCopy(std::string& image, size_t lba) {
  Put(image, lba, At(image, 0));
}

// Keys at one find: any key for the table or parameter block, N to the copy
// question, then the answer to go on.
std::string AtFind(bool goOn) {
  return std::string("an") + (goOn ? "y" : "n");
}

// The same at a find that can be put back: N to that question too.
std::string AtOfferedFind(bool goOn) {
  return std::string("ann") + (goOn ? "y" : "n");
}

// The progress line (window row 2, screen row 12) as it stands at a wait.
std::string Progress(const ScreenShot& s) {
  return s.Text(6, 12, 40);
}

std::string ProgressLine(int head, int cylinder, int sector) {
  char line[64];
  std::snprintf(line, sizeof line, " HEAD = %-4d   CYL = %-4d   SEC = %-3d   ", head, cylinder,
                sector);
  return line;
}

// The whole-track reads of the scan, in order.
std::vector<std::pair<int, int>> TrackReads(const ProgramRig& p) {
  std::vector<std::pair<int, int>> tracks;
  for (size_t i = 0; i < p.calls->calls.size(); ++i) {
    const test::DiskCall& c = p.calls->calls[i];
    if (c.op == 'R' && p.calls->counts[i] == kSectors) {
      EXPECT_EQ(c.sector, 1);
      tracks.push_back({c.cylinder, c.head});
    }
  }
  return tracks;
}

// The search window's frame and title as far as the windows of a find leave it in view.
void ExpectSearchTitle(const ScreenShot& s, const std::string& title) {
  EXPECT_EQ(s.At(5, 10), (pc::Cell{0xD5, 0x0E}));
  const int width = 73 - 5;  // frame columns 5-73, the shadow beyond
  EXPECT_TEXT_AT(s, 5 + (width - static_cast<int>(title.size())) / 2 + 1, 10, title) << s.Dump();
}

// Presses ESC (or Ctrl-Break) while track `cylinder`/`head` is read: the
// stop question comes at the next track.
void StopRequestAt(ProgramRig& p, int cylinder, int head, bool ctrlBreak) {
  test::ScreenKeyboard* keyboard = p.rig->keyboard;
  pc::BreakFlag* flag = &p.rig->machine->breakFlag();
  p.calls->onCall = [=](const test::DiskCall& c) {
    if (c.op != 'R' || c.drive != 0x80 || c.cylinder != cylinder || c.head != head || c.sector != 1)
      return;
    if (ctrlBreak) {
      flag->Set(true);
    } else {
      keyboard->typeAhead.push_back(pc::key::Escape);
    }
  };
}

TEST(LookForMbrTest, FindsTheCopiesAtSectorSevenAndOnTheLastCylinderButNeverSectorOne) {
  ProgramOptions options;
  options.image = Disk();
  PlantMbrCopy(options.image, Lba(0, 0, 7));
  PlantMbrCopy(options.image, Lba(3, 15, 60));
  ProgramRig p(std::move(options));
  const std::string before = p.ImageBytes();
  p.Type("PL").Type(AtFind(true)).Type(AtFind(true)).Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(p.program->repairGeometry, (common::DiskGeometry{15, 4, 63}));
  ASSERT_EQ(p.Waits(), 11u) << "exactly two finds";

  // The first find: its table, then the copy question over the progress line.
  const ScreenShot& table = p.Shot(kFirstActionWait);
  EXPECT_NE(table.Row(12).find("[ PARTITION TABLE ]"), std::string::npos);
  EXPECT_TEXT_AT(table, 5, 16, " 6    1    0    1       15   1    63      A      63      1953  ");
  const ScreenShot& copy = p.Shot(kFirstActionWait + 1);
  ExpectSearchTitle(copy, "[ FIND MBR ]");
  ExpectWindow(copy, {5, 14, 77, 22, 0x9F, 0x0E, 3, true, "[ COPY SECTOR TO FILE ]"});
  EXPECT_TEXT_AT(copy, 6, 16, " Would you like to copy found sector to a file (Y/N)? ");
  EXPECT_EQ(Progress(copy), ProgressLine(0, 0, 7));
  const ScreenShot& ask = p.Shot(kFirstActionWait + 2);
  ExpectWindow(ask, {10, 14, 70, 16, 0x4F, 0x0E, 0, false, "[ CONTINUE/STOP ]"});
  EXPECT_TEXT_AT(ask, 11, 15, " Would you like to continue the search? ");
  EXPECT_EQ(Progress(ask), ProgressLine(0, 0, 7));

  EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 4)), ProgressLine(15, 3, 60));
  // The LBA of the track being read follows, once a track.
  EXPECT_EQ(ask.Text(46, 12, 20), " LBA = 0            ");
  EXPECT_EQ(p.Shot(kFirstActionWait + 4).Text(46, 12, 20),
            " LBA = " + std::to_string(Lba(3, 15, 1)) + std::string(13 - 4, ' '));

  // Every track read once, whole, in order; nothing written; no message.
  std::vector<std::pair<int, int>> expected;
  for (int c = 0; c < kCylinders; ++c)
    for (int h = 0; h < kHeads; ++h)
      expected.push_back({c, h});
  EXPECT_EQ(TrackReads(p), expected);
  EXPECT_EQ(p.ImageBytes(), before);
  EXPECT_TRUE(p.rig->Pauses().empty());
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 6], p.windowCounts[1]);
}

TEST(LookForMbrTest, TheLastFiveFindsStayInViewEachOnItsRow) {
  ProgramOptions options;
  options.image = Disk();
  // Eight finds: six on the first track, two on the second. The eighth goes
  // on the row of the third, and is one character shorter.
  for (int sector : {2, 3, 12, 20, 30, 40})
    PlantMbrCopy(options.image, Lba(0, 0, sector));
  for (int sector : {2, 3})
    PlantMbrCopy(options.image, Lba(0, 1, sector));
  ProgramRig p(std::move(options));
  StopRequestAt(p, 0, 2, false);
  p.Type("PL");
  for (int i = 0; i < 8; ++i)
    p.Type(AtFind(true));
  p.Type("y").Type(kLeave);  // Y to the stop question at the next track
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 2u + 8 * 3 + 1 + 3);
  const ScreenShot& stop = p.Shot(kFirstActionWait + 24);
  ExpectWindow(stop, {10, 12, 72, 15, 0xE0, 0xF0, 0, true, "[ STOP ]"});
  EXPECT_TEXT_AT(stop, 11, 13, " Would you like to stop current operation (Y/N)? ");
  // Rows 16-18 of the screen (window rows 6-8) are the stop window's
  // neighbours: the third find's row holds the eighth, then the fourth and fifth.
  // Each line ends in its LBA (63 sectors a track).
  EXPECT_EQ(stop.Text(6, 16, 45), " Found at head: 1  cyl: 0  sec: 3  LBA: 65   ");
  EXPECT_EQ(stop.Text(6, 17, 45), " Found at head: 0  cyl: 0  sec: 20  LBA: 19  ");
  EXPECT_EQ(stop.Text(6, 18, 45), " Found at head: 0  cyl: 0  sec: 30  LBA: 29  ");
  // Each track was read once; the user stopped before the third.
  EXPECT_EQ(TrackReads(p), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_TRUE(p.rig->Pauses().empty()) << "a stopped search does not say it failed";
  EXPECT_FALSE(p.rig->machine->breakFlag().Requested());
}

TEST(LookForMbrTest, NoToContinueEndsTheSearchAtOnce) {
  ProgramOptions options;
  options.image = Disk();
  PlantMbrCopy(options.image, Lba(0, 0, 7));
  PlantMbrCopy(options.image, Lba(0, 0, 9));
  ProgramRig p(std::move(options));
  p.Type("PL").Type(AtFind(false)).Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 8u);
  EXPECT_EQ(TrackReads(p), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_TRUE(p.rig->Pauses().empty());
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 3], p.windowCounts[1]);
}

TEST(LookForMbrTest, EscOrCtrlBreakAsksAtTheNextTrack) {
  struct Case {
    const char* name;
    bool ctrlBreak;
    bool stop;
  } cases[] = {{"ESC, Y", false, true},
               {"ESC, N", false, false},
               {"Ctrl-Break, Y", true, true},
               {"Ctrl-Break, N", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.image = Disk();
    ProgramRig p(std::move(options));
    StopRequestAt(p, 1, 4, c.ctrlBreak);
    p.Type("PL").Type(c.stop ? "y" : "n").Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    ASSERT_EQ(p.Waits(), 6u);
    const ScreenShot& stop = p.Shot(kFirstActionWait);
    EXPECT_TEXT_AT(stop, 11, 13, " Would you like to stop current operation (Y/N)? ");
    EXPECT_TRUE(stop.cursorShape < pc::kCursorHidden) << "the cursor shows for the answer";
    const auto reads = TrackReads(p);
    EXPECT_EQ(reads.size(), c.stop ? size_t(1 * kHeads + 5) : size_t(kCylinders * kHeads));
    EXPECT_EQ(MessageBoxes(p),
              c.stop ? std::vector<std::string>{} : std::vector<std::string>{"Search failed."});
    EXPECT_FALSE(p.rig->machine->breakFlag().Requested());
  }
}

TEST(LookForMbrTest, BadTracksArePassedOverAndAFailedReadEndsTheSearch) {
  struct Case {
    const char* name;
    std::string fault;
    std::string find;  // the progress line at the one find
    std::vector<std::string> boxes;
    size_t tracks;  // tracks read, each with its ten attempts counted once
    size_t reads;
  } cases[] = {
      // The track with the copy at sector 7 reports a bad sector: the copy on
      // the last cylinder is still found.
      {"bad sector flag", "6:0A", ProgressLine(15, 3, 60), {}, size_t(kCylinders * kHeads), 64 + 9},
      {"bad track flag", "6:0B", ProgressLine(15, 3, 60), {}, size_t(kCylinders * kHeads), 64 + 9},
      // A read that fails outright ends the search with the disk error only.
      {"sector not found",
       std::to_string(Lba(1, 0, 30)) + ":04",
       ProgressLine(0, 0, 7),
       {"Disk Access Error Occurred"},
       size_t(kHeads + 1),
       16 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.image = Disk();
    PlantMbrCopy(options.image, Lba(0, 0, 7));
    PlantMbrCopy(options.image, Lba(3, 15, 60));
    options.faults = {c.fault};
    ProgramRig p(std::move(options));
    p.Type("PL").Type(AtFind(true)).Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    ASSERT_EQ(p.Waits(), 8u);
    EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 1)), c.find);
    EXPECT_EQ(MessageBoxes(p), c.boxes);
    auto tracks = TrackReads(p);
    EXPECT_EQ(tracks.size(), c.reads);
    tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
    EXPECT_EQ(tracks.size(), c.tracks);
  }
}

TEST(LookForMbrTest, AnMbrCopyNeedsItsActivePartitionsBootSector) {
  struct Case {
    const char* name;
    void (*spoil)(Sector& copy);
    bool found;
    bool offered = false;  // a copy unlike the MBR is offered as the MBR
  } cases[] = {
      {"copy as it is", [](Sector&) {}, true},
      {"no signature", [](Sector& s) { s[511] = 0; }, false},
      {"no active entry", [](Sector& s) { s[446] = 0; }, false},
      {"active entry points at nothing", [](Sector& s) { s[446 + 1] = 2; }, false},
      // A second active entry is tried when the first one's boot sector fails.
      {"second active entry passes",
       [](Sector& s) {
         std::copy_n(s.begin() + 446, 16, s.begin() + 462);
         s[446 + 1] = 2;
       },
       true, true},
      {"shape beyond the disk, type not DOS", [](Sector& s) { s[446 + 4] = 0x83, s[446 + 5] = 40; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.image = Disk();
    Sector copy = At(options.image, 0);
    c.spoil(copy);
    Put(options.image, Lba(2, 3, 4), copy);
    ProgramRig p(std::move(options));
    p.Type("PL");
    if (c.found) p.Type(c.offered ? AtOfferedFind(true) : AtFind(true));
    p.Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.Waits(), c.found ? (c.offered ? 9u : 8u) : 5u);
    EXPECT_EQ(MessageBoxes(p),
              c.found ? std::vector<std::string>{} : std::vector<std::string>{"Search failed."});
  }
}

TEST(CopyFoundSectorTest, TheFoundSectorGoesIntoAFileOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    const char* answers;  // at the copy question
    bool exists;
    std::string result;  // at the pause, "" for none
    bool written;
  } cases[] = {
      {"Y and a name", "yd:\\found.mbr\r", false, " Operation completed successfully.", true},
      {"Y, an existing file, N", "yd:\\found.mbr\rn", true, " Not written.", false},
      {"Y, an existing file, Y", "yd:\\found.mbr\ry", true, " Operation completed successfully.",
       true},
      {"Y, then ESC at the name", "yfo\x1b", false, "", false},
      {"N", "n", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.image = Disk();
    PlantMbrCopy(options.image, Lba(1, 2, 3));
    ProgramRig p(std::move(options));
    const auto d = p.dir.MakeDir("d");
    ASSERT_EQ(p.rig->machine->dos().Mount({'D', d.string(), pc::DriveKind::Fixed, -1}), 0);
    if (c.exists) p.dir.Write("d/FOUND.MBR", "older");
    const std::string before = p.ImageBytes();
    p.Type("PLa").Type(c.answers).Type("n").Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(test::ReadHostFile(d / "FOUND.MBR"), c.written ? before.substr(0, layout::kSectorSize)
                                                   : c.exists ? "older"
                                                              : "");
    if (c.result.empty()) {
      EXPECT_TRUE(p.rig->Pauses().empty());
    } else {
      ASSERT_EQ(p.rig->Pauses().size(), 1u);
      EXPECT_TEXT_AT(p.rig->Pauses()[0], 6, 17, c.result) << p.rig->Pauses()[0].Dump();
      EXPECT_TEXT_AT(p.rig->Pauses()[0], 6, 16,
                     " Would you like to copy found sector to a file (Y/N)? y");
    }
    EXPECT_EQ(p.rig->speaker->sounds.size(), c.result == " Not written." ? 1u : 0u);
    // The continue question followed, and the search ended at the user's N.
    EXPECT_TEXT_AT(p.Shot(p.Waits() - 4), 11, 15, " Would you like to continue the search? ");
    EXPECT_EQ(p.ImageBytes(), before);
    EXPECT_EQ(p.windowCounts[p.Waits() - 3], p.windowCounts[1]);
  }
}

// An extended partition record: one logical drive of type 06h from head 1
// of the record's cylinder, and the link to the next record.
Sector ExtendedRecord(int cylinder, int nextCylinder) {
  Sector s{};
  layout::PartitionEntry drive;
  drive.startHead = 1;
  drive.startCylSec = layout::PackCylinderSector(uint16_t(cylinder), 1);
  drive.type = 0x06;
  drive.endHead = 15;
  drive.endCylSec = layout::PackCylinderSector(uint16_t(cylinder), 63);
  drive.rba = 63;
  drive.total = 15 * 63;
  layout::WritePartitionEntry(s, 0, drive);
  if (nextCylinder > 0) {
    layout::PartitionEntry link;
    link.startCylSec = layout::PackCylinderSector(uint16_t(nextCylinder), 1);
    link.type = 0x05;
    link.endHead = 15;
    link.endCylSec = layout::PackCylinderSector(uint16_t(nextCylinder), 63);
    link.rba = static_cast<uint32_t>(Lba(nextCylinder, 0, 1));
    link.total = 16 * 63;
    layout::WritePartitionEntry(s, 1, link);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(FindXpbrTest, FindsRecordsWhoseLogicalDriveHasABootSectorFromCylinderOne) {
  ProgramOptions options;
  options.image = Disk();
  Put(options.image, Lba(1, 0, 1), ExtendedRecord(1, 3));
  Put(options.image, Lba(1, 1, 1), test::DosBootSector());
  Put(options.image, Lba(3, 0, 1), ExtendedRecord(3, 0));
  Put(options.image, Lba(3, 1, 1), test::DosBootSector());
  // Link entries (05h, C5h) are not tried, even when they point at a boot sector.
  Sector links{};
  for (int i : {1, 2}) {
    layout::PartitionEntry link;
    link.startHead = 1;
    link.startCylSec = layout::PackCylinderSector(2, 1);
    link.type = i == 1 ? 0x05 : 0xC5;
    link.endHead = 15;
    link.endCylSec = layout::PackCylinderSector(2, 63);
    layout::WritePartitionEntry(links, i, link);
  }
  links[510] = 0x55;
  links[511] = 0xAA;
  Put(options.image, Lba(2, 0, 1), links);
  Put(options.image, Lba(2, 1, 1), test::DosBootSector());
  ProgramRig p(std::move(options));
  const std::string before = p.ImageBytes();
  // The record on cylinder 1 lies in the MBR's entry; the one on cylinder 3
  // lies outside it and is offered as an extended entry.
  p.Type("PF").Type(AtFind(true)).Type(AtOfferedFind(true)).Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 12u);
  const ScreenShot& table = p.Shot(kFirstActionWait);
  EXPECT_TEXT_AT(table, 5, 16, " 6    1    1    1       15   1    63      I      63      945   ");
  EXPECT_TEXT_AT(table, 5, 17, " 5    0    3    1       15   3    63      I      3024    1008  ");
  const ScreenShot& copy = p.Shot(kFirstActionWait + 1);
  ExpectSearchTitle(copy, "[ FIND XPBR ]");
  EXPECT_EQ(Progress(copy), " HEAD = 0      CYL = 1      SEC = 1     ");
  EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 4)), " HEAD = 0      CYL = 3      SEC = 1     ");
  // The first sector of every track from cylinder 1 on, cylinder by
  // cylinder; a found record's drive checked at head 1, then the MBR read
  // to judge the put-back, before the next track. The record outside the
  // MBR's entry is read once more as the put-back follows its chain.
  std::vector<test::DiskCall> expected = {{'R', true, 0x80, 0, 0, 1}};
  for (int cylinder = 1; cylinder < kCylinders; ++cylinder) {
    for (int head = 0; head < kHeads; ++head) {
      expected.push_back({'R', true, 0x80, cylinder, head, 1});
      if (head == 0 && cylinder != 2) {
        expected.push_back({'R', true, 0x80, cylinder, 1, 1});
        expected.push_back({'R', true, 0x80, 0, 0, 1});
      }
      if (head == 0 && cylinder == 3) expected.push_back({'R', false, 0x80, 3, 0, 1});
    }
  }
  EXPECT_EQ(p.calls->Transfers(), expected);
  EXPECT_EQ(p.ImageBytes(), before);
  EXPECT_TRUE(p.rig->Pauses().empty());
}

TEST(FindXpbrTest, NothingFromCylinderOneOnIsASearchThatFailed) {
  ProgramOptions options;
  options.image = Disk();
  ProgramRig p(std::move(options));
  p.Type("PF").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(MessageBoxes(p), std::vector<std::string>{"Search failed."});
  const ScreenShot& box = p.rig->Pauses()[0];
  EXPECT_EQ(Progress(box), " HEAD = 15     CYL = 3      SEC = 1     ");
}

// The four-cylinder disk with ten whole tracks and five sectors of a
// partial fifth cylinder after it: the BIOS counts four cylinders, and the
// partial one (the tail) is read by LBA.
constexpr size_t kTailSectors = 10 * kSectors + 5;
constexpr size_t kTailStart = size_t(kCylinders) * kHeads * kSectors;

std::string DiskWithTail() {
  std::string image = Disk();
  image.resize((kTailStart + kTailSectors) * layout::kSectorSize, '\0');
  return image;
}

// An extended partition record at the first sector of a track whose logical
// drive (type 06h) starts at the record's next sector, its boot sector there.
void PlantRecordAt(std::string& image, int cylinder, int head) {
  Sector s{};
  layout::PartitionEntry drive;
  drive.startHead = static_cast<uint8_t>(head);
  drive.startCylSec = layout::PackCylinderSector(uint16_t(cylinder), 2);
  drive.type = 0x06;
  drive.endHead = static_cast<uint8_t>(head);
  drive.endCylSec = layout::PackCylinderSector(uint16_t(cylinder), 63);
  drive.rba = 1;
  drive.total = 62;
  layout::WritePartitionEntry(s, 0, drive);
  s[510] = 0x55;
  s[511] = 0xAA;
  Put(image, Lba(cylinder, head, 1), s);
  Put(image, Lba(cylinder, head, 2), test::DosBootSector());
}

TEST(WholeDiskSearchTest, EachSearchReachesTheSectorsPastTheLastWholeCylinder) {
  struct Case {
    const char* name;
    const char* keys;  // the menu and the action
    void (*plant)(std::string& image);
    std::string progress;  // at the find's copy question
    bool offered = true;   // the find can be put back: one question more
    // A found record read once more in the tail: the put-back follows its chain.
    uint64_t chainRead = 0;
  } cases[] = {
      {"MBR copy in the last sector", "PL",
       [](std::string& image) { PlantMbrCopy(image, kTailStart + kTailSectors - 1); },
       ProgressLine(10, 4, 5), false},
      // Its parameter block's size runs past the disk's end: nothing to offer.
      {"boot sector in the tail", "BF",
       [](std::string& image) {
         std::fill_n(image.begin() + test::kDosBootLba * layout::kSectorSize, layout::kSectorSize,
                     '\0');
         Put(image, Lba(4, 3, 7), test::DosBootSector());
       },
       ProgressLine(3, 4, 7), false},
      {"extended record at a tail track's first sector", "PF",
       [](std::string& image) { PlantRecordAt(image, 4, 6); },
       " HEAD = 6      CYL = 4      SEC = 1     ", true, Lba(4, 6, 1)},
      {"extended record at head 7, sector 1", "PF",
       [](std::string& image) { PlantRecordAt(image, 2, 7); },
       " HEAD = 7      CYL = 2      SEC = 1     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOptions options;
    options.image = DiskWithTail();
    c.plant(options.image);
    ProgramRig p(std::move(options));
    p.Type(c.keys).Type(c.offered ? AtOfferedFind(true) : AtFind(true)).Type(kLeave);
    ASSERT_EQ(p.Main(), 0);
    EXPECT_EQ(p.program->repairGeometry, (common::DiskGeometry{15, 4, 63}));
    ASSERT_EQ(p.Waits(), c.offered ? 9u : 8u) << "exactly one find";
    EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 1)), c.progress);
    EXPECT_EQ(MessageBoxes(p), std::vector<std::string>{}) << "no disk error, one find";
    // The tail read once by LBA, in tracks (the track scans) or their first sectors.
    std::vector<std::pair<uint64_t, int>> tail, expected;
    for (size_t i = 0; i < p.calls->calls.size(); ++i) {
      const test::DiskCall& call = p.calls->calls[i];
      if (call.op == 'L' && call.lba % kSectors == 0)
        tail.push_back({call.lba, p.calls->counts[i]});
    }
    const bool xpbr = std::string(c.keys) == "PF";
    for (uint64_t lba = kTailStart; lba < kTailStart + kTailSectors; lba += kSectors) {
      expected.push_back({lba, xpbr ? 1
                                    : static_cast<int>(std::min<uint64_t>(
                                          kSectors, kTailStart + kTailSectors - lba))});
      if (lba == c.chainRead) expected.push_back({lba, 1});
    }
    EXPECT_EQ(tail, expected);
  }
}

TEST(WholeDiskSearchTest, AFindPastTheLastWholeCylinderShowsItsLba) {
  ProgramOptions options;
  options.image = DiskWithTail();
  // Three finds: the third, in the tail, on the row the stop window leaves in view.
  PlantMbrCopy(options.image, Lba(0, 0, 7));
  PlantMbrCopy(options.image, Lba(0, 0, 9));
  PlantMbrCopy(options.image, Lba(4, 2, 10));
  ProgramRig p(std::move(options));
  test::ScreenKeyboard* keyboard = p.rig->keyboard;
  p.calls->onCall = [=](const test::DiskCall& c) {
    if (c.op == 'L' && c.lba == Lba(4, 3, 1)) keyboard->typeAhead.push_back(pc::key::Escape);
  };
  p.Type("PL").Type(AtFind(true)).Type(AtFind(true)).Type(AtFind(true)).Type("y").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  const ScreenShot& stop = p.Shot(kFirstActionWait + 9);
  EXPECT_TEXT_AT(stop, 11, 13, " Would you like to stop current operation (Y/N)? ");
  EXPECT_EQ(stop.Text(6, 16, 50),
            " Found at head: 2  cyl: 4  sec: 10  LBA: " + std::to_string(Lba(4, 2, 10)) + "     ");
  EXPECT_TRUE(p.rig->Pauses().empty());
}

TEST(FindBrTest, FindsEveryHardDiskBootSectorAndShowsItsParameterBlock) {
  ProgramOptions options;
  options.image = Disk();
  Sector large = test::DosBootSector();
  large[19] = large[20] = 0;  // the count in the large field instead
  layout::WriteLe32(large, 32, 123456);
  Put(options.image, Lba(2, 5, 9), large);
  Sector diskette = test::FormattedDisketteBoot();  // no hard disk boot sector
  Put(options.image, Lba(1, 2, 3), diskette);
  ProgramRig p(std::move(options));
  const std::string before = p.ImageBytes();
  p.Type("BF").Type(AtFind(true)).Type(AtFind(false)).Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  ASSERT_EQ(p.Waits(), 11u);
  const ScreenShot& bpb = p.Shot(kFirstActionWait);
  ExpectWindow(bpb, {10, 6, 72, 20, 0x0F, 0xF4, 0, true, "[ BIOS PARAMETER BLOCK ]"});
  const std::vector<std::string> lines = {
      " SECTOR SIZE   = 512", " SEC PER CLU   = 4",    " RESERVED SECS = 1",  " FAT COUNT     = 2",
      " ROOT SIZE     = 512", " TOTAL SECS    = 1953", " MEDIA DESC    = F8", " SEC PER FAT   = 2"};
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TEXT_AT(bpb, 11, 8 + static_cast<int>(i), lines[i]) << i;
  EXPECT_TEXT_AT(bpb, 11, 17, " Press a key to continue . . .");
  ExpectSearchTitle(p.Shot(kFirstActionWait + 1), "[ FIND BR ]");
  EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 1)), ProgressLine(1, 0, 1));
  EXPECT_TEXT_AT(p.Shot(kFirstActionWait + 3), 11, 13, " TOTAL SECS    = 123456");
  EXPECT_EQ(Progress(p.Shot(kFirstActionWait + 4)), ProgressLine(5, 2, 9));
  EXPECT_EQ(p.ImageBytes(), before);
  EXPECT_TRUE(p.rig->Pauses().empty());
  EXPECT_EQ(p.windowCounts[kFirstActionWait + 6], p.windowCounts[1]);
}

TEST(FindBrTest, ADiskWithoutBootSectorsFailsEachTime) {
  ProgramOptions options;
  options.image = Disk();
  std::fill_n(options.image.begin() + test::kDosBootLba * layout::kSectorSize, layout::kSectorSize,
              '\0');
  ProgramRig p(std::move(options));
  p.Type("BFF").Type(kLeave);
  ASSERT_EQ(p.Main(), 0);
  EXPECT_EQ(MessageBoxes(p), (std::vector<std::string>{"Search failed.", "Search failed."}));
  EXPECT_EQ(TrackReads(p).size(), size_t(2 * kCylinders * kHeads));
}

}  // namespace
}  // namespace qmx::repair
