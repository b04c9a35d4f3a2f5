// Drive scans and the directory walk: every directory of a tree, files named
// on the command line, drive totals, the ignore lists. What one file comes to
// and how it is told is in walk_file.h, the walk inside archives in
// walk_archive.h, the look-ahead of --jobs in walk_ahead.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/app/settings.h"
#include "scanner/app/walk_file.h"

namespace qmx::scan {

void ScanDriveRoot(Scanner& scanner, int drive);
// The drive's boot records (unless told not to: a drive checked already in
// this run), the walk from the start directory, and the totals.
void ScanDrive(Scanner& scanner, int drive, const std::string& startDirectory,
               bool checkBootRecords = true);
// Walks the tree and counts the files it scanned into `counter`. Every
// directory is opened once, through the directory it was listed in; every
// file is read, copied and deleted there. What cannot be looked at is said.
void WalkDirectoryTree(Scanner& scanner, const std::string& startDirectory, unsigned& counter);
// The same walk below a directory opened already (the root of a disk image's
// volume), named by `paths`, on the walking thread alone. `stopped` is set
// when the user stopped it.
void WalkOpenedTree(Scanner& scanner, std::shared_ptr<pc::DosDir> root, const ShownPaths& paths,
                    unsigned& counter, bool& stopped);
// A directory the walk could not look into: said, logged and counted as not checked.
void ReportSkippedDirectory(Scanner& scanner, const ShownPaths& paths, const std::string& reason);
// Several files named on the command line: one line each, as the walk shows
// files, and their totals.
void ScanFileList(Scanner& scanner, const std::vector<std::string>& paths);
// The totals of a drive or of a list of files, when any file was scanned.
void ShowTotals(Scanner& scanner, unsigned counter);

// True for the names whose extension the walk scans without -A.
bool IsScannableName(std::string_view name);
// True for a packed DOS date in 2080 or later.
bool HasFutureYear(uint16_t packedDate);
void RebootPrompt(Scanner& scanner);

// Adds an existing path to the list (at most 64 entries); a path starting
// with ';' and one listed already are passed over.
void AddIgnoreEntry(Scanner& scanner, IgnoreKind kind, std::string_view path);
bool IsIgnored(const Scanner& scanner, IgnoreKind kind, std::string_view path);
// True when the user left this host path out (--exclude for a file,
// --exclude-dir for a directory; for a file, a directory above it from
// `above` on too, as an archive's member paths hold them).
bool IsExcluded(const Scanner& scanner, std::string_view host, bool directory,
                size_t above = std::string_view::npos);

}  // namespace qmx::scan
