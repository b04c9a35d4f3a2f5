// The disk searches for records a virus moved or a broken chain lost: master
// boot records and boot records (a whole track per read) and extended
// partition records (the first sector of every cylinder from 1 on). Each
// stops at every find to show it, offers to save it and asks whether to go on.
#pragma once

#include <cstdint>
#include <span>

#include "layout/sector.h"
#include "repair/repair.h"

namespace qmx::repair {

// Results of the candidate tests.
inline constexpr int kNotCandidate = -1;    // no signature, or not a boot sector
inline constexpr int kNoAcceptableEntry = 0;
inline constexpr int kFoundStop = 1;        // shown; the user stops the search
inline constexpr int kFoundContinue = 2;    // shown; the user goes on

// ESC waiting or Ctrl-Break pressed: the stop question. True to stop (also
// when its window cannot open), false to go on.
bool AskStop(Repair& repair);
// Offers to save the found sector in a file.
void AskCopyFoundSector(Repair& repair, std::span<const uint8_t, layout::kSectorSize> sector);
// " Would you like to continue the search? ": kFoundContinue or kFoundStop
// (also when its window cannot open).
int AskContinueSearch(Repair& repair);

int TestMbrCandidate(Repair& repair, std::span<const uint8_t, layout::kSectorSize> sector);
int TestXpbrCandidate(Repair& repair, std::span<const uint8_t, layout::kSectorSize> sector);
int TestBrCandidate(Repair& repair, std::span<const uint8_t, layout::kSectorSize> sector);

// The scans inside their open windows. `finds` counts the candidates the
// user was shown. 1 stopped at a find, 0 finished or stopped by the user,
// -1 a read failed (or no memory for the track buffer).
int ScanTracksForMbr(Repair& repair, uint16_t& finds);
int ScanTracksForBr(Repair& repair, uint16_t& finds);
int ScanCylindersForXpbr(Repair& repair, uint16_t& finds);

// The menu actions: the window, the scan, the window closed.
void LookForMbr(Repair& repair);
void FindXpbr(Repair& repair);
void FindBr(Repair& repair);

}  // namespace qmx::repair
