#include "scanner/app/bootcheck.h"

#include <functional>
#include <string>

#include "common/format.h"
#include "scanner/app/readonlyimage.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"

namespace qmx::scan {
namespace {

constexpr uint8_t kHardDisk = 0x80;

void Print(Scanner& s, const std::string& text) {
  s.pc.console().Write(text);
}

// The script line of one boot record: named by its drive letter, and on the
// host by the image that holds it.
struct BootObject {
  ScanRecord record;
  explicit BootObject(Scanner& s, uint8_t biosDrive, char letter, const char* what) {
    record.path = std::string(1, letter) + ": " + what;
    if (auto* images = dynamic_cast<pc::ImageBiosDisks*>(&s.pc.disks()))
      record.hostPath = images->ImagePath(biosDrive);
    record.detector = "boot record";
  }
  void Verdict(const BootCheck& check) { SetBootRecordVerdict(record, check); }
  void Write(Scanner& s) const {
    s.progress.BeforeOutput();
    WriteRecord(s.output, record, s.scriptOut);
  }
};

void Infected(Scanner& s, const std::string& name) {
  AlarmBeep(s.pc, s.settings.beep);
  Print(s, common::Format(" INFECTED\r\n   %-13s found.\r\n", ShownText(name).c_str()));
}

// The result line of an infected or suspicious record; false for a clean one.
bool SayFinding(Scanner& s, const BootCheck& check) {
  if (check.verdict == BootVerdict::Infected) {
    Infected(s, check.name);
    return true;
  }
  if (check.verdict != BootVerdict::Suspicious) return false;
  AlarmBeep(s.pc, s.settings.beep);
  // The habits are a guess: a standard loader (syslinux's MBR) shows one too.
  Print(s, " SUSPICIOUS\r\n   A known boot loader may look like this.\r\n");
  return true;
}

[[nodiscard]] BootOutcome ReadError(Scanner& s, const char* message) {
  s.run.NoteUnchecked();
  LowBeep(s.pc, s.settings.beep);
  Print(s, " ERROR\r\n");
  Print(s, message);
  s.pc.clock().Delay(4000);
  return BootOutcome::ReadError;
}

// A record read and free of viruses that is no boot record of its kind: said
// as not checked where "OK" would have been, in the log too, and counted as
// something not checked.
[[nodiscard]] BootOutcome NotChecked(Scanner& s, const BootObject& object) {
  s.run.NoteUnchecked();
  object.Write(s);
  const std::string& why = object.record.name;
  Print(s, " " + why + ": not checked\r\n");
  ReportLine(s, common::Format(" %-40s NOT CHECKED\r\n   %s.\r\n", object.record.path.c_str(),
                               why.c_str()));
  return BootOutcome::NotChecked;
}

// After an infected or suspicious record: the key, the removal and its
// result. A record that was replaced is said with where its old contents
// are kept, on the screen and in the log.
[[nodiscard]] BootOutcome AttemptRemoval(Scanner& s, uint8_t drive,
                                         const std::function<BootRemoval()>& remove,
                                         BootObject& object) {
  WaitForKey(s.pc, kPressAKey, false);
  Print(s, "\r\n Attempting to remove the virus . . .\r\n");
  const BootRemoval removal = remove();
  if (removal.noParameterBlock)
    Print(s, "\r\n Failed to construct a valid BPB for the diskette!\r\n");
  const std::string readOnly = removal.removed ? std::string() : ContainerImageNotWritten(s, drive);
  if (readOnly.empty())
    Print(s, common::Format(" Virus is%sremoved.\r\n", removal.removed ? " " : " NOT "));
  else
    Print(s, " Virus is NOT removed: " + readOnly + ".\r\n");
  if (removal.removed) {
    const std::string line =
        std::string(drive >= 0x80 ? " Master boot record" : " Diskette boot sector") +
        (removal.journal.empty()
             ? " replaced; no undo journal was kept."
             : " replaced; the old sector is in the undo journal " + removal.journal);
    Print(s, line + "\r\n");
    ReportLine(s, line);
    object.record.actions.push_back(line.substr(1));
  } else {
    LowBeep(s.pc, s.settings.beep);
    object.record.actions.push_back("Virus is NOT removed.");
  }
  object.Write(s);
  s.pc.clock().Delay(3000);
  return BootOutcome::Finding;
}

// Nobody at the keyboard confirms a rewrite: without -E the finding is only
// reported, with the way to remove it. A record found by its habits alone may
// be a boot loader, so -E rewrites only one that a virus record names.
bool Unattended(Scanner& s, const BootCheck& check) {
  if (s.pc.keyboard().Interactive()) return false;
  if (check.verdict == BootVerdict::Suspicious) {
    Print(s, " Virus is NOT removed: only a known virus is removed unattended.\r\n");
  } else if (s.settings.eraseFile) {
    return false;
  } else {
    Print(s, " Virus is NOT removed. To remove it, run TORVAIN again with -E.\r\n");
  }
  s.pc.clock().Delay(3000);
  return true;
}

}  // namespace

void SetBootRecordVerdict(ScanRecord& record, const BootCheck& check) {
  if (check.verdict == BootVerdict::Infected) {
    record.verdict = ScanRecord::Verdict::Infected;
    record.name = check.name;
    record.offset = check.offset;
  } else if (check.verdict == BootVerdict::Suspicious) {
    record.verdict = ScanRecord::Verdict::Suspicious;
    record.name = "Heuristic";
  } else if (check.verdict == BootVerdict::Unreadable) {
    record.verdict = ScanRecord::Verdict::Error;
    record.name = "cannot be read";
  } else if (check.verdict == BootVerdict::NotBootRecord) {
    record.verdict = ScanRecord::Verdict::Unchecked;
    record.name = check.name;
  }
}

BootScanContext MakeBootScanContext(Scanner& scanner) {
  return BootScanContext{scanner.pc, scanner.diskHandler, scanner.signatures};
}

BootOutcome ScanHardDiskBootRecords(Scanner& s, char letter) {
  BootScanContext context = MakeBootScanContext(s);
  // An unreadable master boot record is reported and the DOS boot sector still checked.
  const BootCheck mbr = CheckMasterBootRecord(context);
  BootObject mbrObject(s, kHardDisk, letter, "master boot record");
  mbrObject.Verdict(mbr);
  if (mbr.verdict == BootVerdict::Unreadable) {
    mbrObject.Write(s);
    // Said, and the DOS boot sector is checked all the same: its outcome is the disk's.
    (void)ReadError(s, " Error reading master boot sector!\r\n");
  } else if (mbr.verdict == BootVerdict::NotBootRecord) {
    // Said, and the DOS boot sector is checked all the same.
    (void)NotChecked(s, mbrObject);
  } else if (SayFinding(s, mbr)) {
    if (Unattended(s, mbr)) {
      mbrObject.Write(s);
      return BootOutcome::Finding;
    }
    return AttemptRemoval(
        s, kHardDisk, [&context] { return RemoveMbrVirus(context); }, mbrObject);
  } else {
    mbrObject.Write(s);
  }
  const BootCheck dos = CheckDosBootSector(context, mbr.noDosPartition);
  BootObject dosObject(s, kHardDisk, letter, "DOS boot sector");
  dosObject.Verdict(dos);
  if (dos.verdict == BootVerdict::NotBootRecord) return NotChecked(s, dosObject);
  dosObject.Write(s);
  if (dos.verdict == BootVerdict::Unreadable)
    return ReadError(s, " Error reading DOS boot sector!\r\n");
  if (dos.verdict == BootVerdict::Clean) {
    Print(s, " OK\r\n");
    return BootOutcome::Clean;
  }
  // An infected DOS boot sector is only reported: rebuilding it needs the
  // system files, which SYS puts back.
  Infected(s, dos.name);
  Print(s, " Boot from a clean DOS diskette, and run SYS C: to remove the virus.\r\n");
  WaitForKey(s.pc, kPressAKey, false);
  return BootOutcome::Finding;
}

BootOutcome ScanDisketteBootSector(Scanner& s, uint8_t biosDrive, char letter) {
  BootScanContext context = MakeBootScanContext(s);
  const BootCheck check = CheckDisketteBootSector(context, biosDrive);
  BootObject object(s, biosDrive, letter ? letter : static_cast<char>('A' + biosDrive),
                    "boot sector");
  object.Verdict(check);
  if (check.verdict == BootVerdict::Unreadable) {
    object.Write(s);
    return ReadError(s, " Error reading the floppy boot sector!\r\n");
  }
  if (check.verdict == BootVerdict::NotBootRecord) return NotChecked(s, object);
  if (!SayFinding(s, check)) {
    object.Write(s);
    Print(s, " OK\r\n");
    s.pc.clock().Delay(1000);
    return BootOutcome::Clean;
  }
  if (Unattended(s, check)) {
    object.Write(s);
    return BootOutcome::Finding;
  }
  return AttemptRemoval(
      s, biosDrive, [&context, biosDrive] { return RemoveDisketteBootVirus(context, biosDrive); },
      object);
}

BootOutcome ScanBootRecords(Scanner& s, int dosDrive) {
  const DriveBootRecords records = BootRecordsOfDrive(s.pc, dosDrive);
  Print(s, "\r\n Scanning MBR/BR for viruses . . .       ");
  const char letter = static_cast<char>('A' + dosDrive);
  return records.hardDisk ? ScanHardDiskBootRecords(s, letter)
                          : ScanDisketteBootSector(s, records.biosDrive, letter);
}

}  // namespace qmx::scan
