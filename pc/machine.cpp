#include "pc/machine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pc/doserror.h"
#include "pc/fatvolume.h"
#include "pc/hostfile.h"
#include "pc/hostpath.h"

extern char** environ;

namespace qmx::pc {
namespace {

// How the user named a BIOS drive: "--disk 80" or "--floppy A".
std::string DiskOptionName(int drive) {
  char name[16];
  if (drive < 0x80) {
    std::snprintf(name, sizeof name, "--floppy %c", 'A' + drive);
  } else {
    std::snprintf(name, sizeof name, "--disk %02X", drive);
  }
  return name;
}

}  // namespace

Machine::Machine(std::unique_ptr<Console> console, std::unique_ptr<Keyboard> keyboard,
                 std::unique_ptr<Speaker> speaker, std::unique_ptr<Clock> clock,
                 std::unique_ptr<BiosDisks> disks, Environment environment)
    : console_(std::move(console)),
      keyboard_(std::move(keyboard)),
      speaker_(std::move(speaker)),
      clock_(std::move(clock)),
      disks_(std::move(disks)),
      environment_(std::move(environment)) {}

// A disk image the user gave gets the drive letters DOS would give it: A:
// and B: for diskettes, C:, D:, ... for the DOS partitions of the hard disk
// in DOS's order. Their files are those of the FAT volumes inside; a disk
// without one still has its letter (an empty root) so that its boot records
// can be checked. A directory mount that names the disk (",disk=NN") stands
// for it instead; one that takes a volume's letter without naming the disk
// is refused, as the letter would mean two things.
bool Machine::MountDiskLetters(const MachineConfig& config, std::string& error) {
  for (const DiskImageConfig& disk : config.disks) {
    if (disk.drive != 0 && disk.drive != 1 && disk.drive != 0x80) continue;
    bool named = false;
    for (const DriveMount& m : dos_.Mounts())
      named = named || m.biosDisk == disk.drive;
    if (named) continue;
    const bool diskette = disk.drive < 0x80;
    std::vector<DosPartition> volumes;
    if (diskette) {
      volumes.push_back({0, 0});
    } else {
      BiosDisks& disks = *disks_;
      volumes = DosPartitionOrder([&disks](uint64_t lba, std::span<uint8_t, kSectorSize> sector) {
        return disks.ReadSectors(0x80, lba, 1, sector) == biosstatus::Ok;
      });
    }
    char letter = diskette ? static_cast<char>('A' + disk.drive) : 'C';
    if (volumes.empty()) {
      // No DOS partition: the disk's letter holds no files.
      const DriveMount* existing = dos_.MountOf(letter - 'A');
      if (existing && existing->biosDisk >= 0) continue;
      DriveMount mount = existing ? *existing : DriveMount{letter, "", DriveKind::Fixed, -1};
      mount.biosDisk = disk.drive;
      (void)dos_.Mount(mount);  // a letter without a host directory always mounts
      continue;
    }
    for (const DosPartition& part : volumes) {
      if (letter > 'Y') break;  // Z: is the host's
      auto volume = std::make_shared<FatVolume>(*disks_, disk.drive, part.start, part.sectors);
      // A letter that stands for another disk already is passed over.
      const DriveMount* existing = dos_.MountOf(letter - 'A');
      while (letter <= 'Y' && existing && existing->biosDisk >= 0)
        existing = dos_.MountOf(++letter - 'A');
      if (letter > 'Y') break;
      if (existing) {
        if (volume->Ready() == 0) {
          error = "drive " + std::string(1, letter) + ": is given twice: by --drive " +
                  std::string(1, letter) + "=" + existing->hostRoot + " and by the FAT volume of " +
                  DiskOptionName(disk.drive) +
                  "=IMAGE (give the directory another letter, or add ,disk=" +
                  (diskette ? std::string("0") + char('0' + disk.drive) : std::string("80")) +
                  " to it to let it stand for the disk)";
          return false;
        }
        // A volume the image does not hold: the directory stands for the disk's files.
        DriveMount mount = *existing;
        mount.biosDisk = disk.drive;
        if (diskette) mount.kind = DriveKind::Removable;
        (void)dos_.Mount(mount);  // the directory was mounted before: it mounts again
        ++letter;
        continue;
      }
      DriveMount mount{letter, "", diskette ? DriveKind::Removable : DriveKind::Fixed, disk.drive};
      mount.volume = std::move(volume);
      (void)dos_.Mount(mount);  // a letter without a host directory always mounts
      ++letter;
    }
  }
  return true;
}

bool Machine::ContainerPath(std::string_view path, std::string& image, std::string& named) {
  image.clear();
  named.clear();
  VolumePlace place;
  const auto* images = dynamic_cast<const ImageBiosDisks*>(disks_.get());
  if (!images || !dos_.VolumePath(path, place)) return false;
  const auto disk = static_cast<uint8_t>(place.biosDisk);
  std::string at = images->ImagePath(disk);
  if (at.empty()) return false;
  if (disk >= 0x80) {
    // The partition's place is read again from the disk, as the letters
    // were given: a letter passed over for another disk does not shift it.
    BiosDisks& disks = *disks_;
    const std::vector<DosPartition> order =
        DosPartitionOrder([&disks, disk](uint64_t lba, std::span<uint8_t, kSectorSize> sector) {
          return disks.ReadSectors(disk, lba, 1, sector) == biosstatus::Ok;
        });
    const auto part = std::find_if(order.begin(), order.end(), [&](const DosPartition& p) {
      return p.start == place.volumeStart;
    });
    if (part == order.end()) return false;
    named = at + "/PART" + std::to_string(part - order.begin() + 1);
  } else {
    named = at;
  }
  if (!place.inside.empty()) named += "/" + place.inside;
  image = std::move(at);
  return true;
}

bool Machine::ApplyConfig(const MachineConfig& config, std::string& error) {
  dos_ = DosFs();  // the configuration is the whole set of drives
  DriveMount root;
  root.letter = 'Z';
  root.hostRoot = "/";
  if (int rc = dos_.Mount(root); rc != 0) {
    error = "drive Z: /: " + std::string(doserr::Text(rc));
    return false;
  }
  environment_.cdromDrives.clear();
  for (const DriveMount& mount : config.drives) {
    if (int rc = dos_.Mount(mount); rc != 0) {
      error =
          "drive " + std::string(1, mount.letter) + ": " + mount.hostRoot + ": " + doserr::Text(rc);
      return false;
    }
    if (mount.kind == DriveKind::CdRom)
      environment_.cdromDrives.push_back(std::toupper(mount.letter) - 'A');
  }
  if (!MountDiskLetters(config, error)) return false;
  // The working directory of the shell is the current directory of the drive
  // that holds it, and that drive is current, as a DOS box started there would have it.
  std::string cwd, dos;
  if (!HostWorkingDirectory(cwd, error)) return false;
  if (!dos_.HostToDos(cwd, dos)) dos = "Z:\\";
  // The drive holds the directory, so it can be made current; a directory
  // DOS cannot enter leaves the drive at its root.
  (void)dos_.SetCurrentDrive(std::toupper(dos[0]) - 'A');
  if (dos_.ChangeDirectory(dos) != 0) (void)dos_.ChangeDirectory(dos.substr(0, 3));
  return true;
}

void Machine::Restart(int kind) {
  console_->Flush();
  if (restart_) restart_(kind);
  std::fflush(nullptr);
  std::exit(0);
}

std::unique_ptr<ImageBiosDisks> MakeImageDisks(const MachineConfig& config, std::string& error) {
  auto disks = std::make_unique<ImageBiosDisks>(config.journal);
  for (const DiskImageConfig& disk : config.disks) {
    if (!disks->Attach(disk, error)) {
      error.insert(0, DiskOptionName(disk.drive) + ": ");
      // Diskettes of a stack were once given in one option, split at commas.
      const bool commaName =
          std::any_of(disk.images.begin(), disk.images.end(), [](const std::string& image) {
            return image.find(',') != std::string::npos && ::access(image.c_str(), F_OK) != 0;
          });
      if (disk.drive < 0x80 && commaName) {
        error += " (a comma belongs to the file name; give each diskette of a stack with its own " +
                 DiskOptionName(disk.drive) + "=IMAGE)";
      }
      return nullptr;
    }
  }
  if (!config.int13Mbr.empty()) {
    if (!disks->Geometry(0x80)) {
      error = "--int13-mbr: a hooked read of the MBR needs a hard disk (--disk 80=IMAGE)";
      return nullptr;
    }
    std::string bytes;
    if (!ReadSmallHostFile(config.int13Mbr, kSectorSize, bytes, error)) {
      error = "--int13-mbr: " + error;
      return nullptr;
    }
    if (bytes.size() != kSectorSize) {
      error = "--int13-mbr: " + config.int13Mbr + ": wants a file of exactly 512 bytes, not " +
              std::to_string(bytes.size());
      return nullptr;
    }
    std::array<uint8_t, kSectorSize> sector{};
    std::copy(bytes.begin(), bytes.end(), sector.begin());
    disks->SetVectorMbr(sector);
  }
  for (const DriveMount& mount : config.drives) {
    if (mount.biosDisk >= 0 && !disks->Geometry(static_cast<uint8_t>(mount.biosDisk))) {
      error = "--drive " + std::string(1, mount.letter) + ": its disk has no image (give " +
              DiskOptionName(mount.biosDisk) + "=IMAGE)";
      return nullptr;
    }
  }
  return disks;
}

std::unique_ptr<Machine> MakeHostMachine(const MachineConfig& config, std::string& error,
                                         const std::function<HostFrontEnd()>& frontEnd) {
  // Images first: a wrong one is reported before the terminal is taken over.
  std::unique_ptr<ImageBiosDisks> disks = MakeImageDisks(config, error);
  if (!disks) return nullptr;
  Memory memory;
  if (!config.memoryImage.empty() && !memory.Load(config.memoryImage, error)) {
    error = "--memory: " + error;
    return nullptr;
  }
  Environment env;
  for (char** e = environ; e && *e; ++e)
    env.strings.emplace_back(*e);
  for (const DiskImageConfig& disk : config.disks) {
    if (disk.drive < 0x80) env.floppyCount = std::max(env.floppyCount, disk.drive + 1);
  }
  ApplyPcSettings(config.devices, env);
  HostFrontEnd front = frontEnd();
  auto machine = std::make_unique<Machine>(std::move(front.console), std::move(front.keyboard),
                                           std::move(front.speaker), std::move(front.clock),
                                           std::move(disks), std::move(env));
  machine->memory() = std::move(memory);
  // Ctrl-C reaches the process, whatever the front end.
  machine->breakFlag().FollowBreakSignal();
  if (!machine->ApplyConfig(config, error)) return nullptr;
  return machine;
}

}  // namespace qmx::pc
