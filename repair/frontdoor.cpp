/*
 * Builds the text that --help and --version print for a Linux user. LinuxHelp returns one fixed
 * usage text. VersionText adds to pc::VersionLine a count of the boot sector images built into the
 * program.
 */
#include "repair/frontdoor.h"

#include "common/bootcode.h"
#include "common/format.h"
#include "layout/sector.h"
#include "pc/frontdoor.h"

namespace qmx::repair {

// The text is a constant with nothing filled in. When an option, exit code or search kind changes
// in the parser, this text has to be edited by hand to match.
std::string LinuxHelp() {
  // ParseListOptions also takes --format text and the spaced forms "--format json" and "--search
  // br". This text shows only the --format=json and --search KIND spellings.
  return "Usage: neramond --disk 80=IMAGE [OPTION]... [-LCD] [-X]\n"
         "       neramond --list --disk 80=IMAGE [--search KIND]... [--format=json]\n"
         "Show, back up, restore and rebuild the master boot record and edit the\n"
         "sectors of a disk image, full screen, on an emulated PC (80 x 25 terminal).\n"
         "\n"
         "The emulated PC:\n"
         "  --disk 80=IMAGE[,chs=C/H/S][,ro]   the hard disk image (required)\n"
         "  --floppy A=IMAGE[,chs=C/H/S][,ro]  a diskette image in A: or B:\n"
         "  --drive X=DIR[,removable|,network|,cdrom]  a host directory as drive X:\n"
         "  --machine FILE        read these options from a file, one a line\n"
         "  --no-journal          write images without the undo journal IMAGE.qmxundo\n"
         "  --display, --xms, --dos-version, --windows, --drive-fault  other PCs\n"
         "\n"
         "Without a terminal, for a script (images opened read-only, nothing written):\n"
         "  --list                the geometry, the partition table and the boot records\n"
         "                        of the hard disk (or, without one, of the diskette)\n"
         "  --search mbr|br|xpbr  with --list: also what that search finds (repeatable)\n"
         "  --format=json         with --list: one JSON object instead of text lines\n"
         "  Example: neramond --list --disk 80=hd.img --search br --format=json\n"
         "\n"
         "  --help                this text\n"
         "  --version             name, version, build date and built-in records\n"
         "\n"
         "The DOS switches (-LCD monochrome, -X the interrupt vector's disk handler)\n"
         "are listed by 'neramond -H'. Every sector written can be put back with\n"
         "qmx-undo(1).\n"
         "\n"
         "Exit codes: 0 normal end (also after -H); 255 no hard disk image, a\n"
         "terminal smaller than 80 x 25, or a machine option that is wrong; with\n"
         "--list, an unknown option, an image that cannot be read, or a search\n"
         "cut short by a failed read.\n"
         "Manual page: neramond(1).\n";
}

// The count is taken from the images' byte lengths, so an image that grows to more sectors raises
// the number printed.
std::string VersionText() {
  // The two boot sectors the program writes: the clean master boot record and
  // the diskette boot sector.
  const size_t images =
      (common::CleanMbrImage().size() + common::FloppyBootImage().size()) / layout::kSectorSize;
  // The count is the two images' combined size divided by the sector size. For example, two images
  // of one sector each give 2, and the line reads "2 boot sector images".
  return pc::VersionLine("neramond") +
         common::Format(
             "Built-in records: %zu boot sector images (master boot record, diskette "
             "boot sector)\n",
             images);
}

}  // namespace qmx::repair
