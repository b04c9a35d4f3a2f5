#include "scanner/engine/bootscan.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "common/bootrec.h"
#include "common/doshelp.h"
#include "pc/fatvolume.h"
#include "scanner/engine/match.h"

namespace qmx::scan {
namespace {

constexpr uint8_t kHardDisk = 0x80;
struct SuspiciousCode {
  std::array<uint8_t, 7> bytes;
  BootCodeHabit habit;
};
constexpr SuspiciousCode kSuspiciousCode[] = {
    {{0xFA, 0xB8, 0xC0, 0x07, 0x8E, 0xD8, 0xBF}, BootCodeHabit::Segment07C0},
    {{0x13, 0x04, 0xE3, 0x70, 0xB1, 0x06, 0xD3}, BootCodeHabit::BaseMemoryShift},
    {{0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C}, BootCodeHabit::StackAt7C00},
};

BootCheck Judge(const SignatureDatabase& db, std::span<const uint8_t, layout::kSectorSize> sector,
                bool habits) {
  BootCheck check;
  MatchPlace place;
  if (MatchSignatures(db, sector, check.name, ScanKind::Boot, place)) {
    check.verdict = BootVerdict::Infected;
    check.offset = static_cast<uint16_t>(place.offset);
  } else if (habits && IsSuspiciousBootSector(sector)) {
    check.verdict = BootVerdict::Suspicious;
  }
  return check;
}

// A record that holds no virus but is no boot record either is said so.
BootCheck Unless(BootCheck check, std::string why) {
  if (check.verdict == BootVerdict::Clean && !why.empty()) {
    check.verdict = BootVerdict::NotBootRecord;
    check.name = std::move(why);
  }
  return check;
}

bool AllZeros(std::span<const uint8_t> s) {
  return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; });
}

BootRemoval Removed(BootScanContext& c, uint8_t drive, bool written) {
  BootRemoval removal;
  removal.removed = written;
  if (written) removal.journal = c.pc.disks().JournalPath(drive);
  return removal;
}

// The first sector of the first DOS partition in the order DOS gives letters.
bool ReadFirstPartitionSector(BootScanContext& c,
                              std::array<uint8_t, layout::kSectorSize>& sector) {
  pc::BiosDisks& disks = c.pc.disks();
  const std::vector<pc::DosPartition> order =
      pc::DosPartitionOrder([&disks](uint64_t lba, std::span<uint8_t, layout::kSectorSize> s) {
        return disks.ReadSectors(kHardDisk, lba, 1, s) == pc::biosstatus::Ok;
      });
  return !order.empty() && order.front().start != 0 &&
         disks.ReadSectors(kHardDisk, order.front().start, 1, sector) == pc::biosstatus::Ok;
}

}  // namespace

BootCodeHabit FindBootCodeHabit(std::span<const uint8_t, layout::kSectorSize> s) {
  int memoryRefs = 0, clLoads = 0, clShifts = 0, vectorRefs = 0;
  for (size_t at = 0; at + 1 < layout::kSectorSize; ++at) {
    // The first byte before the whole comparison: every sector of every
    // image met in a walk comes here, and most positions fail at once.
    for (const auto& [code, habit] : kSuspiciousCode)
      if (s[at] == code[0] && at + code.size() <= s.size() &&
          std::equal(code.begin(), code.end(), s.subspan(at, code.size()).begin()))
        return habit;
    if (at + 1 >= s.size()) continue;
    const uint8_t a = s[at], b = s[at + 1];
    if (a == 0x13 && b == 0x04) ++memoryRefs;  // 0413h: base memory size
    if (a == 0xB1 && b == 0x06) {              // MOV CL,6
      ++clLoads;
      if (at + 2 < s.size() && s[at + 2] == 0xD3) ++clShifts;  // and a shift by CL
    }
    if ((a == 0x4C || a == 0x4E) && b == 0x00) ++vectorRefs;  // 004Ch/004Eh: the INT 13h vector
  }
  const bool counted = clLoads >= 1 && ((memoryRefs >= 2 && vectorRefs >= 2) ||
                                        (clShifts >= 1 && memoryRefs >= 1 && vectorRefs >= 1));
  return counted ? BootCodeHabit::MemoryAndVector : BootCodeHabit::None;
}

bool IsSuspiciousBootSector(std::span<const uint8_t, layout::kSectorSize> s) {
  return FindBootCodeHabit(s) != BootCodeHabit::None;
}

std::string WhyNotMasterBootRecord(std::span<const uint8_t, layout::kSectorSize> sector) {
  if (AllZeros(sector)) return "not a master boot record (all zeros)";
  if (!layout::HasBootSignature(sector)) return "not a master boot record (no 55AA signature)";
  return "";
}

std::string WhyNotDosBootSector(std::span<const uint8_t, layout::kSectorSize> sector) {
  if (AllZeros(sector)) return "not a DOS boot sector (all zeros)";
  if (!layout::HasBootSignature(sector)) return "not a DOS boot sector (no 55AA signature)";
  if (!common::IsDosBootSector(sector)) return "not a DOS boot sector (no valid parameter block)";
  return "";
}

bool HasDosPartition(std::span<const uint8_t, layout::kSectorSize> mbr) {
  // FAT12, FAT16 (small and large), FAT32 (CHS and LBA), FAT16 LBA.
  constexpr uint8_t kFatTypes[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E};
  for (int i = 0; i < layout::kPartitionEntryCount; ++i) {
    const uint8_t type = layout::ReadPartitionEntry(mbr, i).type;
    if (std::find(std::begin(kFatTypes), std::end(kFatTypes), type) != std::end(kFatTypes))
      return true;
  }
  return false;
}

BootCheck CheckMasterBootRecord(BootScanContext& c) {
  std::array<uint8_t, layout::kSectorSize> sector{};
  if (common::ReadBootSector(c.pc, c.handler, kHardDisk, sector) != 0)
    return {BootVerdict::Unreadable, {}};
  return JudgeBootRecord(c.db, sector, BootRecordKind::MasterBootRecord);
}

BootCheck CheckDosBootSector(BootScanContext& c, bool noDosPartition) {
  std::array<uint8_t, layout::kSectorSize> sector{};
  if (common::ReadDosBootSector(c.pc, c.handler, kHardDisk, sector) != 0)
    return {BootVerdict::Unreadable, {}};
  std::string why = WhyNotDosBootSector(sector);
  if (!why.empty() && noDosPartition) why = "no DOS partition";
  BootCheck check = Unless(Judge(c.db, sector, false), std::move(why));
  // Head 1 of cylinder 0 is where the first partition started when DOS
  // partitioned the disk; today's tools start it at sector 2048. When head 1
  // holds no boot sector, the one where the table's first DOS partition
  // starts is checked instead, so such a disk is not left unchecked.
  std::array<uint8_t, layout::kSectorSize> first{};
  if (check.verdict == BootVerdict::NotBootRecord && !noDosPartition &&
      ReadFirstPartitionSector(c, first) && WhyNotDosBootSector(first).empty())
    return Judge(c.db, first, false);
  return check;
}

BootCheck CheckDisketteBootSector(BootScanContext& c, uint8_t biosDrive) {
  std::array<uint8_t, layout::kSectorSize> sector{};
  if (common::ReadBootSector(c.pc, c.handler, biosDrive, sector) != 0)
    return {BootVerdict::Unreadable, {}};
  return JudgeBootRecord(c.db, sector, BootRecordKind::DisketteBootSector);
}

BootCheck JudgeBootRecord(const SignatureDatabase& db,
                          std::span<const uint8_t, layout::kSectorSize> sector,
                          BootRecordKind kind) {
  if (kind == BootRecordKind::MasterBootRecord) {
    BootCheck check = Unless(Judge(db, sector, true), WhyNotMasterBootRecord(sector));
    check.noDosPartition = layout::HasBootSignature(sector) && !HasDosPartition(sector);
    return check;
  }
  return Unless(Judge(db, sector, kind == BootRecordKind::DisketteBootSector),
                WhyNotDosBootSector(sector));
}

DriveBootRecords BootRecordsOfDrive(pc::Machine& machine, int dosDrive) {
  if (machine.dos().IoctlIsRemovable(dosDrive) == pc::RemovableAnswer::Fixed)
    return {true, kHardDisk};
  // On a machine with one diskette drive B: is that drive under another name.
  uint8_t biosDrive = static_cast<uint8_t>(dosDrive);
  if (dosDrive == 1 && common::IsSingleFloppy(machine)) biosDrive = 0;
  return {false, biosDrive};
}

BootRemoval RemoveMbrVirus(BootScanContext& c) {
  std::array<uint8_t, layout::kSectorSize> current{}, clean{};
  if (c.pc.disks().ReadThroughVector(kHardDisk, 0, 0, 1, 1, current) != pc::biosstatus::Ok)
    return {};
  common::BuildCleanMbr(current, clean);
  // Only a record that would boot the disk is written.
  const auto passes = [&c](const layout::PartitionEntry& e) {
    return common::ActiveBootSectorPasses(c.pc, e);
  };
  if (!common::IsValidMbr(clean, common::BootRecordRules::ForScanner(), passes)) return {};
  return Removed(c, kHardDisk, common::WriteBootSector(c.pc, c.handler, kHardDisk, clean) == 0);
}

BootRemoval RemoveDisketteBootVirus(BootScanContext& c, uint8_t biosDrive) {
  std::array<uint8_t, layout::kSectorSize> fresh{};
  if (common::BuildFloppyBootSector(c.pc, biosDrive, fresh) != 0) return {};
  if (!common::IsDosBootSector(fresh)) {
    BootRemoval removal;
    removal.noParameterBlock = true;
    return removal;
  }
  return Removed(c, biosDrive, common::WriteBootSector(c.pc, c.handler, biosDrive, fresh) == 0);
}

bool DetectMbrStealth(BootScanContext& c) {
  std::array<uint8_t, layout::kSectorSize> past{}, through{};
  if (common::ReadBootSector(c.pc, c.handler, kHardDisk, past) != 0) return false;
  // A failed read through the vector tells nothing either way.
  if (c.pc.disks().ReadThroughVector(kHardDisk, 0, 0, 1, 1, through) != pc::biosstatus::Ok)
    return false;
  return past != through;
}

}  // namespace qmx::scan
