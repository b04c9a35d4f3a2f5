#include "scanner/app/walk_image.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "common/bootrec.h"
#include "common/format.h"
#include "layout/bootsector.h"
#include "layout/imageformat.h"
#include "pc/archiveddiskette.h"
#include "pc/containeddisk.h"
#include "pc/doserror.h"
#include "pc/journal.h"
#include "pc/vdisk.h"
#include "scanner/app/archive.h"
#include "scanner/app/bootcheck.h"
#include "scanner/app/dialog.h"
#include "scanner/app/reportlog.h"
#include "scanner/app/shownames.h"
#include "scanner/app/walk.h"
#include "scanner/app/walk_archive.h"
#include "scanner/engine/bootscan.h"

namespace qmx::scan {
namespace {

constexpr uint8_t kRed = 4;
constexpr uint8_t kYellow = 14;
constexpr uint8_t kNormal = 7;

void SetColour(Scanner& s, uint8_t attribute) {
  if (!s.settings.lcdScreen) s.pc.console().SetAttribute(attribute);
}

// The script line of one of the image's boot records or of its files as a
// whole ("C:\COLL\GAME.IMG: boot sector"), named on the host by the image.
void RecordImagePart(Scanner& s, const ShownPaths& image, const std::string& what,
                     const BootCheck& check, std::vector<std::string> actions = {}) {
  if (!s.output.Scripted()) return;
  ScanRecord record;
  record.path = image.dos + ": " + what;
  record.hostPath = image.host;
  record.containers = image.containers;
  record.detector = "boot record";
  SetBootRecordVerdict(record, check);
  record.actions = std::move(actions);
  s.progress.BeforeOutput();
  WriteRecord(s.output, record, s.scriptOut);
}

// Something of the image that is read but could not be checked, said where
// "OK" would have been, in the log too, and counted.
void SayNotChecked(Scanner& s, const ShownPaths& image, const std::string& what,
                   const std::string& why) {
  s.run.NoteUnchecked();
  BootCheck check;
  check.verdict = BootVerdict::NotBootRecord;
  check.name = why;
  RecordImagePart(s, image, what, check);
  const std::string shown = image.Displayed(s) + " (" + what + ")";
  s.pc.console().Write(common::Format(" %-40s %s: not checked\r\n", shown.c_str(), why.c_str()));
  ReportLine(s, common::Format(" %-40s NOT CHECKED\r\n   %s.\r\n", shown.c_str(), why.c_str()));
}

// A diskette image's infected boot sector replaced by the clean non-system
// one with the diskette's own parameter block, through the image's journal.
// Gives the action line, "" when nothing was written.
std::string RewriteDisketteBootSector(pc::ContainedDisk& disk) {
  std::array<uint8_t, layout::kSectorSize> fresh{};
  common::BuildFloppyBootSector(
      std::span<const uint8_t, layout::kBpbSize>(disk.FirstSector().data() + layout::kBpbOffset,
                                                 layout::kBpbSize),
      fresh);
  if (!common::IsDosBootSector(fresh)) return {};
  if (disk.WriteSector(0, fresh) != pc::biosstatus::Ok) return {};
  return disk.JournalPath().empty()
             ? "Diskette boot sector replaced; no undo journal was kept."
             : "Diskette boot sector replaced; the old sector is in the undo journal " +
                   disk.JournalPath();
}

// A boot record of the image with a finding: said as a file's is, and with
// -E a diskette's boot sector that a virus record names is rewritten. A
// master boot record, and a record found by its habits alone, never are.
void SayFinding(Scanner& s, const ShownPaths& image, const std::string& what,
                const BootCheck& check, pc::ContainedDisk& disk, bool diskette) {
  pc::Console& console = s.pc.console();
  const std::string shown = image.Displayed(s) + " (" + what + ")";
  std::vector<std::string> actions;
  if (check.verdict == BootVerdict::Suspicious) {
    ++s.run.suspiciousCount;
    SetColour(s, kYellow);
    console.Write("SUSPICIOUS\r\n");
    SetColour(s, kNormal);
    console.Write("   A known boot loader may look like this.\r\n");
    ReportLine(s, common::Format(" %-40s is SUSPICIOUS", shown.c_str()));
  } else {
    ++s.run.virusCount;
    SetColour(s, kRed);
    console.Write(common::Format("INFECTED\r\n   %-13s found.\r\n", ShownText(check.name).c_str()));
    SetColour(s, kNormal);
    ReportLine(s, common::Format(" %-40s INFECTED\r\n   %-13s found.\r\n", shown.c_str(),
                                 ShownText(check.name).c_str()));
    if (s.settings.eraseFile && diskette) {
      const std::string done = RewriteDisketteBootSector(disk);
      actions.push_back(done.empty() ? "Virus is NOT removed." : done);
      console.Write("   " + actions.back() + "\r\n");
      ReportLine(s, "   " + actions.back());
    }
  }
  AlarmBeep(s.pc, s.settings.beep);
  RecordImagePart(s, image, what, check, std::move(actions));
  PauseIfEnabled(s);
}

// One boot record of the image: its line, log line and script line.
void CheckImageBootRecord(Scanner& s, const ShownPaths& image, const std::string& what,
                          std::span<const uint8_t, layout::kSectorSize> sector, BootRecordKind kind,
                          pc::ContainedDisk& disk) {
  const BootCheck check = JudgeBootRecord(s.signatures, sector, kind);
  if (check.verdict == BootVerdict::NotBootRecord) {
    SayNotChecked(s, image, what, check.name);
    return;
  }
  const std::string shown = image.Displayed(s) + " (" + what + ")";
  s.pc.console().Write(common::Format(" %-40s ", shown.c_str()));
  if (check.verdict == BootVerdict::Clean) {
    RecordImagePart(s, image, what, check);
    if (s.settings.logCleanFiles) ReportLine(s, common::Format(" %-40s OK\r\n", shown.c_str()));
    s.pc.console().Write("OK");
    s.pc.console().ClearToEndOfLine();
    s.pc.console().Write("\r");
    return;
  }
  SayFinding(s, image, what, check, disk, kind == BootRecordKind::DisketteBootSector);
}

// A volume of a hard disk image named by its place in the order DOS gives
// letters, as a directory of the image.
ShownPaths PartitionPaths(const ShownPaths& image, size_t index) {
  const std::string name = "PART" + std::to_string(index + 1);
  return {image.dos + "\\" + name, image.host.empty() ? std::string() : image.host + "/" + name,
          image.containers};
}

// The names the files of an image go by: inside the image's, which encloses them.
ShownPaths InsideImage(const ShownPaths& image) {
  ShownPaths inside = image;
  if (!image.host.empty()) inside.containers.push_back(image.host);
  return inside;
}

// The boot records, then every volume's files.
void WalkImage(Scanner& s, const ShownPaths& image, pc::ContainedDisk& disk, unsigned& counter,
               bool& stopped) {
  s.progress.ContainerOpened();
  const bool partitioned = disk.Shape() == pc::ImageShape::PartitionedDisk ||
                           disk.Shape() == pc::ImageShape::NoDosPartition;
  if (partitioned) {
    CheckImageBootRecord(s, image, "master boot record", disk.FirstSector(),
                         BootRecordKind::MasterBootRecord, disk);
  } else {
    CheckImageBootRecord(s, image, "boot sector", disk.FirstSector(),
                         BootRecordKind::DisketteBootSector, disk);
  }
  if (disk.Shape() == pc::ImageShape::NoDosPartition)
    SayNotChecked(s, image, "files", "no DOS partition");
  for (size_t i = 0; i < disk.VolumeCount() && !stopped; ++i) {
    const ShownPaths paths = partitioned ? PartitionPaths(image, i) : image;
    if (partitioned) {
      std::array<uint8_t, layout::kSectorSize> boot{};
      if (disk.ReadVolumeBootSector(i, boot))
        CheckImageBootRecord(s, paths, "boot sector", boot, BootRecordKind::DosBootSector, disk);
    }
    auto root = std::make_shared<pc::DosDir>();
    std::string why;
    if (int rc = disk.OpenRoot(i, *root, why); rc != 0) {
      ReportSkippedDirectory(s, paths, DosErrorLine(rc) + (why.empty() ? "" : ": " + why));
      continue;
    }
    if (const std::string cut = disk.Shortfall(i); !cut.empty())
      ReportSkippedDirectory(s, paths, cut + ": not read");
    WalkOpenedTree(s, std::move(root), paths, counter, stopped);
  }
}

// A file with an image's name that holds no DOS disk: one NOTE line, and
// the file is scanned as the file it is.
ImageTaken SayNotAnImage(Scanner& s, const ShownPaths& shown, const char* why) {
  const std::string note =
      common::Format(" NOTE: %s is not a DOS disk image (%s): scanned as a file.\r\n",
                     shown.Displayed(s).c_str(), why);
  s.pc.console().Write(note);
  ReportLine(s, note);
  return ImageTaken::AsFile;
}

// What the first sector and the size make of a file that may be an image:
// one to open (kOpen), or what the caller gives back.
constexpr auto kOpen = static_cast<ImageTaken>(-1);
ImageTaken Classify(Scanner& s, const ShownPaths& shown, std::string_view name, uint64_t bytes,
                    std::span<const uint8_t, layout::kSectorSize> first, unsigned& counter) {
  const pc::ImageShape shape = pc::ShapeOfImage(first, bytes);
  const bool named = IsImageName(name);
  // A diskette's boot sector is checked whatever it holds: a boot virus may
  // have left no parameter block.
  if (shape == pc::ImageShape::FatVolume || pc::IsDisketteSize(bytes))
    return shape == pc::ImageShape::FatVolume || named ? kOpen : ImageTaken::NotImage;
  if (!named) return ImageTaken::NotImage;
  if (shape == pc::ImageShape::PartitionedDisk) return kOpen;
  if (shape == pc::ImageShape::Empty) {
    SayNotChecked(s, shown, "disk image", "the image is empty (all zeros)");
    ++counter;  // counted in the totals, as an image that cannot be read is
    return ImageTaken::Opened;
  }
  return SayNotAnImage(s, shown, "no boot sector, no partition table");
}

// Opens and walks an image whose sectors `device` gives.
void OpenAndWalk(Scanner& s, const ShownPaths& shown, std::unique_ptr<pc::SectorDevice> device,
                 const pc::JournalPlace& journal, unsigned& counter, bool& stopped) {
  pc::ContainedDisk disk;
  std::string error;
  if (!disk.Open(std::move(device), journal, error)) {
    ReportUnscanned(s, shown, error, counter);
    return;
  }
  ++s.containerDepth;
  WalkImage(s, InsideImage(shown), disk, counter, stopped);
  --s.containerDepth;
  // An image with no volume to walk (a diskette of noise, a disk without a
  // DOS partition) is one item of the walk that was not checked: without
  // it, a folder of such images would end in "There are no files to scan."
  // and show no totals, the records not checked in it counted nowhere.
  if (disk.VolumeCount() == 0) ++counter;
}

// A diskette in an archivist's format, whole in `bytes`, walked read-only
// (with -E, after a note that it is not repaired here); a damaged one is
// said not to be checked.
void WalkArchivedDiskette(Scanner& s, const ShownPaths& shown, pc::ArchivedDisketteFormat format,
                          std::span<const uint8_t> bytes, unsigned& counter, bool& stopped) {
  std::string why;
  auto device = pc::ArchivedDisketteDevice::Parse(bytes, why);
  if (!device) {
    ReportUnscanned(
        s, shown,
        "a damaged " + std::string(pc::ArchivedDisketteFormatName(format)) + " image: " + why,
        counter);
    return;
  }
  if (s.settings.eraseFile) {
    // Only a file of the host can be converted where it lies.
    const std::string note =
        " NOTE: " +
        (shown.containers.empty() && !shown.host.empty()
             ? pc::ReadOnlyArchiveAdvice(format, ShownText(shown.host))
             : shown.Displayed(s) + ": " + std::string(pc::ArchivedDisketteFormatName(format)) +
                   " images inside another file are only read here, never written") +
        ".\r\n";
    s.pc.console().Write(note);
    ReportLine(s, note);
  }
  OpenAndWalk(s, shown, std::move(device), {}, counter, stopped);
}

// True when the image is one container too deep to be opened (said).
bool TooDeep(Scanner& s, const ShownPaths& shown, unsigned& counter) {
  if (s.containerDepth < s.archiveLimits.depth) return false;
  ReportUnscanned(s, shown, ArchiveProblemText(ArchiveProblem::TooDeep, s.archiveLimits, {}),
                  counter);
  return true;
}

// The image file opened for what this run may do to it: for writing only
// with -E, on a host folder (where its undo journal can lie), and only when
// the user may write it; for reading otherwise.
int OpenImageFile(Scanner& s, const ShownPaths& shown, const pc::FindEntry& entry,
                  const pc::DosDir& where, pc::DosFile& file, pc::JournalPlace& journal) {
  pc::DosFs& dos = s.pc.dos();
  if (s.settings.eraseFile && !shown.host.empty()) {
    std::string refused;
    pc::JournalPlace place{pc::DefaultJournalPath(shown.host, false), {}};
    if (pc::ImageIdentityOfPath(shown.host, place.image) &&
        pc::JournalPlaceUsable(place, refused) && dos.OpenForWritingAt(where, entry, file) == 0) {
      journal = place;
      return 0;
    }
  }
  journal = {};
  return dos.OpenAt(where, entry, file);
}

// The container format (VHD, QCOW2, VMDK, ...) the file's first sector or
// last bytes name, "" for any other file.
std::string_view ContainerFormatOf(pc::DosFile& file, uint32_t length,
                                   std::span<const uint8_t, layout::kSectorSize> first) {
  std::array<uint8_t, layout::kContainerTailBytes> tail{};
  const uint32_t from = length > tail.size() ? length - uint32_t(tail.size()) : 0;
  size_t got = 0;
  if (file.ReadAt(from, tail, got) != 0) got = 0;
  return layout::ContainerImageFormat(first, std::span(tail).first(got));
}

// An emulator image met in the walk, opened read-only through its format's
// library: it must be the very file the walk listed and opened.
void OpenContainerAndWalk(Scanner& s, const ShownPaths& shown, std::string_view format,
                          const pc::DosFile& file, unsigned& counter, bool& stopped) {
  std::string error;
  auto device = pc::OpenListedContainerImage(format, shown.host, file, error);
  if (!device) {
    ReportUnscanned(s, shown, error, counter);
    return;
  }
  OpenAndWalk(s, shown, std::move(device), {}, counter, stopped);
}

// The whole of an archived diskette's file, read through the open file (at
// most a few megabytes: it is a diskette). A DOS error when it cannot be read.
int ReadWholeImage(pc::DosFile& file, uint32_t length, std::vector<uint8_t>& whole) {
  constexpr uint32_t kLargest = 16u << 20;
  if (length > kLargest) return pc::doserr::OutOfMemory;
  whole.resize(length);
  size_t got = 0;
  if (int rc = file.ReadAt(0, whole, got); rc != 0) return rc;
  whole.resize(got);
  return 0;
}

}  // namespace

bool IsImageName(std::string_view name) {
  // Raw diskette and disk images; archivists' diskettes, read from their
  // records; emulator images, read through their format.
  return common::ExtensionIsOneOf(name, {"IMG", "IMA", "DSK", "VFD", "FLP", "144", "720", "360",
                                         "IMD", "TD0", "VHD", "QCOW2", "QCOW", "VMDK"});
}

bool MayBeImage(const Scanner& scanner, const pc::FindEntry& entry) {
  if (!scanner.settings.openImages || (entry.attribute & pc::dosattr::Directory)) return false;
  return IsImageName(entry.name) || pc::IsDisketteSize(entry.size);
}

ImageTaken ScanImage(Scanner& scanner, const ShownPaths& shown, const pc::FindEntry& entry,
                     const pc::DosDir& where, unsigned& counter, bool& stopped) {
  pc::DosFile file;
  pc::JournalPlace journal;
  if (int rc = OpenImageFile(scanner, shown, entry, where, file, journal); rc != 0) {
    if (!IsImageName(entry.name)) return ImageTaken::NotImage;
    ReportUnscanned(scanner, shown, DosErrorLine(rc), counter);
    return ImageTaken::Opened;
  }
  uint32_t length = 0;
  std::array<uint8_t, layout::kSectorSize> first{};
  size_t got = 0;
  if (file.Length(length) != 0 || file.ReadAt(0, first, got) != 0 || got != first.size()) {
    if (!IsImageName(entry.name)) return ImageTaken::NotImage;
    return SayNotAnImage(scanner, shown, "shorter than one sector");
  }
  if (const auto format = pc::ArchivedDisketteFormatOf(first);
      format != pc::ArchivedDisketteFormat::None) {
    if (TooDeep(scanner, shown, counter)) return ImageTaken::Opened;
    std::vector<uint8_t> whole;
    if (int rc = ReadWholeImage(file, length, whole); rc != 0) {
      ReportUnscanned(scanner, shown, DosErrorLine(rc), counter);
      return ImageTaken::Opened;
    }
    WalkArchivedDiskette(scanner, shown, format, whole, counter, stopped);
    return ImageTaken::Opened;
  }
  if (const std::string_view format = ContainerFormatOf(file, length, first);
      pc::IsReadableContainer(format)) {
    if (!TooDeep(scanner, shown, counter))
      OpenContainerAndWalk(scanner, shown, format, file, counter, stopped);
    return ImageTaken::Opened;
  }
  const ImageTaken taken = Classify(scanner, shown, entry.name, length, first, counter);
  if (taken != kOpen) return taken;
  if (TooDeep(scanner, shown, counter)) return ImageTaken::Opened;
  const bool writable = !journal.path.empty();
  auto device = std::make_unique<pc::DosFileDevice>(std::move(file), length, writable);
  OpenAndWalk(scanner, shown, std::move(device), journal, counter, stopped);
  return ImageTaken::Opened;
}

ImageTaken ScanImageInMemory(Scanner& scanner, const ShownPaths& shown,
                             std::span<const uint8_t> bytes, unsigned& counter, bool& stopped) {
  std::string_view leaf = shown.dos;
  if (const size_t slash = leaf.rfind('\\'); slash != std::string_view::npos)
    leaf = leaf.substr(slash + 1);
  std::array<uint8_t, layout::kSectorSize> first{};
  if (bytes.size() < first.size())
    return IsImageName(leaf) ? SayNotAnImage(scanner, shown, "shorter than one sector")
                             : ImageTaken::NotImage;
  std::copy_n(bytes.begin(), first.size(), first.begin());
  if (const auto format = pc::ArchivedDisketteFormatOf(first);
      format != pc::ArchivedDisketteFormat::None) {
    if (!TooDeep(scanner, shown, counter))
      WalkArchivedDiskette(scanner, shown, format, bytes, counter, stopped);
    return ImageTaken::Opened;
  }
  const size_t tail = std::min(bytes.size(), layout::kContainerTailBytes);
  if (const std::string_view format =
          layout::ContainerImageFormat(first, bytes.subspan(bytes.size() - tail));
      pc::IsReadableContainer(format)) {
    // Its library reads only files of the host.
    ReportUnscanned(scanner, shown,
                    "a " + std::string(format) +
                        " image inside an archive is not opened; extract it to scan it",
                    counter);
    return ImageTaken::Opened;
  }
  const ImageTaken taken = Classify(scanner, shown, leaf, bytes.size(), first, counter);
  if (taken != kOpen) return taken;
  if (TooDeep(scanner, shown, counter)) return ImageTaken::Opened;
  auto device = std::make_unique<pc::MemorySectorDevice>(
      std::vector<uint8_t>(bytes.begin(), bytes.end()), true);
  OpenAndWalk(scanner, shown, std::move(device), {}, counter, stopped);
  return ImageTaken::Opened;
}

}  // namespace qmx::scan
