// One file's outcome and how it is told: the verdict after the date test,
// the result on the screen, the report line, the quarantine copy, the delete
// question and the script line. Files of the walk, members of archives and
// files named on the command line all end here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dosfs.h"
#include "scanner/app/settings.h"
#include "scanner/app/shownames.h"
#include "scanner/engine/filescan.h"

namespace qmx::scan {

class FileJob;
class ScanPool;

// Where a file of the walk was listed: reads, copies and deletions go
// through the directory handle and the entry, never through the path.
struct WalkedFile {
  const pc::DosDir* directory = nullptr;
  const pc::FindEntry* entry = nullptr;
};

// A file's DOS path as shown, and its host path: where it is on the host,
// or for a file inside a disk image or an archive the host path of what
// holds it followed by its path there ("/abs/d3.img/GAME/X.COM"), a name
// that is never opened on the host.
struct ShownPaths {
  std::string dos;
  std::string host;
  // The host paths of the files that enclose it, outermost first: the disk
  // image, then each archive.
  std::vector<std::string> containers{};
  // As the screen and the report log name it.
  std::string Displayed(const Scanner& scanner) const {
    return scanner.output.hostPaths && !host.empty() ? ShownText(host) : dos;
  }
};

// How an entry of a directory (shown and found on the host as given) is
// named on the screen and to the engine; `containers` are the directory's.
ShownPaths PathsIn(const std::string& inShown, const std::string& inHost,
                   const pc::FindEntry& entry, const std::vector<std::string>& containers = {});
// Where a DOS path is on the host, through the mounts, or its name inside
// the disk image that holds it (the image then goes into `containers`, when
// given); empty when neither.
std::string HostPathOf(Scanner& scanner, const std::string& dosPath,
                       std::vector<std::string>* containers = nullptr);
// A DOS path named on the command line or in a list, with its host names.
ShownPaths PathsOf(Scanner& scanner, const std::string& dosPath);

// The words of a DOS error met on `path`, with what is wrong with the disk
// image's volume when that is the cause ("Read fault: a file's chain of
// clusters loops").
std::string ErrorText(Scanner& scanner, std::string_view path, int rc);
// A DOS error as it is said on its own: its number and its words.
std::string DosErrorLine(int rc);

FileScanContext MakeFileScanContext(Scanner& scanner);

// A file whose verdict was begun ahead of the walk, by the pool of --jobs.
struct AheadScan {
  ScanPool& pool;
  FileJob& job;
  size_t index;  // the file's place in the job
};

// The archive on disk whose members are being scanned. It stands for all of
// them: a finding copies it whole to quarantine (once), and it is never changed.
struct ArchiveOnDisk {
  std::string name;                       // its name in its directory
  const pc::DosDir* directory = nullptr;  // the directory it was listed in
  std::function<int(pc::DosFile&)> open;  // opens it again where it was listed
  bool copied = false;                    // its quarantine copy was made or tried
};

// A member of an archive, unpacked in memory.
struct MemberFile {
  MemoryFile bytes;
  ArchiveOnDisk* archive = nullptr;
};

// The script line of one object (no line without a script format).
void Record(Scanner& scanner, const ShownPaths& paths, ScanRecord::Verdict verdict,
            const std::string& name, const std::string& detector,
            std::vector<std::string> actions = {}, const std::string& detectorName = "",
            std::optional<uint64_t> offset = std::nullopt);

// One file of a walk or of a list of files: its line, verdict, copy and
// deletion. Gives the verdict, and in `appended` the archive a
// self-extracting program carries.
[[nodiscard]] ScanVerdict ScanListedFile(Scanner& scanner, const ShownPaths& paths,
                                         const pc::FindEntry& entry, const WalkedFile& where,
                                         unsigned& counter, const AheadScan* ahead = nullptr,
                                         CarriedArchive* appended = nullptr);
// One member of an archive: its line, verdict and the copy of its archive,
// as a file of the walk has them.
void ScanMember(Scanner& scanner, const ShownPaths& paths, MemberFile& member, unsigned& counter);

// A single file named on the command line: its own progress line, verdict and key wait.
void ScanSingleFile(Scanner& scanner, const std::string& path);

}  // namespace qmx::scan
