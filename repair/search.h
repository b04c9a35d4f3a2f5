// The disk searches for records a virus moved or a broken chain lost: master
// boot records and boot records (a whole track per read) and extended
// partition records (the first sector of every track from cylinder 1 on).
// Each searches the whole disk, the sectors past its last whole cylinder
// too (read by LBA), stops at every find to show it, offers to save it and
// to put it back, and asks whether to go on.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/disk.h"
#include "layout/bootsector.h"
#include "layout/sector.h"
#include "repair/repair.h"

namespace qmx::repair {

// What a candidate test made of one sector.
enum class Candidate {
  NotCandidate,       // no signature, or not a boot sector
  NoAcceptableEntry,  // a table none of whose entries passes
  FoundStop,          // shown; the user stops the search
  FoundContinue,      // shown; the user goes on
};

// How a scan ended.
enum class SearchEnd {
  Finished,       // the whole disk was searched, or the user stopped it
  StoppedAtFind,  // the user stopped at a find
  Failed,         // a read failed (or there was no memory for the track buffer)
};

// The number a search's progress line shows as the scan moves on.
enum class ProgressField { Cylinder, Head, Sector };

// Everything a scan loop does besides walking the disk: how it reads, what
// it shows, when it stops and what it makes of a sector. The menus' searches
// show each step in their window and ask at every find; the list of
// `neramond --list` reads the image quietly and only keeps the finds. Both
// walk the disk with the same loops below.
class SearchSteps {
 public:
  virtual ~SearchSteps() = default;
  virtual const common::DiskGeometry& Geometry() const = 0;
  // The sectors the disk holds, past its last whole cylinder too.
  virtual uint64_t TotalSectors() const = 0;
  // `count` sectors from `at` (which is sector `lba`) into `buffer`: by
  // cylinder, head and sector on the whole cylinders, by LBA (`byLba`) past
  // them, where no C/H/S address reaches.
  [[nodiscard]] virtual TransferResult Read(const layout::Chs& at, uint64_t lba, bool byLba,
                                            int count, std::span<uint8_t> buffer) = 0;
  // How many whole-cylinder tracks one read may take (by LBA), for a caller
  // that reads a file and gains by fewer, larger reads. The menus read one
  // track a call, as the BIOS is asked; a group read that fails is made
  // again a track at a time, so a bad track is passed over as before.
  virtual int TracksARead() const { return 1; }
  // Polled once a track (once a cylinder in the XPBR scan): true to stop.
  [[nodiscard]] virtual bool Stop() { return false; }
  // The scan begins; the track scans call it once their buffer is there.
  virtual void Start() {}
  virtual void Progress(ProgressField /*field*/, int /*value*/) {}
  // The LBA of the track being read, once a track.
  virtual void ProgressLba(uint64_t /*lba*/) {}
  // Judges the sector at `lba`. Only sectors with the boot signature are
  // judged: no search takes one without it.
  [[nodiscard]] virtual Candidate Test(std::span<const uint8_t, layout::kSectorSize> sector,
                                       uint64_t lba) = 0;
  // The find numbered `index` (from 0), after the candidate test took it;
  // `pastCylinders` when it lies past the last whole cylinder.
  virtual void Found(uint16_t index, const layout::Chs& at, uint64_t lba, bool pastCylinders) = 0;
  virtual void NoMemory() {}
  // The whole disk was scanned without a find.
  virtual void NothingFound() {}
};

// The loops: every track read whole and every sector of it but the real MBR
// tested (the MBR and BR searches); the first sector of every track from
// cylinder 1 on (the XPBR search). Both go on past the last whole cylinder
// to the disk's last sector. `finds` counts the candidates found.
[[nodiscard]] SearchEnd ScanTracks(SearchSteps& steps, uint16_t& finds);
[[nodiscard]] SearchEnd ScanCylinders(SearchSteps& steps, uint16_t& finds);

// The three searches' judgement of a sector, without a screen: NotCandidate,
// NoAcceptableEntry, or FoundContinue for a find. `bootSectorPasses` reads
// and tests the first sector of an entry's partition.
enum class SearchKind { Mbr, Br, Xpbr };
using BootSectorTest = std::function<bool(const layout::PartitionEntry&)>;
[[nodiscard]] Candidate JudgeSector(SearchKind kind,
                                    std::span<const uint8_t, layout::kSectorSize> sector,
                                    const common::DiskGeometry& geometry,
                                    const BootSectorTest& bootSectorPasses);

// ESC waiting or Ctrl-Break pressed: the stop question. True to stop (also
// when its window cannot open), false to go on.
bool AskStop(Repair& repair);
// Offers to save the found sector in a file.
void AskCopyFoundSector(Repair& repair, std::span<const uint8_t, layout::kSectorSize> sector);
// " Would you like to continue the search? ": true to go on, false to stop
// (also when its window cannot open).
bool AskContinueSearch(Repair& repair);

// The menus' tests of the sector at `lba`: a find is shown, offered for a
// file and, where that can be done, put back.
[[nodiscard]] Candidate TestMbrCandidate(Repair& repair,
                                         std::span<const uint8_t, layout::kSectorSize> sector,
                                         uint64_t lba);
[[nodiscard]] Candidate TestXpbrCandidate(Repair& repair,
                                          std::span<const uint8_t, layout::kSectorSize> sector,
                                          uint64_t lba);
[[nodiscard]] Candidate TestBrCandidate(Repair& repair,
                                        std::span<const uint8_t, layout::kSectorSize> sector,
                                        uint64_t lba);

// The scans inside their open windows. `finds` counts the candidates the
// user was shown.
[[nodiscard]] SearchEnd ScanTracksForMbr(Repair& repair, uint16_t& finds);
[[nodiscard]] SearchEnd ScanTracksForBr(Repair& repair, uint16_t& finds);
[[nodiscard]] SearchEnd ScanCylindersForXpbr(Repair& repair, uint16_t& finds);

// The menu actions: the window, the scan, the window closed.
void LookForMbr(Repair& repair);
void FindXpbr(Repair& repair);
void FindBr(Repair& repair);

}  // namespace qmx::repair
