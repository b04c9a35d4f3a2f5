// The disk searches for records a virus moved or a broken chain lost: master
// boot records and boot records (a whole track per read) and extended
// partition records (the first sector of every track from cylinder 1 on).
// Each searches the whole disk, the sectors past its last whole cylinder
// too (read by LBA), stops at every find to show it, offers to save it and
// asks whether to go on.
#pragma once

#include <cstdint>
#include <span>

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

// ESC waiting or Ctrl-Break pressed: the stop question. True to stop (also
// when its window cannot open), false to go on.
bool AskStop(Repair& repair);
// Offers to save the found sector in a file.
void AskCopyFoundSector(Repair& repair, std::span<const uint8_t, layout::kSectorSize> sector);
// " Would you like to continue the search? ": true to go on, false to stop
// (also when its window cannot open).
bool AskContinueSearch(Repair& repair);

[[nodiscard]] Candidate TestMbrCandidate(Repair& repair,
                                         std::span<const uint8_t, layout::kSectorSize> sector);
[[nodiscard]] Candidate TestXpbrCandidate(Repair& repair,
                                          std::span<const uint8_t, layout::kSectorSize> sector);
[[nodiscard]] Candidate TestBrCandidate(Repair& repair,
                                        std::span<const uint8_t, layout::kSectorSize> sector);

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
