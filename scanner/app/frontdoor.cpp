/*
 * Builds the two texts a Linux user asks for: the long help and the version report. LinuxHelp
 * returns one fixed text, with no state and no input. VersionText puts the shared version line
 * together with counts taken from the generated built-in signature tables and the special
 * detectors. Both are plain functions that return a new string, so they can be called in any order
 * and more than once.
 */
#include "scanner/app/frontdoor.h"

#include "common/format.h"
#include "pc/frontdoor.h"
#include "scanner/app/banner.h"
#include "scanner/engine/builtin_signatures.h"
#include "scanner/engine/detect.h"

namespace qmx::scan {

std::string LinuxHelp() {
  // The neighbouring string literals are joined by the compiler into one text. The options, exit
  // codes and container formats named here are only text: no code in this function checks them
  // against the parser or the scanner, so any change to those must be made here by hand. The
  // option column lines up by spaces, and every line ends in "\n".
  return "Usage: torvain [OPTION]... [DOS SWITCH]... [DRIVE: ... | PATH ...]\n"
         "Scan DOS programs, directory trees, the boot records of disk and diskette\n"
         "images and memory images for DOS viruses, on an emulated PC.\n"
         "\n"
         "The emulated PC:\n"
         "  --drive X=DIR[,removable|,network|,cdrom]  a host directory as drive X:\n"
         "  --disk 80=IMAGE[,chs=C/H/S][,ro]   a disk image or device as the hard disk\n"
         "  --floppy A=IMAGE[,chs=C/H/S][,ro]  a diskette image in A: or B: (repeatable)\n"
         "  --memory IMAGE        a raw memory dump (offset = address) to scan\n"
         "  --machine FILE        read these options from a file, one a line\n"
         "  --no-journal          write images without the undo journal IMAGE.qmxundo\n"
         "  --display, --xms, --dos-version, --windows, --drive-fault  other PCs\n"
         "\n"
         "Settings and signatures:\n"
         "  --settings FILE       use this settings file (DARLIMEX.INI) wherever it lies\n"
         "  --signatures FILE     add a signature list (Name=hex, .sig, .ndb); repeatable\n"
         "  --signatures-report   list every refused signature entry with its reason\n"
         "  --log FILE            write the report log to this host file (as -R)\n"
         "  --quarantine DIR      copy infected files into this host directory\n"
         "  --exclude GLOB        leave out files whose host path or name matches\n"
         "  --exclude-dir GLOB    leave out such directories (repeatable; archive\n"
         "                        members too)\n"
         "  --dos-paths           name files by DOS paths in script output even when\n"
         "                        the targets were host paths (their default)\n"
         "  --files-from FILE     scan the files a list names, one a line (- for\n"
         "                        standard input; --null: NUL-separated)\n"
         "  --max-filesize SIZE   name files and members over SIZE (bytes, K, M, G)\n"
         "                        as not checked instead of reading them\n"
         "  --jobs N              scan N files at once (default: one a processor);\n"
         "                        the output is the same for every N\n"
         "  --no-archives         scan archives (ZIP LZH 7Z CAB RAR ISO) as files,\n"
         "                        not their members\n"
         "  --no-images           scan disk images met in a walk (.IMG .IMA .DSK ...)\n"
         "                        as files, not their boot records and volumes\n"
         "\n"
         "Output for scripts (without them the output is the DOS program's):\n"
         "  --infected            only findings, errors and actions, one line each\n"
         "  --host-paths          name files by their host path, report log included\n"
         "  --format=lines        PATH: NAME FOUND, PATH: OK, ... one line a file\n"
         "  --format=json         one JSON object a line per file\n"
         "  --progress            a progress line on standard error (files, containers,\n"
         "                        files a second, time, where); by default only when\n"
         "                        standard error is a terminal, a plain line a second\n"
         "                        into a pipe; the DOS screen has its own line\n"
         "  --no-progress         no progress line\n"
         "\n"
         "  --help                this text\n"
         "  --version             name, version, build date and built-in records\n"
         "\n"
         "The DOS switches (-A -B -C -D -E -Fnn -G -L -M -N -P -Q -R -U -V -Z, also\n"
         "written with /) are listed by 'torvain -H'.\n"
         "\n"
         "Containers a walk opens: ZIP, LZH, 7z, CAB, RAR and ISO 9660 archives (also\n"
         "self-extracting or renamed), raw diskette and disk images, and read-only\n"
         "VHD, QCOW2, VMDK, ImageDisk (.IMD) and Teledisk (.TD0) images, one inside\n"
         "another to 16 levels. ARJ archives are not opened (a NOTE, exit code 3).\n"
         "To clean inside a read-only image, convert it: qemu-img convert -O raw\n"
         "IN OUT.img (dsktrans -otype raw IN OUT.img for .IMD and .TD0).\n"
         "\n"
         "Exit codes: 0 nothing found; 1 infected or suspicious files, an infected\n"
         "boot record or a virus in memory; 2 the user quit after the self-check\n"
         "warning; 3 nothing found, but something could not be checked (an ERROR\n"
         "line: an unreadable file or directory, a damaged volume, an archive member\n"
         "or boot record not scanned); 128 usage or a missing target; 130 stopped\n"
         "by Ctrl-C.\n"
         "Manual page: torvain(1).\n";
}

std::string VersionText() {
  // The two generated tables hold records with fixed bytes and records with wildcards; their sizes
  // are counted separately so the report can give both.
  const size_t fixed = generated::BuiltInFixedTable().size(),
               masked = generated::BuiltInMaskedTable().size();
  // The total is printed with its parts; for example, 0 fixed and 1 masked records give "Built-in
  // signature records: 1 (0 fixed, 1 with wildcards)".
  std::string text =
      pc::VersionLine("torvain") +
      common::Format("Built-in signature records: %zu (%zu fixed, %zu with wildcards)\n",
                     fixed + masked, fixed, masked) +
      common::Format("Special detectors for polymorphic viruses: %zu\n", SpecialDetectorCount());
  // A build from the committed sources knows the anti-virus test file and
  // the detectors only; a new user should learn that here, not from a scan
  // that finds nothing.
  if (fixed + masked <= 1)
    text +=
        "This build's records find the EICAR test file only. Add a list of scan\n"
        "strings with --signatures FILE (Name=hex lines or ClamAV .ndb hex), or\n"
        "build one in (-DQMX_SIGNATURE_SOURCES=FILE); see torvain(1).\n";
  // The text is returned whole; the caller decides where it is printed.
  return text;
}

}  // namespace qmx::scan
