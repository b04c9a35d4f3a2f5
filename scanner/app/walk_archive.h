// The walk inside an archive on disk (ZIP, LZH): each member whose name the
// walk would scan is scanned as a file of that name, archives inside it to
// the depth limit, within the limits of one archive. What cannot be looked
// at is said, never called clean.
#pragma once

#include <string_view>

#include "pc/dosfs.h"
#include "scanner/app/settings.h"
#include "scanner/app/walk_file.h"

namespace qmx::scan {

// The archive `entry`, listed in `where`, shown as `shown`. The members it
// scanned or could not scan are counted into `counter`; `stopped` is set
// when the user stopped the scan.
// Something of an archive or disk image that was not looked at (a member,
// the rest of an archive): counted, shown with why and ERROR, and logged with
// why, as an unreadable file is. Never called clean.
// True, and said as not checked, when `size` passes the user's
// --max-filesize.
bool TooLargeToScan(Scanner& scanner, const ShownPaths& paths, uint64_t size, unsigned& counter);
void ReportUnscanned(Scanner& scanner, const ShownPaths& paths, const std::string& reason,
                     unsigned& counter);

// ARJ archives (by name): no library reads them, so each gets one NOTE
// line, "ARJ archives are not opened", and counts (into `counter` too) as not checked.
bool IsArjName(std::string_view name);
void ReportArjNotOpened(Scanner& scanner, const ShownPaths& shown, unsigned& counter);

void ScanArchive(Scanner& scanner, const ShownPaths& shown, const pc::FindEntry& entry,
                 const pc::DosDir& where, unsigned& counter, bool& stopped);

}  // namespace qmx::scan
