// Drive scans and the directory walk: one line per file, findings in colour,
// the delete question, drive totals; the ignore lists and the directory stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/app/settings.h"

namespace qmx::scan {

void ScanDriveRoot(Scanner& scanner, int drive);
// The drive's boot records (unless told not to: a drive checked already in
// this run), the walk from the start directory, and the totals.
void ScanDrive(Scanner& scanner, int drive, const std::string& startDirectory, bool checkBootRecords = true);
// Walks the tree and counts the files it scanned into `counter`. Every
// directory is opened once, through the directory it was listed in; every
// file is read, copied and deleted there. What cannot be looked at is said.
void WalkDirectoryTree(Scanner& scanner, const std::string& startDirectory, unsigned& counter);
// Several files named on the command line: one line each, as the walk shows
// files, and their totals.
void ScanFileList(Scanner& scanner, const std::vector<std::string>& paths);
// The totals of a drive or of a list of files, when any file was scanned.
void ShowTotals(Scanner& scanner, unsigned counter);

// Where a file of the walk was listed: reads, copies and deletions go
// through the directory handle and the entry, never through the path.
struct WalkedFile {
  const pc::DosDir* directory = nullptr;
  const pc::FindEntry* entry = nullptr;
};
// The verdict of one file after the date test, with its report line and
// quarantine copy. `path` is the path as shown; without `where` the file is
// opened by that path.
int ScanFileEntry(Scanner& scanner, const std::string& path, uint32_t size, uint16_t date, std::string& name,
                  const WalkedFile& where = {});
// A single file named on the command line: its own progress line, verdict and key wait.
void ScanSingleFile(Scanner& scanner, const std::string& path);

int IsScannableName(std::string_view name);
int HasFutureYear(uint16_t packedDate);
void RebootPrompt(Scanner& scanner);

int AddIgnoreEntry(Scanner& scanner, IgnoreKind kind, std::string_view path);
int IsIgnored(const Scanner& scanner, IgnoreKind kind, std::string_view path);
void FreeIgnoreLists(Scanner& scanner);

}  // namespace qmx::scan
