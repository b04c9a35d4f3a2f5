// Choosing a file: the drive prompt and the directory browser for a file
// that exists, the name prompt for a file to be made. They work on the DOS
// drives of the machine (mounted host directories, and the host root as Z:).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "repair/repair.h"

namespace qmx::repair {

// Asks for a drive, then lets the user walk its directories and pick a file.
// True: `out` holds the file's full path ("C:\DIR\NAME"), spelled as the
// host spells it, so that it opens the very file that was listed; false: the
// user gave up, or the drive or a directory could not be used. The current
// drive and the chosen drive's current directory are as before on every way out.
[[nodiscard]] bool AskFileInDirectory(Repair& repair, std::string& out);

// " File name --> ": a name of at most 99 characters, upper-cased unless it
// is a host path (see IsHostPathName), whose case is the host's. True
// with the name in `out`; false after ESC or an extended key (the name is
// then empty), or when its window cannot open.
[[nodiscard]] bool AskFileName(Repair& repair, std::string& out);

// What one listing of a directory came to.
enum class Browse {
  Chosen,    // `out` holds the chosen entry's name
  Nothing,   // nothing to show, or ESC
  NoMemory,  // no memory for the list
};
// One listing of the current directory of the current drive in the list
// window. Chosen: `out` holds the chosen entry's name as the host spells it,
// a directory with "\" after it ("..\" for the parent).
[[nodiscard]] Browse BrowseDirectory(Repair& repair, std::string& out);

// The columns the list window leaves a file's size: the list's 21 columns
// less the name's 13 and the two blanks after it.
inline constexpr size_t kSizeColumns = 6;

// A size in at most `columns` characters: in full when it fits, else in
// K, M or G rounded up (67108864 in 6 columns is "65536K"), never cut.
std::string SizeText(uint32_t size, size_t columns);

// The text of a list line for a directory entry (name as the host spells
// it, size, whether it is a directory): "%-13s  %-8s" with the size as
// SizeText gives it for a file, lower-cased with a capital first letter
// unless `keepCase` (a host directory's names are shown as they are);
// "%-13s  <DIR>" for a directory, "..   (parent)  <DIR>" for "..". Names
// are shown as on the rest of the screen: control characters as <XX>,
// letters beyond ASCII in code page 437 where it has them.
std::string PickerLine(std::string_view name, uint32_t size, bool directory, bool keepCase = false);

}  // namespace qmx::repair
