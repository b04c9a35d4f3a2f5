/*
 * Builds a MachineConfig from command-line arguments and from machine files. ExtractMachineOptions
 * pulls the options it knows out of the argument list, taking a value after "=" or from the next
 * argument, and ParseMachineText reads one "name value" or "name=value" per line; both pass each
 * option to ApplyOption, which hands it to the drive, disk, diskette, path or PC-setting parser.
 * Relative paths are resolved from the working directory on the command line, and from the file's
 * own directory inside a machine file. The value of --drive, --disk and --floppy carries its
 * options after commas, taken from the right-hand end, so the path itself may hold commas.
 * --machine reads another file, with the nesting depth passed along and capped.
 */
#include "pc/machineconfig.h"

#include <algorithm>
#include <cctype>

#include "pc/hostfile.h"
#include "pc/hostpath.h"

namespace qmx::pc {
namespace {

// Options that take no value.
bool IsMachineFlag(std::string_view name) {
  // ExtractMachineOptions uses this to know that an option given without "=" does not consume the
  // next argument.
  return name == "no-journal" || IsPcSettingFlag(name);
}

// A file directly under the root, such as "/x.cfg", has its slash at 0, which gives "/" and not an
// empty string.
std::string HostDirectoryOf(const std::string& file) {
  const std::string full = NormalizeHostPath(file);
  const size_t slash = full.rfind('/');
  return slash == 0 ? "/" : full.substr(0, slash);
}

// `path` must not be empty because path[0] is read; each caller here rejects an empty value before
// calling.
std::string HostPathFrom(const std::string& base, std::string_view path) {
  return path[0] == '/' ? NormalizeHostPath(path) : NormalizeHostPath(JoinHostPath(base, path));
}

// A BIOS drive number as the user writes it: 80, 00 or 01 (hexadecimal, "h"
// or "0x" allowed).
bool ParseBiosDrive(std::string_view text, uint8_t& drive) {
  // "0x80" and "80h" both become "80". A bare "0x" is too short to be stripped, so it then fails
  // the hex digit check on 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
  // At most two hex digits are allowed, so "080" is refused and the value cannot overflow.
  if (text.empty() || text.size() > 2) return false;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    value = value * 16 +
            static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                      ? c - '0'
                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  if (value != 0x80 && value != 0x00 && value != 0x01) return false;
  drive = static_cast<uint8_t>(value);
  return true;
}

// "C/H/S": what INT 13h can address, 1-1024 cylinders, 1-256 heads, 1-63 sectors.
bool ParseChs(std::string_view text, ImageGeometry& g, std::string& error) {
  int values[3] = {0, 0, 0};
  const int limits[3] = {1024, 256, 63};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // The first two parts end at a '/' and the third takes the rest. "80/2/18/1" fails because its
    // third part "18/1" holds a non-digit, and a missing '/' gives npos and so an empty part.
    const size_t end = i < 2 ? text.find('/', at) : text.size();
    const std::string_view part = end == std::string_view::npos ? "" : text.substr(at, end - at);
    // Five digits at most keeps std::stoi within int; the range check below then applies the real
    // limits.
    bool ok = !part.empty() && part.size() <= 5;
    for (char c : part)
      ok = ok && std::isdigit(static_cast<unsigned char>(c));
    if (ok) values[i] = std::stoi(std::string(part));
    if (!ok || values[i] < 1 || values[i] > limits[i]) {
      error = "chs=" + std::string(text) +
              ": wants cylinders/heads/sectors, at most 1024/256/63 and each at least 1";
      return false;
    }
    at = end + 1;
  }
  g = {values[0], values[1], values[2]};
  return true;
}

// The ",ro", ",chs=C/H/S" and ",journal=FILE" options of a disk; false (with
// a message) for a malformed one, nothing consumed when `item` is none of them.
bool ParseDiskOption(std::string_view item, const std::string& base, DiskImageConfig& disk,
                     bool& taken, std::string& error) {
  // taken is cleared only for an item that matches no option, which tells TakeImageOptions that
  // the options have ended.
  taken = true;
  if (item == "ro") {
    disk.readOnly = true;
    return true;
  }
  if (item.substr(0, 4) == "chs=") {
    ImageGeometry g;
    if (!ParseChs(item.substr(4), g, error)) return false;
    disk.chs = g;
    return true;
  }
  if (item.substr(0, 8) == "journal=") {
    if (item.size() == 8) {
      error = "journal= needs a file";
      return false;
    }
    disk.journal = HostPathFrom(base, item.substr(8));
    return true;
  }
  // The fault is parsed with disk.drive, so both callers set the drive before they take the
  // options.
  if (item.substr(0, 4) == "bad=")
    return ParseSectorFault(item.substr(4), disk.drive, disk.faults.emplace_back(), error);
  taken = false;
  return true;
}

// Takes the options of an image off the end of `value`, where they stand
// after commas: "IMAGE,chs=80/2/18,ro". Everything before the last item that
// is not an option is the image's path, commas and all, so a path may hold
// commas ("Monkey Island, The (1990).img"). An empty item (a trailing comma)
// ends the options at once: "A=odd,ro," names the image "odd,ro". False
// with a message for a malformed option.
bool TakeImageOptions(std::string_view& value, const std::string& base, DiskImageConfig& disk,
                      std::string& error) {
  // Walks the commas from the right. "hd.img,chs=80/2/18,ro" takes "ro", then "chs=80/2/18", and
  // leaves "hd.img". "Monkey Island, The.img,ro" takes "ro", then stops at " The.img", so the
  // image keeps its comma.
  for (size_t comma = value.rfind(','); comma != std::string_view::npos; comma = value.rfind(',')) {
    const std::string_view item = value.substr(comma + 1);
    if (item.empty()) {
      value = value.substr(0, comma);
      break;
    }
    bool taken = false;
    if (!ParseDiskOption(item, base, disk, taken, error)) return false;
    if (!taken) break;
    value = value.substr(0, comma);
  }
  return true;
}

// value: "NN=IMAGE[,chs=C/H/S][,ro][,journal=FILE]". A later setting of a
// drive replaces an earlier one.
bool ParseDisk(std::string_view value, const std::string& base, MachineConfig& config,
               std::string& error) {
  const size_t eq = value.find('=');
  DiskImageConfig disk;
  if (eq == std::string_view::npos || !ParseBiosDrive(value.substr(0, eq), disk.drive)) {
    error = "--disk wants NN=IMAGE[,chs=C/H/S][,ro] with NN one of 80, 00, 01, not \"" +
            std::string(value) + "\"";
    return false;
  }
  std::string_view image = value.substr(eq + 1);
  if (!TakeImageOptions(image, base, disk, error)) {
    error = "--disk " + std::string(value) + ": " + error;
    return false;
  }
  if (image.empty()) {
    error = "--disk " + std::string(value) + ": no image given";
    return false;
  }
  disk.images.push_back(HostPathFrom(base, image));
  // The last --disk of a drive wins, so --disk 00 also throws away any stack of diskettes built
  // with --floppy A.
  std::erase_if(config.disks, [&](const DiskImageConfig& d) { return d.drive == disk.drive; });
  config.disks.push_back(std::move(disk));
  return true;
}

// value: "A=IMAGE[,chs=C/H/S][,ro]": A: is diskette 00h, B: 01h. Each
// --floppy of a drive puts one more diskette on its stack, in the order
// given; chs= and ro hold for every diskette of the drive.
bool ParseFloppy(std::string_view value, const std::string& base, MachineConfig& config,
                 std::string& error) {
  const char letter =
      value.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  // The value needs at least one character after "A=" or "B=".
  if (value.size() < 3 || value[1] != '=' || (letter != 'A' && letter != 'B')) {
    error = "--floppy wants A=IMAGE[,chs=C/H/S][,ro] (or B=...), once per diskette image, not \"" +
            std::string(value) + "\"";
    return false;
  }
  const uint8_t drive = letter == 'A' ? 0x00 : 0x01;
  DiskImageConfig given;
  given.drive = drive;
  std::string_view image = value.substr(2);
  if (!TakeImageOptions(image, base, given, error)) {
    error = "--floppy " + std::string(value) + ": " + error;
    return false;
  }
  if (image.empty()) {
    error = "--floppy " + std::string(value) + ": no image given";
    return false;
  }
  auto existing = std::find_if(config.disks.begin(), config.disks.end(),
                               [&](const DiskImageConfig& d) { return d.drive == drive; });
  if (existing == config.disks.end()) {
    config.disks.push_back(DiskImageConfig{drive, {}, false, std::nullopt, ""});
    existing = config.disks.end() - 1;
  }
  DiskImageConfig& disk = *existing;
  // One geometry holds for the whole stack, so a chs= given twice must agree, and one given once
  // applies to every diskette.
  if (given.chs && disk.chs && *given.chs != *disk.chs) {
    error = "--floppy " + std::string(value) +
            ": chs= differs from the one given for the drive's other diskettes";
    return false;
  }
  if (given.chs) disk.chs = given.chs;
  if (!given.journal.empty()) disk.journal = given.journal;
  // Read-only is sticky: a single ",ro" makes the whole drive read-only. Faults below add up
  // across the diskettes.
  disk.readOnly = disk.readOnly || given.readOnly;
  disk.faults.insert(disk.faults.end(), given.faults.begin(), given.faults.end());
  disk.images.push_back(HostPathFrom(base, image));
  return true;
}

// value: "X=DIR[,removable|,network|,cdrom|,fixed][,disk=NN]"; options are
// taken from the end as for images, relative DIRs from base.
bool ParseDrive(std::string_view value, const std::string& base, MachineConfig& config,
                std::string& error) {
  if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0]))) {
    error = "--drive wants X=DIRECTORY[,removable|,network|,cdrom][,disk=NN], not \"" +
            std::string(value) + "\"";
    return false;
  }
  DriveMount mount;
  mount.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  std::string_view dir = value.substr(2);
  static const std::pair<std::string_view, DriveKind> kKinds[] = {
      {"removable", DriveKind::Removable},
      {"network", DriveKind::Network},
      {"cdrom", DriveKind::CdRom},
      {"fixed", DriveKind::Fixed}};
  // Options come off the right-hand end, so of two kinds the leftmost is applied last and wins:
  // "d,cdrom,fixed" gives CdRom.
  for (size_t comma = dir.rfind(','); comma != std::string_view::npos; comma = dir.rfind(',')) {
    const std::string_view option = dir.substr(comma + 1);
    if (option.empty()) {  // a trailing comma: no options, the rest is the directory
      dir = dir.substr(0, comma);
      break;
    }
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const auto& k) { return k.first == option; });
    if (kind != std::end(kKinds)) {
      mount.kind = kind->second;
    } else if (option.substr(0, 5) == "disk=") {
      uint8_t drive = 0;
      if (!ParseBiosDrive(option.substr(5), drive)) {
        error = "--drive " + std::string(value) + ": disk= wants 80, 00 or 01";
        return false;
      }
      mount.biosDisk = drive;
    } else {
      // An unknown item ends the options, and everything left, commas included, is the directory.
      break;
    }
    dir = dir.substr(0, comma);
  }
  if (dir.empty()) {
    error = "--drive " + std::string(value) + ": no directory given";
    return false;
  }
  mount.hostRoot = HostPathFrom(base, dir);
  // Drives are appended in the order given, with no check for a letter used twice.
  config.drives.push_back(mount);
  return true;
}

// One path-valued option.
bool ParsePath(std::string_view name, std::string_view value, const std::string& base,
               std::string& path, std::string& error) {
  if (value.empty()) {
    error = "--" + std::string(name) + " needs a file";
    return false;
  }
  path = HostPathFrom(base, value);
  return true;
}

// depth counts the machine files nested so far; only --machine raises it.
bool ApplyOption(std::string_view name, std::string_view value, const std::string& base,
                 MachineConfig& config, std::string& error, int depth) {
  if (name == "drive") return ParseDrive(value, base, config, error);
  if (name == "disk") return ParseDisk(value, base, config, error);
  if (name == "floppy") return ParseFloppy(value, base, config, error);
  if (name == "memory") return ParsePath(name, value, base, config.memoryImage, error);
  if (name == "int13-mbr") return ParsePath(name, value, base, config.int13Mbr, error);
  if (name == "no-journal") {
    if (!value.empty()) {
      error = "--no-journal takes no value";
      return false;
    }
    config.journal = false;
    return true;
  }
  if (name == "machine") {
    if (value.empty()) {
      error = "--machine needs a file";
      return false;
    }
    // A nested file is resolved from `base`, which is the including file's directory or the
    // working directory.
    return ReadMachineFile(HostPathFrom(base, value), config, error, depth + 1);
  }
  // Any name not matched above is tried as a PC setting last, and only then reported as unknown.
  if (IsPcSetting(name)) return ApplyPcSetting(name, value, config.devices, error);
  error = "unknown machine setting \"" + std::string(name) + "\"";
  return false;
}

// Decides which "--name" arguments ExtractMachineOptions consumes; all others are left for the
// program.
bool IsMachineOption(std::string_view name) {
  return name == "drive" || name == "machine" || name == "disk" || name == "floppy" ||
         name == "memory" || name == "int13-mbr" || IsMachineFlag(name) || IsPcSetting(name);
}

}  // namespace

bool ReadMachineFile(const std::string& path, MachineConfig& config, std::string& error,
                     int depth) {
  // From the command line a file is read at depth 1, so a chain of eight files loads and a ninth
  // fails. This also stops files that include each other.
  if (depth > 8) {
    error = path + ": machine files include each other too deeply";
    return false;
  }
  std::string text;
  if (!ReadSmallHostFile(path, kMachineFileLimit, text, error)) {
    error = "machine file " + error;
    return false;
  }
  // The file's directory becomes the base for the relative paths inside it.
  return ParseMachineText(text, HostDirectoryOf(path), path, config, error, depth);
}

bool ParseMachineText(std::string_view text, const std::string& base, const std::string& name,
                      MachineConfig& config, std::string& error, int depth) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, because end is npos and the whole rest is
    // taken.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // This accepts files with CRLF line endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    // Only lines whose first non-blank character is '#' are comments; a '#' later on a line is
    // part of the value.
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    // The leading "--" is optional, so a line can be copied from a command line as it stands.
    if (line.substr(0, 2) == "--") line.remove_prefix(2);
    // The name ends at the first space, tab or '=', so "disk 80=hd.img" and "disk=80=hd.img" both
    // give name "disk" and value "80=hd.img".
    const size_t split = line.find_first_of(" \t=");
    const std::string_view option = line.substr(0, split);
    std::string_view value = split == std::string_view::npos ? "" : line.substr(split + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    if (!ApplyOption(option, value, base, config, error, depth)) {
      // The error is prefixed with the file name and the line number, counted from 1, e.g.
      // "m.cfg:3: ".
      error.insert(0, name + ":" + std::to_string(number) + ": ");
      return false;
    }
  }
  return true;
}

bool ExtractMachineOptions(std::vector<std::string>& args, MachineConfig& config,
                           std::string& error) {
  std::vector<std::string> rest;
  // args[0], the program's name, is kept first in the remaining list.
  if (!args.empty()) rest.push_back(args[0]);
  std::string cwd;
  if (!HostWorkingDirectory(cwd, error)) return false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Anything not of the form "--x" or longer, a lone "--" included, passes through to the
    // program.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      rest.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (!IsMachineOption(name)) {
      rest.push_back(arg);  // left to the program's own switch rules
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (!IsMachineFlag(name)) {
      if (i + 1 >= args.size()) {
        error = "--" + name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    // Command-line options are read at depth 0 with the working directory as base. On the first
    // error the function returns, and `args` keeps all its arguments.
    if (!ApplyOption(name, value, cwd, config, error, 0)) return false;
  }
  args = std::move(rest);
  return true;
}

}  // namespace qmx::pc
