// Drive scans and the directory walk: one line per file, findings in colour,
// the delete question, drive totals; the ignore lists and the directory stack.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/app/settings.h"

namespace qmx::scan {

void ScanDriveRoot(Scanner& scanner, int drive);
void ScanDrive(Scanner& scanner, int drive, const std::string& startDirectory);
// Walks the tree and counts the files it scanned into `counter`.
void WalkDirectoryTree(Scanner& scanner, const std::string& startDirectory, unsigned& counter);
// The verdict of one file after the date test, with its report line and quarantine copy.
int ScanFileEntry(Scanner& scanner, const std::string& path, uint32_t size, uint16_t date,
                  std::string& name);
// A single file named on the command line: its own progress line, verdict and key wait.
void ScanSingleFile(Scanner& scanner, const std::string& path);

int IsScannableName(std::string_view name);
int HasFutureYear(uint16_t packedDate);
void RebootPrompt(Scanner& scanner);

int AddIgnoreEntry(Scanner& scanner, IgnoreKind kind, std::string_view path);
int IsIgnored(const Scanner& scanner, IgnoreKind kind, std::string_view path);
void FreeIgnoreLists(Scanner& scanner);

}  // namespace qmx::scan
