#include "scanner/engine/bootscan.h"

#include <algorithm>
#include <array>

#include "common/bootrec.h"
#include "common/doshelp.h"
#include "common/format.h"
#include "scanner/engine/match.h"

namespace qmx::scan {
namespace {

constexpr uint8_t kHardDisk = 0x80;
constexpr std::array<uint8_t, 7> kSuspiciousCode[] = {
    {0xFA, 0xB8, 0xC0, 0x07, 0x8E, 0xD8, 0xBF},
    {0x13, 0x04, 0xE3, 0x70, 0xB1, 0x06, 0xD3},
    {0x8E, 0xD8, 0x8E, 0xD0, 0xBC, 0x00, 0x7C},
};

void Print(BootScanContext& c, const std::string& text) { c.pc.console().Write(text); }

void WaitForKey(BootScanContext& c) {
  c.pc.console().Flush();
  c.pc.keyboard().ReadKey();
}

void Infected(BootScanContext& c, const std::string& name) {
  common::AlarmBeep(c.pc, c.beep);
  Print(c, common::Format(" INFECTED\r\n   %-13s found.\r\n", name.c_str()));
}

// A known virus, or else boot virus habits, with the result line for either.
bool FindBootVirus(BootScanContext& c, std::span<const uint8_t, 512> sector) {
  std::string name;
  if (MatchSignatures(c.db, sector, name, scankind::Boot)) {
    Infected(c, name);
    return true;
  }
  if (!IsSuspiciousBootSector(sector)) return false;
  common::AlarmBeep(c.pc, c.beep);
  Print(c, " SUSPICIOUS\r\n");
  return true;
}

int ReadError(BootScanContext& c, const char* message) {
  common::LowBeep(c.pc, c.beep);
  Print(c, " ERROR\r\n");
  Print(c, message);
  c.pc.clock().Delay(4000);
  return kBootReadError;
}

// After an infected or suspicious record: the key, the removal and its
// result. A record that was replaced is said with where its old contents
// are kept, on the screen and in the log.
int AttemptRemoval(BootScanContext& c, uint8_t drive, const std::function<int()>& remove) {
  Print(c, "\r\n Press a key to continue . . .");
  WaitForKey(c);
  Print(c, "\r\n Attempting to remove the virus . . .\r\n");
  const int removed = remove();
  Print(c, common::Format(" Virus is%sremoved.\r\n", removed == 0 ? " " : " NOT "));
  if (removed == 0) {
    const std::string journal = c.pc.disks().JournalPath(drive);
    const std::string line = std::string(drive >= 0x80 ? " Master boot record" : " Diskette boot sector") +
                             (journal.empty() ? " replaced; no undo journal was kept."
                                              : " replaced; the old sector is in the undo journal " + journal);
    Print(c, line + "\r\n");
    if (c.log) c.log(line);
  }
  if (removed != 0) common::LowBeep(c.pc, c.beep);
  c.pc.clock().Delay(3000);
  return kBootFinding;
}

// Nobody at the keyboard confirms a rewrite: without -E the finding is only
// reported, with the way to remove it.
bool Unattended(BootScanContext& c) {
  if (c.pc.keyboard().Interactive() || c.removeUnattended) return false;
  Print(c, " Virus is NOT removed. To remove it, run TORVAIN again with -E.\r\n");
  c.pc.clock().Delay(3000);
  return true;
}

}  // namespace

bool IsSuspiciousBootSector(std::span<const uint8_t, 512> s) {
  int memoryRefs = 0, clLoads = 0, clShifts = 0, vectorRefs = 0;
  for (size_t at = 0; at <= 510; ++at) {
    for (const auto& code : kSuspiciousCode)
      if (at + code.size() <= s.size() && std::equal(code.begin(), code.end(), s.begin() + at)) return true;
    if (at + 1 >= s.size()) continue;
    const uint8_t a = s[at], b = s[at + 1];
    if (a == 0x13 && b == 0x04) ++memoryRefs;  // 0413h: base memory size
    if (a == 0xB1 && b == 0x06) {              // MOV CL,6
      ++clLoads;
      if (at + 2 < s.size() && s[at + 2] == 0xD3) ++clShifts;  // and a shift by CL
    }
    if ((a == 0x4C || a == 0x4E) && b == 0x00) ++vectorRefs;  // 004Ch/004Eh: the INT 13h vector
  }
  return clLoads >= 1 &&
         ((memoryRefs >= 2 && vectorRefs >= 2) || (clShifts >= 1 && memoryRefs >= 1 && vectorRefs >= 1));
}

int RemoveMbrVirus(BootScanContext& c) {
  std::array<uint8_t, 512> current{}, clean{};
  if (c.pc.disks().ReadThroughVector(kHardDisk, 0, 0, 1, 1, current) != pc::biosstatus::Ok) return -1;
  common::BuildCleanMbr(current, clean);
  // Only a record that would boot the disk is written.
  const auto check = [&c](const layout::PartitionEntry& e) { return common::CheckActiveBootSector(c.pc, e); };
  if (common::IsValidMbr(clean, common::BootRecordRules::ForScanner(), check) != 0) return -1;
  return common::WriteBootSector(c.pc, c.handler, kHardDisk, clean) == 0 ? 0 : -1;
}

int RemoveDisketteBootVirus(BootScanContext& c, uint8_t biosDrive) {
  std::array<uint8_t, 512> fresh{};
  if (common::BuildFloppyBootSector(c.pc, biosDrive, fresh) != 0) return -1;
  if (!common::IsDosBootSector(fresh)) {
    Print(c, "\r\n Failed to construct a valid BPB for the diskette!\r\n");
    return -1;
  }
  return common::WriteBootSector(c.pc, c.handler, biosDrive, fresh) == 0 ? 0 : -1;
}

int ScanHardDiskBootRecords(BootScanContext& c, std::span<uint8_t, 512> work) {
  // An unreadable master boot record is reported and the DOS boot sector still checked.
  if (common::ReadBootSector(c.pc, c.handler, kHardDisk, work) != 0) {
    ReadError(c, " Error reading master boot sector!\r\n");
  } else if (FindBootVirus(c, work)) {
    if (Unattended(c)) return kBootFinding;
    return AttemptRemoval(c, kHardDisk, [&c] { return RemoveMbrVirus(c); });
  }
  if (common::ReadDosBootSector(c.pc, c.handler, kHardDisk, work) != 0)
    return ReadError(c, " Error reading DOS boot sector!\r\n");
  std::string name;
  if (!MatchSignatures(c.db, work, name, scankind::Boot)) {
    Print(c, " OK\r\n");
    return kBootClean;
  }
  // An infected DOS boot sector is only reported: rebuilding it needs the
  // system files, which SYS puts back.
  Infected(c, name);
  Print(c, " Boot from a clean DOS diskette, and run SYS C: to remove the virus.\r\n");
  Print(c, "\r\n Press a key to continue . . .");
  WaitForKey(c);
  return kBootFinding;
}

int ScanDisketteBootSector(BootScanContext& c, uint8_t biosDrive, std::span<uint8_t, 512> work) {
  if (common::ReadBootSector(c.pc, c.handler, biosDrive, work) != 0)
    return ReadError(c, " Error reading the floppy boot sector!\r\n");
  if (!FindBootVirus(c, work)) {
    Print(c, " OK\r\n");
    c.pc.clock().Delay(1000);
    return kBootClean;
  }
  if (Unattended(c)) return kBootFinding;
  return AttemptRemoval(c, biosDrive, [&c, biosDrive] { return RemoveDisketteBootVirus(c, biosDrive); });
}

int ScanBootRecords(BootScanContext& c, int dosDrive, std::span<uint8_t, 512> work) {
  const bool fixed = c.pc.dos().IoctlIsRemovable(dosDrive) == 1;
  // On a machine with one diskette drive B: is that drive under another name.
  uint8_t biosDrive = static_cast<uint8_t>(dosDrive);
  if (dosDrive == 1 && common::IsSingleFloppy(c.pc)) biosDrive = 0;
  Print(c, "\r\n Scanning MBR/BR for viruses . . .       ");
  return fixed ? ScanHardDiskBootRecords(c, work) : ScanDisketteBootSector(c, biosDrive, work);
}

int DetectMbrStealth(BootScanContext& c) {
  std::array<uint8_t, 512> past{}, through{};
  if (common::ReadBootSector(c.pc, c.handler, kHardDisk, past) != 0) return 0;
  // A failed read through the vector tells nothing either way.
  if (c.pc.disks().ReadThroughVector(kHardDisk, 0, 0, 1, 1, through) != pc::biosstatus::Ok) return 0;
  return past != through ? 1 : 0;
}

}  // namespace qmx::scan
