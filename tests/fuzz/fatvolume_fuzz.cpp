// FAT volumes with arbitrary boot sectors, FATs and directories, as drive A:
// and as the partitions of drive C:. The input is laid over a sound 360 KB
// diskette (each input byte XORed onto the image, from its first sector to
// its last), so an empty input is a sound volume and every mutation is a
// damage of one. The drive is walked as the scanner walks a tree (each
// directory once, within the volume's entry budget) and every file read,
// then changed (a file created, written, truncated, renamed and deleted, a
// directory made) - none of which may crash or hang, whatever the volume
// says. Three properties hold on every volume: the walk lists no more
// entries than its budget allows, deleting a file leaves every other file
// that could be read reading the same bytes, and it frees no cluster another
// file still uses (seen when the free space is filled afterwards). The same
// bytes are also read as a hard disk's partition tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layout/bytes.h"
#include "pc/biosdisk.h"
#include "pc/doserror.h"
#include "pc/dosfs.h"
#include "pc/fatvolume.h"
#include "pc/walkguard.h"

using namespace qmx;

namespace {

constexpr size_t kImageBytes = 368640;  // 40 cylinders, 2 heads, 9 sectors

// The sound diskette: root holds GAME.COM (clusters 2-3) and DIR (cluster 4),
// DIR holds INNER.EXE (cluster 5).
std::vector<uint8_t> SoundDiskette() {
  std::vector<uint8_t> d(kImageBytes, 0);
  std::span<uint8_t> s(d);
  d[0] = 0xEB, d[1] = 0x3C, d[2] = 0x90;
  layout::WriteLe16(s, 11, 512);
  d[13] = 2;
  layout::WriteLe16(s, 14, 1);
  d[16] = 2;
  layout::WriteLe16(s, 17, 112);
  layout::WriteLe16(s, 19, 720);
  d[21] = 0xFD;
  layout::WriteLe16(s, 22, 2);
  layout::WriteLe16(s, 24, 9);
  layout::WriteLe16(s, 26, 2);
  d[510] = 0x55, d[511] = 0xAA;
  auto setFat = [&](uint32_t cluster, uint32_t value) {
    for (int copy = 0; copy < 2; ++copy) {
      std::span<uint8_t> fat(d.data() + (1 + copy * 2) * 512, 1024);
      const size_t at = cluster + cluster / 2;
      uint16_t pair = layout::ReadLe16(fat, at);
      pair = (cluster & 1) ? static_cast<uint16_t>((pair & 0x000F) | (value << 4))
                           : static_cast<uint16_t>((pair & 0xF000) | (value & 0xFFF));
      layout::WriteLe16(fat, at, pair);
    }
  };
  setFat(0, 0xFFD);
  setFat(1, 0xFFF);
  setFat(2, 3);
  setFat(3, 0xFFF);
  setFat(4, 0xFFF);
  setFat(5, 0xFFF);
  // Root directory at sector 5 (7 sectors), data from sector 12, 2 sectors a cluster.
  auto entry = [&](size_t sector, int slot, const char* name, uint8_t attribute, uint16_t cluster,
                   uint32_t size) {
    std::span<uint8_t> e(d.data() + sector * 512 + slot * 32, 32);
    std::memcpy(e.data(), name, 11);
    e[11] = attribute;
    layout::WriteLe16(e, 26, cluster);
    layout::WriteLe32(e, 28, size);
  };
  const size_t dirSector = 12 + (4 - 2) * 2;
  entry(5, 0, "GAME    COM", 0x20, 2, 1500);
  entry(5, 1, "DIR        ", 0x10, 4, 0);
  entry(dirSector, 0, ".          ", 0x10, 4, 0);
  entry(dirSector, 1, "..         ", 0x10, 0, 0);
  entry(dirSector, 2, "INNER   EXE", 0x20, 5, 700);
  return d;
}

// What a walk read: each file's bytes by path, for the files read whole.
using Contents = std::map<std::string, std::vector<uint8_t>>;

// At most this much of a file is kept; the diskette is smaller.
constexpr size_t kMaxFileBytes = 400 * 1024;

void ReadWhole(pc::DosFs& dos, const pc::DosDir& dir, const pc::FindEntry& e,
               const std::string& path, Contents& read) {
  pc::DosFile file;
  if (dos.OpenAt(dir, e, file) != 0) return;
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 2048> buffer{};
  size_t got = 0;
  int rc = 0;
  while ((rc = file.Read(buffer, got)) == 0 && got > 0 && bytes.size() < kMaxFileBytes)
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  if (rc == 0) read[path] = std::move(bytes);
}

// The walk the scanner makes of a tree: every directory once, each listed
// entry spent from the volume's budget. Gives the entries listed.
uint64_t Walk(pc::DosFs& dos, const pc::DosDir& dir, const std::string& path, pc::WalkGuard& guard,
              Contents& read, int depth) {
  if (depth > 40) return 0;
  uint64_t listed = 0;
  pc::FindState find;
  for (int rc = dos.ListDirectory(dir, 0x16, find); rc == 0 && guard.Spend();
       rc = dos.FindNext(find)) {
    ++listed;
    const pc::FindEntry e = find.entry();
    const std::string inside = path + "\\" + e.name;
    if (e.attribute & pc::dosattr::Directory) {
      std::string first;
      if (guard.Directory(e, inside, first) != pc::WalkGuard::Seen::First) continue;
      pc::DosDir child;
      if (dos.OpenSubdirectory(dir, e, child) == 0)
        listed += Walk(dos, child, inside, guard, read, depth + 1);
      continue;
    }
    ReadWhole(dos, dir, e, inside, read);
  }
  return listed;
}

// Walks the drive from `root`. Walking each directory once lists no more
// entries than the volume's clusters hold, so the walk must end before the
// budget (four times that) stops it. A volume too broken to be read holds
// nothing (capacity 0) and lists nothing.
Contents WalkDrive(pc::DosFs& dos, const char* root) {
  Contents read;
  pc::DosDir dir;
  if (dos.OpenDirectory(root, dir) != 0) return read;
  const uint64_t capacity = dir.EntryCapacity();
  pc::WalkGuard guard(pc::WalkGuard::BudgetFor(dir));
  const uint64_t listed = Walk(dos, dir, "", guard, read, 0);
  if (guard.Spent() || listed > capacity) __builtin_trap();
  return read;
}

// Deletes the first file of the walk that can be deleted: every other file
// read before must read the same bytes after.
void DeleteOneAndCompare(pc::DosFs& dos, const char* root, Contents before) {
  for (const auto& [path, bytes] : before) {
    if (dos.Delete(std::string(root) + path.substr(1)) != 0) continue;
    before.erase(path);
    const Contents after = WalkDrive(dos, root);
    for (const auto& [other, was] : before) {
      const auto now = after.find(other);
      if (now == after.end() || now->second != was) __builtin_trap();
    }
    return;
  }
}

void Exercise(pc::DosFs& dos, const char* root) {
  DeleteOneAndCompare(dos, root, WalkDrive(dos, root));
  const std::string r(root);
  pc::FindState find;
  // Every call's answer is left alone: the fuzzer looks for crashes and hangs,
  // and on a broken volume any of them may rightly fail.
  (void)dos.FindFirst(r + "*.*", 0x16, find);
  (void)dos.FindFirst(r + "DIR\\*.EXE", 0, find);
  pc::DosFile file;
  if (dos.Create(r + "DIR\\NEW.BIN", file) == 0) {
    std::vector<uint8_t> data(3000, 0x5A);
    size_t put = 0;
    (void)file.Write(data, put);
    (void)file.Truncate(100);
    file.Close();
  }
  (void)dos.Rename(r + "GAME.COM", r + "DIR\\MOVED.COM");
  (void)dos.MakeDirectory(r + "QUAR");
  (void)dos.SetAttributes(r + "DIR\\INNER.EXE", pc::dosattr::Hidden);
  (void)dos.Delete(r + "DIR\\INNER.EXE");
  (void)dos.Delete(r + "DIR\\NEW.BIN");
  (void)WalkDrive(dos, root);
}

}  // namespace

// Drive `letter` on the volume at `start` of BIOS disk `drive`, as the
// machine letters it.
void MountVolume(pc::DosFs& dos, pc::BiosDisks& disks, char letter, uint8_t drive, uint64_t start,
                 uint64_t sectors) {
  pc::DriveMount mount{letter, "", drive < 0x80 ? pc::DriveKind::Removable : pc::DriveKind::Fixed,
                       drive};
  mount.volume = std::make_shared<pc::FatVolume>(disks, drive, start, sectors);
  (void)dos.Mount(mount);
}

// Fills the free space of the volume with a file of its own and gives the
// files read before (but `deleted`) that read differently after.
std::set<std::string> ChangedByFilling(pc::DosFs& dos, const char* root, const Contents& before,
                                       const std::string& deleted) {
  pc::DosFile file;
  if (dos.Create(std::string(root) + "FILL.BIN", file) == 0) {
    const std::vector<uint8_t> data(kImageBytes, 0xA5);
    size_t put = 0;
    (void)file.Write(data, put);
    file.Close();
  }
  const Contents after = WalkDrive(dos, root);
  std::set<std::string> changed;
  for (const auto& [path, was] : before) {
    const auto now = after.find(path);
    if (path != deleted && (now == after.end() || now->second != was)) changed.insert(path);
  }
  return changed;
}

// A deletion may free only clusters no other file uses. A freed cluster
// another chain still reaches reads the same until it is given out again, so
// the free space is filled after the deletion, and on a second copy of the
// volume without it: a file changed only where the deletion came first lost
// a cluster to it. (Files a damaged FAT already leaves open to the filling
// change in both.)
void CheckDeletionFreesOnlyItsOwn(const std::vector<uint8_t>& image) {
  const auto onDiskette = [&image](const auto& use) {
    pc::ImageBiosDisks disks(false);
    std::string error;
    if (!disks.AttachDevice(0x00, std::make_unique<pc::MemorySectorDevice>(image), error,
                            pc::ImageGeometry{40, 2, 9}))
      return;
    pc::DosFs dos;
    MountVolume(dos, disks, 'A', 0x00, 0, 0);
    use(dos);
  };
  Contents before;
  std::string deleted;
  std::set<std::string> withDeletion, without;
  onDiskette([&](pc::DosFs& dos) {
    before = WalkDrive(dos, "A:\\");
    for (const auto& entry : before) {
      if (dos.Delete("A:" + entry.first) != 0) continue;
      deleted = entry.first;
      withDeletion = ChangedByFilling(dos, "A:\\", before, deleted);
      return;
    }
  });
  if (deleted.empty()) return;
  onDiskette([&](pc::DosFs& dos) { without = ChangedByFilling(dos, "A:\\", before, deleted); });
  for (const std::string& path : withDeletion)
    if (!without.contains(path)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> sound = SoundDiskette();
  std::vector<uint8_t> image = sound;
  for (size_t i = 0; i < size && i < image.size(); ++i)
    image[i] ^= data[i];
  CheckDeletionFreesOnlyItsOwn(image);

  // The image as diskette A: ...
  {
    pc::ImageBiosDisks disks(false);
    std::string error;
    if (!disks.AttachDevice(0x00, std::make_unique<pc::MemorySectorDevice>(image), error,
                            pc::ImageGeometry{40, 2, 9}))
      return 0;
    pc::DosFs dos;
    MountVolume(dos, disks, 'A', 0x00, 0, 0);
    Exercise(dos, "A:\\");
  }

  // ... and the same bytes as a hard disk: its partition tables, and
  // whatever volumes they point to, lettered from C:.
  {
    pc::ImageBiosDisks disks(false);
    std::string error;
    if (!disks.AttachDevice(0x80, std::make_unique<pc::MemorySectorDevice>(image), error,
                            pc::ImageGeometry{40, 2, 9}))
      return 0;
    const auto order = pc::DosPartitionOrder([&](uint64_t lba, std::span<uint8_t, 512> sector) {
      return disks.ReadSectors(0x80, lba, 1, sector) == pc::biosstatus::Ok;
    });
    if (order.size() > 4 + 64) __builtin_trap();  // four primaries and the bounded chain at most
    pc::DosFs dos;
    char letter = 'C';
    for (const pc::DosPartition& p : order)
      if (letter <= 'Y') MountVolume(dos, disks, letter++, 0x80, p.start, p.sectors);
    for (char d = 'C'; d < letter && d < 'F'; ++d) {
      const std::string root = std::string(1, d) + ":\\";
      Exercise(dos, root.c_str());
    }
  }
  return 0;
}
