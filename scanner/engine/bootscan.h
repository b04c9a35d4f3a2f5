// Boot records: the check of the master boot record, the hard disk's DOS boot
// sector and the diskette boot sector before a drive is walked, their
// cleaning, and the start-up test for a boot virus hiding in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/disk.h"
#include "pc/machine.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// What the boot record checks need from the scanner.
struct BootScanContext {
  pc::Machine& pc;
  common::DiskHandler& handler;
  const SignatureDatabase& db;
  bool beep = true;
  // Remove what is found when nobody is at the keyboard to confirm it (the
  // scanner's -E). Without it an unattended run only reports the finding.
  bool removeUnattended = false;
  // Writes an action on the user's disk (a boot record replaced) to the report log.
  std::function<void(const std::string&)> log = {};
};

// Results of the checks: clean, infected or suspicious (removed or not), or
// the record could not be read.
constexpr int kBootClean = 0;
constexpr int kBootFinding = -1;
constexpr int kBootReadError = -2;

// Each gives kBootClean, kBootFinding or kBootReadError, printing its own
// result line.
int ScanBootRecords(BootScanContext& context, int dosDrive, std::span<uint8_t, 512> work);
int ScanHardDiskBootRecords(BootScanContext& context, std::span<uint8_t, 512> work);
int ScanDisketteBootSector(BootScanContext& context, uint8_t biosDrive, std::span<uint8_t, 512> work);
// 0 when a clean record was written, -1 otherwise.
int RemoveMbrVirus(BootScanContext& context);
int RemoveDisketteBootVirus(BootScanContext& context, uint8_t biosDrive);
// Boot virus code by its habits: fixed sequences, or taking memory from the
// BIOS's base memory size while touching the INT 13h vector.
bool IsSuspiciousBootSector(std::span<const uint8_t, 512> sector);
// 1 when the MBR read past the INT 13h vector and through it differ.
int DetectMbrStealth(BootScanContext& context);

}  // namespace qmx::scan
