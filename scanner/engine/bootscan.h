// Boot records: the check of the master boot record, the hard disk's DOS boot
// sector and a diskette's boot sector, their cleaning, and the start-up test
// for a boot virus hiding in memory. Each step gives what it found; what is
// said to the person, and whether a removal is asked for, is the program's
// business (scanner/app/bootcheck.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/disk.h"
#include "layout/sector.h"
#include "pc/machine.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// What the boot record checks need from the scanner.
struct BootScanContext {
  pc::Machine& pc;
  common::DiskHandler& handler;
  const SignatureDatabase& db;
};

enum class BootVerdict {
  Clean,
  Infected,    // a known virus, named
  Suspicious,  // boot virus habits (see IsSuspiciousBootSector)
  Unreadable,  // the record could not be read, even after a reset
  // Read, and free of viruses, but no boot record of its kind (all zeros, no
  // 55AA signature, no parameter block): clean code was never there to be
  // checked, so it is not called clean.
  NotBootRecord,
};

struct BootCheck {
  BootVerdict verdict = BootVerdict::Clean;
  std::string name;  // the virus when infected; why it is no boot record when NotBootRecord
  // For the master boot record: its partition table has no DOS partition.
  bool noDosPartition = false;
  // When infected: the byte offset in the sector where the signature begins.
  std::optional<uint16_t> offset{};
};

// The checks read through the disk handler (with its reset and second try).
// The master boot record and a diskette's boot sector are judged by the
// signatures and by boot virus habits; the hard disk's DOS boot sector (head
// 1 of cylinder 0, where its first partition starts) by the signatures only.
// A virus is looked for first, whatever the sector is: only a sector with
// none is then found to be no boot record.
[[nodiscard]] BootCheck CheckMasterBootRecord(BootScanContext& context);
// `noDosPartition` from the master boot record's check: it says why the
// sector is no DOS boot sector.
[[nodiscard]] BootCheck CheckDosBootSector(BootScanContext& context, bool noDosPartition = false);
[[nodiscard]] BootCheck CheckDisketteBootSector(BootScanContext& context, uint8_t biosDrive);

// A boot record read from somewhere else than the machine's disks (a disk
// image met in a walk), judged as the checks above judge their sector.
enum class BootRecordKind { MasterBootRecord, DosBootSector, DisketteBootSector };
[[nodiscard]] BootCheck JudgeBootRecord(const SignatureDatabase& db,
                                        std::span<const uint8_t, layout::kSectorSize> sector,
                                        BootRecordKind kind);

// Which boot records stand behind a DOS drive: the hard disk's, or those of
// a diskette drive (on a machine with one diskette drive B: is A:).
struct DriveBootRecords {
  bool hardDisk = false;
  uint8_t biosDrive = 0x80;
};
DriveBootRecords BootRecordsOfDrive(pc::Machine& machine, int dosDrive);

// What a removal did.
struct BootRemoval {
  bool removed = false;
  // A diskette whose boot sector would have had no valid parameter block:
  // nothing was written.
  bool noParameterBlock = false;
  std::string journal;  // where the old sector is kept, "" when no journal is kept
};

// The master boot record replaced by the clean code with the disk's own
// partition table, written only when the result would boot the disk.
[[nodiscard]] BootRemoval RemoveMbrVirus(BootScanContext& context);
// A diskette's boot sector replaced by the non-system boot code with the
// diskette's parameter block.
[[nodiscard]] BootRemoval RemoveDisketteBootVirus(BootScanContext& context, uint8_t biosDrive);

// Why a sector is no master boot record or no DOS boot sector (the scanner's
// test, common/bootrec.h), as "not a master boot record (all zeros)"; "" when
// it is one.
std::string WhyNotMasterBootRecord(std::span<const uint8_t, layout::kSectorSize> sector);
std::string WhyNotDosBootSector(std::span<const uint8_t, layout::kSectorSize> sector);
// True when an entry of the partition table is a FAT partition.
bool HasDosPartition(std::span<const uint8_t, layout::kSectorSize> mbr);

// Boot virus code by its habits: fixed sequences, or taking memory from the
// BIOS's base memory size while touching the INT 13h vector. None of these is
// a virus's own bytes, so ordinary boot loaders can show them too (syslinux's
// master boot records set up their stack exactly so).
enum class BootCodeHabit {
  None,
  Segment07C0,      // CLI; MOV AX,07C0h; MOV DS,AX; MOV DI,...
  BaseMemoryShift,  // the base memory size turned into a segment with a shift by CL
  StackAt7C00,      // MOV DS,AX; MOV SS,AX; MOV SP,7C00h
  MemoryAndVector,  // counted: base memory size, CL loads and shifts, the INT 13h vector
};
// The first habit the sector shows, the fixed sequences before the counts.
BootCodeHabit FindBootCodeHabit(std::span<const uint8_t, layout::kSectorSize> sector);
bool IsSuspiciousBootSector(std::span<const uint8_t, layout::kSectorSize> sector);
// True when the MBR read past the INT 13h vector and through it differ.
[[nodiscard]] bool DetectMbrStealth(BootScanContext& context);

}  // namespace qmx::scan
