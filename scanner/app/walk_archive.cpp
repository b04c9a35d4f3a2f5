#include "scanner/app/walk_archive.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "pc/containeddisk.h"
#include "scanner/app/archive.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"
#include "scanner/app/walk.h"
#include "scanner/app/walk_image.h"
#include "scanner/engine/filescan.h"

namespace qmx::scan {
namespace {

// A member of an archive named inside the archive's own paths: the DOS path
// goes on with backslashes, the host path with slashes. The archive, after
// what encloses it, encloses the member.
ShownPaths MemberPaths(const ShownPaths& archive, const std::string& memberShown) {
  ShownPaths member{archive.dos + "\\" + memberShown, {}, archive.containers};
  if (!archive.host.empty()) {
    member.host = archive.host + "/" + memberShown;
    std::replace(member.host.begin() + static_cast<std::ptrdiff_t>(archive.host.size()),
                 member.host.end(), '\\', '/');
    member.containers.push_back(archive.host);
  }
  return member;
}

// A member's path inside its archive as the walk shows it: either slash is
// a separator, empty components are dropped, and each name is shown safely.
std::string ShownMemberPath(std::string_view stored, std::string& leaf) {
  std::string shown;
  leaf.clear();
  size_t start = 0;
  while (start <= stored.size()) {
    size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    if (end > start) {
      leaf = std::string(stored.substr(start, end - start));
      if (!shown.empty()) shown += '\\';
      shown += ShownName(leaf);
    }
    start = end + 1;
  }
  if (shown.empty()) shown = "?";
  return shown;
}

// Walks the members of one archive (and of the archives inside it, to the
// depth limit): each member whose name the walk would scan is scanned as a
// file of that name. `spent` is set when a limit of the archive on disk ends
// its reading, `stopped` when the user stopped the scan.
struct ArchiveWalk {
  Scanner& scanner;
  ArchiveBudget& budget;
  ArchiveOnDisk& disk;
  unsigned& counter;
  bool spent = false;
  bool stopped = false;

  void Walk(ArchiveReader& reader, const ShownPaths& shown, int depth) {
    scanner.progress.ContainerOpened();
    const ScanSettings& s = scanner.settings;
    ArchiveMember member;
    std::vector<uint8_t> bytes;
    for (;;) {
      if (scanner.pc.breakFlag().Requested() && s.allowBreak) scanner.run.interrupted = true;
      if (StopRequested(scanner.pc, s.allowBreak)) {
        stopped = true;
        return;
      }
      scanner.run.interrupted = false;
      const ArchiveReader::Step step = reader.Next(member);
      if (step == ArchiveReader::Step::End) return;
      if (step == ArchiveReader::Step::Failed) {
        Unscanned(shown, reader);
        return;
      }
      if (!member.file) continue;
      std::string leaf;
      const ShownPaths memberShown = MemberPaths(shown, ShownMemberPath(member.name, leaf));
      // A member's own folders inside the archive are tried as directories.
      if (IsExcluded(scanner, memberShown.host, false, shown.host.size() + 1)) continue;
      const bool nested = IsArchiveName(leaf);
      const bool image =
          !nested && s.openImages &&
          (IsImageName(leaf) || (member.sizeKnown && pc::IsDisketteSize(member.size)));
      if (!nested && !image && !IsScannableName(leaf) && !s.allScan) continue;
      if (member.sizeKnown && TooLargeToScan(scanner, memberShown, member.size, counter)) continue;
      if (member.encrypted) {
        ReportUnscanned(scanner, memberShown,
                        ArchiveProblemText(ArchiveProblem::Encrypted, budget.limits, {}), counter);
        continue;
      }
      if (nested && depth >= budget.limits.depth) {
        ReportUnscanned(scanner, memberShown,
                        ArchiveProblemText(ArchiveProblem::TooDeep, budget.limits, {}), counter);
        continue;
      }
      const ArchiveProblem problem = reader.Read(bytes);
      if (EndsArchive(problem)) {
        Unscanned(shown, reader);
        return;
      }
      MemberFile file{MemoryFile{bytes, member.date}, &disk};
      if (problem != ArchiveProblem::None) {
        // What a damaged member gave is still looked at: a finding in it is
        // a finding. Otherwise it is said, never called clean.
        if (!nested && !bytes.empty() && HasFinding(file, memberShown)) {
          ScanMember(scanner, memberShown, file, counter);
        } else {
          ReportUnscanned(scanner, memberShown,
                          ArchiveProblemText(problem, budget.limits, reader.detail()), counter);
        }
        continue;
      }
      if (nested) {
        ArchiveReader inner(budget);
        if (inner.OpenMemory(bytes) != ArchiveProblem::None)
          Unscanned(memberShown, inner);
        else
          Walk(inner, memberShown, depth + 1);
        if (spent || stopped) return;
        continue;
      }
      if (image) {
        const ImageTaken taken = ScanImageMember(memberShown, bytes, depth);
        if (stopped) return;
        if (taken == ImageTaken::Opened) continue;
        if (taken == ImageTaken::NotImage && !IsScannableName(leaf) && !s.allScan) continue;
      }
      ScanMember(scanner, memberShown, file, counter);
    }
  }

  // An image inside the archive, opened as the images of the walk are; the
  // archives around it count towards the depth limit.
  ImageTaken ScanImageMember(const ShownPaths& shown, std::span<const uint8_t> bytes, int depth) {
    const int outer = scanner.containerDepth;
    scanner.containerDepth = depth;
    const ImageTaken taken = ScanImageInMemory(scanner, shown, bytes, counter, stopped);
    scanner.containerDepth = outer;
    return taken;
  }

  // The problem that ended the reading of an archive, against its path.
  void Unscanned(const ShownPaths& shown, const ArchiveReader& reader) {
    const ArchiveProblem problem = reader.problem();
    if (problem == ArchiveProblem::TotalTooLarge || problem == ArchiveProblem::RatioTooHigh ||
        problem == ArchiveProblem::TooManyMembers || problem == ArchiveProblem::ListsTooManyMembers)
      spent = true;
    ReportUnscanned(scanner, shown, ArchiveProblemText(problem, budget.limits, reader.detail()),
                    counter);
  }

  // A quiet scan of a damaged member's bytes, counted nowhere.
  bool HasFinding(MemberFile& file, const ShownPaths& shown) {
    FileScanContext context = MakeFileScanContext(scanner);
    context.memory = &file.bytes;
    return ScanFile(context, shown.dos, static_cast<uint32_t>(file.bytes.bytes.size())).verdict !=
           ScanVerdict::Clean;
  }
};

}  // namespace

// Something of an archive that was not looked at (a member or the rest of
// the archive): counted, shown with why and ERROR, and logged with why, as an
// unreadable file is. Never called clean.
void ReportUnscanned(Scanner& scanner, const ShownPaths& paths, const std::string& reason,
                     unsigned& counter) {
  ++counter;
  scanner.run.NoteUnchecked();
  Record(scanner, paths, ScanRecord::Verdict::Error, reason, "");
  const std::string shown = paths.Displayed(scanner);
  scanner.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  ShowMessage(scanner, reason, false);
  const std::string text = common::Format(" Error accessing %-40s\r\n", shown.c_str());
  if (scanner.settings.pause) ShowMessage(scanner, text, true);
  ReportLine(scanner, text);
  ReportLine(scanner, "   " + reason);
  scanner.pc.console().Write("ERROR\r\n");
}

bool IsArjName(std::string_view name) {
  return common::ExtensionIsOneOf(name, {"ARJ"});
}

bool TooLargeToScan(Scanner& scanner, const ShownPaths& paths, uint64_t size, unsigned& counter) {
  const uint64_t limit = scanner.settings.maxFileSize;
  if (limit == 0 || size <= limit) return false;
  ReportUnscanned(scanner, paths,
                  common::Format("larger than --max-filesize (%llu bytes)",
                                 static_cast<unsigned long long>(limit)),
                  counter);
  return true;
}

void ReportArjNotOpened(Scanner& scanner, const ShownPaths& shown, unsigned& counter) {
  // No maintained library reads ARJ: its members go unscanned, and that is
  // said and counted, as an archive that cannot be read is.
  static constexpr char kWhy[] = "ARJ archives are not opened";
  ++counter;
  scanner.run.NoteUnchecked();
  Record(scanner, shown, ScanRecord::Verdict::Unchecked, kWhy, "");
  const std::string note =
      common::Format(" NOTE: %s: %s.\r\n", shown.Displayed(scanner).c_str(), kWhy);
  scanner.pc.console().Write(note);
  ReportLine(scanner, note);
}

void ScanArchive(Scanner& scanner, const ShownPaths& shown, const pc::FindEntry& entry,
                 const pc::DosDir& where, unsigned& counter, bool& stopped) {
  pc::DosFs& dos = scanner.pc.dos();
  ArchiveOnDisk disk;
  disk.name = entry.name;
  const pc::DosDir* directory = &where;
  disk.directory = directory;
  disk.open = [&dos, directory, entry](pc::DosFile& file) {
    return dos.OpenAt(*directory, entry, file);
  };
  pc::DosFile file;
  if (int rc = disk.open(file); rc != 0) {
    ReportUnscanned(scanner, shown, DosErrorLine(rc), counter);
    return;
  }
  ArchiveBudget budget;
  budget.limits = scanner.archiveLimits;
  ArchiveReader reader(budget);
  ArchiveWalk walk{scanner, budget, disk, counter};
  if (reader.OpenFile(file) != ArchiveProblem::None)
    walk.Unscanned(shown, reader);
  else
    walk.Walk(reader, shown, scanner.containerDepth + 1);
  stopped = walk.stopped;
}

}  // namespace qmx::scan
