/*
 * Keeps the DOS view of drive letters: one mount per letter with its Drive object, the current
 * drive and a current directory per letter. Locate turns a DOS path into drive-relative parts and
 * a full "X:\..." spelling, and every path request then goes to the drive's Answering() object.
 * Most path requests first pass MeetDrive, the critical-error check, then Locate, then the drive
 * method. The ...At methods skip both and work on an already open DosDir. DosFile and DosDir wrap
 * drive-owned objects and answer InvalidHandle when empty.
 */
#include "pc/dosfs.h"

#include <array>
#include <climits>
#include <cstdlib>

#include "pc/doserror.h"
#include "pc/fatdrive.h"
#include "pc/filelessdrive.h"
#include "pc/hostdrive.h"
#include "pc/hostpath.h"

namespace qmx::pc {
namespace {

// Only ASCII letters are changed; code-page letters above 0x7F pass through unchanged.
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// A file the drive opened becomes the caller's, even when the request then
// failed (a FAT file truncated in vain stays open, as DOS leaves it).
int Opened(int rc, std::unique_ptr<DriveFile>& opened, DosFile& file) {
  // With nothing opened, `file` is left as it was, so a failed open does not clear a handle the
  // caller already held.
  if (opened) file = DosFile(std::move(opened));
  return rc;
}

}  // namespace

// ---------------------------------------------------------------- DosFile

int DosFile::Read(std::span<uint8_t> buffer, size_t& count) {
  // Zeroed first so that an empty handle reports no bytes moved along with InvalidHandle.
  count = 0;
  return file_ ? file_->Read(buffer, count) : doserr::InvalidHandle;
}

int DosFile::ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) {
  count = 0;
  return file_ ? file_->ReadAt(offset, buffer, count) : doserr::InvalidHandle;
}

int DosFile::Write(std::span<const uint8_t> data, size_t& count) {
  count = 0;
  return file_ ? file_->Write(data, count) : doserr::InvalidHandle;
}

int DosFile::Seek(int64_t offset, SeekFrom from, uint32_t* position) {
  return file_ ? file_->Seek(offset, from, position) : doserr::InvalidHandle;
}

int DosFile::Length(uint32_t& length) {
  return file_ ? file_->Length(length) : doserr::InvalidHandle;
}

int DosFile::GetDateTime(uint16_t& date, uint16_t& time) {
  return file_ ? file_->GetDateTime(date, time) : doserr::InvalidHandle;
}

int DosFile::OpenedState(uint32_t& length, uint16_t& date) {
  return file_ ? file_->OpenedState(length, date) : doserr::InvalidHandle;
}

int DosFile::Commit() {
  return file_ ? file_->Commit() : doserr::InvalidHandle;
}

int DosFile::Truncate(uint32_t length) {
  return file_ ? file_->Truncate(length) : doserr::InvalidHandle;
}

int DosFile::Close() {
  if (!file_) return doserr::InvalidHandle;
  // The file is dropped even when the drive's Close fails, so a second Close on this handle gives
  // InvalidHandle.
  const int rc = file_->Close();
  file_.reset();
  return rc;
}

bool DosFile::Identify(uint64_t& device, uint64_t& inode) const {
  return file_ && file_->Identify(device, inode);
}

bool DosFile::IsNamedAt(const DosDir& dir, std::string_view name) const {
  uint64_t device = 0, inode = 0;
  // The name must denote this very file in `dir`, by device and inode. A closed directory, or a
  // file without an identity, gives false.
  return dir.IsOpen() && Identify(device, inode) && dir.dir_->Names(name, device, inode);
}

// ---------------------------------------------------------------- DosDir

DriveDirectory& DosDir::Get() const {
  // A closed DosDir answers through one shared fileless directory, so the ...At methods need no
  // null check of their own.
  static FilelessDirectory none;
  return dir_ ? *dir_ : none;
}

DirectoryLock::DirectoryLock(const DosDir& dir, bool wait) : dir_(dir.dir_.get()) {
  // With `wait` false, no lock is requested. `held_` records whether Lock succeeded, so the
  // destructor unlocks only a lock it holds.
  if (dir_) held_ = wait && dir_->Lock();
}

DirectoryLock::~DirectoryLock() {
  if (dir_ && held_) dir_->Unlock();
}

// ---------------------------------------------------------------- DosFs: drives

int DosFs::Mount(const DriveMount& mount) {
  // Upper-cased so that "c" and "C" name the same slot; anything outside A-Z is an invalid drive.
  const char letter = UpperAscii(mount.letter);
  if (letter < 'A' || letter > 'Z') return doserr::InvalidDrive;
  DriveMount m = mount;
  m.letter = letter;
  // Normalized so that HostToDos compares host paths by prefix in one spelling.
  if (!mount.hostRoot.empty()) m.hostRoot = NormalizeHostPath(mount.hostRoot);
  std::shared_ptr<Drive> drive = mount.drive;
  if (!drive) {
    // The host directory, or nothing, holds the files; a FAT volume's disk
    // holds them instead while it has one.
    std::shared_ptr<Drive> files = std::make_shared<FilelessDrive>();
    if (!m.hostRoot.empty()) {
      if (int rc = HostDrive::Make(m.hostRoot, files); rc != 0) return rc;
    }
    drive = mount.volume ? std::make_shared<FatDrive>(mount.volume, std::move(files))
                         : std::move(files);
  }
  // Mounting a letter again replaces the old mount and resets that letter's current directory to
  // the root.
  std::erase_if(mounts_, [&](const Mounted& d) { return d.mount.letter == letter; });
  mounts_.push_back({std::move(m), std::move(drive)});
  currentDirs_[letter - 'A'].assign(1, '\\');
  return doserr::Ok;
}

const DosFs::Mounted* DosFs::MountedOf(int drive) const {
  // Drive numbers run from 0 for A: to 25 for Z:.
  if (drive < 0 || drive >= 26) return nullptr;
  for (const Mounted& m : mounts_)
    if (m.mount.letter == 'A' + drive) return &m;
  return nullptr;
}

const DriveMount* DosFs::MountOf(int drive) const {
  const Mounted* mounted = MountedOf(drive);
  return mounted ? &mounted->mount : nullptr;
}

std::vector<DriveMount> DosFs::Mounts() const {
  std::vector<DriveMount> mounts;
  for (const Mounted& m : mounts_)
    mounts.push_back(m.mount);
  return mounts;
}

int DosFs::SetCurrentDrive(int drive) {
  if (!MountOf(drive)) return -1;
  currentDrive_ = drive;
  return 0;
}

std::string DosFs::CurrentDirectory(int drive) const {
  if (!MountOf(drive)) return {};
  return currentDirs_[drive];
}

int DosFs::DriveOf(std::string_view path, std::string_view* rest) const {
  // Only a leading "X:" names a drive. "c:foo" gives 2 with rest "foo", while "foo" gives the
  // current drive with the whole path as rest. A non-letter before the colon gives -1, which
  // MountedOf rejects.
  if (path.size() < 2 || path[1] != ':') {
    if (rest) *rest = path;
    return currentDrive_;
  }
  if (rest) *rest = path.substr(2);
  const char letter = UpperAscii(path[0]);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

int DosFs::MeetDrive(int drive, bool write) const {
  if (!critical_ || !MountOf(drive)) return doserr::Ok;  // an absent drive is refused later
  return critical_->Check(drive, write);
}

RemovableAnswer DosFs::IoctlIsRemovable(int drive) const {
  const DriveMount* mount = MountOf(drive);
  // Without a disk behind the letter there is no block device to ask about;
  // DOS refuses the question for network drives as well.
  if (!mount || mount->biosDisk < 0 || mount->kind == DriveKind::Network)
    return RemovableAnswer::Refused;
  return mount->kind == DriveKind::Removable ? RemovableAnswer::Removable : RemovableAnswer::Fixed;
}

int DosFs::IoctlDeviceAttributes(int drive, uint16_t& attributes) const {
  const DriveMount* mount = MountOf(drive);
  if (!mount) return -1;
  const bool remote = mount->kind == DriveKind::Network || mount->kind == DriveKind::CdRom;
  // Bit 12 set marks a network or CD-ROM drive as remote; every other drive reports 0.
  attributes = remote ? 0x1000 : 0x0000;
  return 0;
}

std::string DosFs::VolumeShortfall(std::string_view path) const {
  if (path.empty()) return {};
  const Mounted* mounted = MountedOf(DriveOf(path));
  // An empty path or an unmounted drive reports nothing.
  return mounted ? mounted->drive->Answering().VolumeShortfall() : std::string();
}

std::string DosFs::VolumeProblem(std::string_view path) const {
  if (path.empty()) return {};
  const Mounted* mounted = MountedOf(DriveOf(path));
  return mounted ? mounted->drive->Answering().VolumeProblem() : std::string();
}

// ---------------------------------------------------------------- DosFs: paths

int DosFs::Locate(std::string_view path, Located& at) const {
  std::string_view rest;
  const int drive = DriveOf(path, &rest);
  const Mounted* mounted = MountedOf(drive);
  if (!mounted) return doserr::InvalidDrive;

  std::vector<std::string> parts;
  // A relative rest starts from the drive's current directory, and ".." above the root is
  // PathNotFound. With C's current directory "\GAMES", "C:..\DOC\A.TXT" pops GAMES and gives parts
  // DOC, A.TXT and full "C:\DOC\A.TXT".
  if (rest.empty() || !IsSeparator(rest.front())) parts = SplitComponents(currentDirs_[drive]);
  for (std::string& part : SplitComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return doserr::PathNotFound;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }

  // Existing names take the drive's spelling, so that the path shown and
  // stored is the one the drive knows.
  at.drive = drive;
  at.on = &mounted->drive->Answering();
  at.path.parts = std::move(parts);
  at.on->Spell(at.path);
  // The full path always starts "X:\", so the root is "X:\" and other parts are joined by single
  // backslashes.
  at.full.assign(1, static_cast<char>('A' + drive));
  at.full += ":\\";
  for (size_t i = 0; i < at.path.parts.size(); ++i) {
    if (i) at.full += '\\';
    at.full += at.path.parts[i];
  }
  return doserr::Ok;
}

int DosFs::FullPath(std::string_view path, std::string& full) const {
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  full = std::move(at.full);
  return doserr::Ok;
}

int DosFs::HostPath(std::string_view path, std::string& host) const {
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  return at.on->Resolve(at.path, false, host, nullptr);
}

bool DosFs::VolumePath(std::string_view path, VolumePlace& place) const {
  Located at;
  if (Locate(path, at) != 0) return false;
  const Mounted* mounted = MountedOf(at.drive);
  const DriveMount& m = mounted->mount;
  // A volume that is not there (a diskette without FAT) leaves the drive
  // answering as a drive without files: its paths are on no volume.
  if (m.drive || !m.volume || m.biosDisk < 0 || at.on != mounted->drive.get()) return false;
  place.biosDisk = m.biosDisk;
  place.volumeStart = m.volume->Start();
  place.inside.clear();
  for (const std::string& part : at.path.parts) {
    if (!place.inside.empty()) place.inside += '/';
    place.inside += part;
  }
  return true;
}

bool DosFs::Exists(std::string_view path) const {
  std::string host;
  return HostPath(path, host) == doserr::Ok;
}

bool DosFs::HostToDos(std::string_view hostPath, std::string& dos) const {
  const std::string lexical = NormalizeHostPath(hostPath);
  // Both the lexical spelling and the symlink-resolved one are tried; if realpath fails, the
  // lexical one stands in for both. The longest matching host root wins, so with roots /d and
  // /d/games, /d/games/x lands on the games mount. On equal length, the first mount found is kept.
  char* real = ::realpath(lexical.c_str(), nullptr);
  const std::string resolved = real ? real : lexical;
  std::free(real);

  const DriveMount* best = nullptr;
  std::string bestRest;
  size_t bestLength = 0;
  for (const Mounted& mounted : mounts_) {
    const DriveMount& m = mounted.mount;
    if (m.hostRoot.empty()) continue;
    for (const std::string* candidate : {&lexical, &resolved}) {
      std::string rest;
      if (!HostPathWithin(m.hostRoot, *candidate, rest)) continue;
      if (!best || m.hostRoot.size() > bestLength) {
        best = &m;
        bestLength = m.hostRoot.size();
        bestRest = rest;
      }
    }
  }
  if (!best) return false;
  // A backslash inside a host name would be read as a separator in the DOS spelling.
  if (bestRest.find('\\') != std::string::npos) return false;  // not expressible in DOS
  dos.assign(1, best->letter);
  dos += ":\\";
  for (char c : bestRest)
    dos += (c == '/') ? '\\' : c;
  return true;
}

int DosFs::ChangeDirectory(std::string_view path) {
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  // This request locates the path before the critical-error check, while most requests check
  // first; an unmounted drive fails in Locate either way.
  if (int rc = MeetDrive(at.drive, false); rc != 0) return rc;
  if (int rc = at.on->EnterDirectory(at.path); rc != 0) return rc;
  // Stored without the "X:" so that Locate can split it back into parts; for the root, this leaves
  // "\".
  const std::string dir = at.full.substr(2);
  currentDirs_[at.drive] = dir.empty() ? "\\" : dir;
  return doserr::Ok;
}

bool DosFs::SameFile(std::string_view a, std::string_view b) const {
  Located atA, atB;
  uint64_t deviceA = 0, inodeA = 0, deviceB = 0, inodeB = 0;
  // Compared by device and inode, so two spellings or two links of one file match. Either path
  // failing to locate or identify gives false.
  return Locate(a, atA) == 0 && Locate(b, atB) == 0 &&
         atA.on->Identify(atA.path, deviceA, inodeA) &&
         atB.on->Identify(atB.path, deviceB, inodeB) && deviceA == deviceB && inodeA == inodeB;
}

bool DosFs::Identify(std::string_view path, uint64_t& device, uint64_t& inode) const {
  Located at;
  std::string host;
  // A path that resolves to an empty host name is not identified.
  return Locate(path, at) == 0 && at.on->Resolve(at.path, false, host, nullptr) == 0 &&
         !host.empty() && at.on->Identify(at.path, device, inode);
}

// ---------------------------------------------------------------- DosFs: requests by path

int DosFs::Open(std::string_view path, OpenMode mode, DosFile& file) {
  // Any mode other than Read is checked as a write.
  if (int rc = MeetDrive(DriveOf(path), mode != OpenMode::Read); rc != 0) return rc;
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  std::unique_ptr<DriveFile> opened;
  return Opened(at.on->Open(at.path, mode, opened), opened, file);
}

int DosFs::ReadWholeFile(std::string_view path, std::string& bytes) {
  bool tooLarge = false;
  return ReadWholeFile(path, bytes, SIZE_MAX, tooLarge);
}

// Going over the limit is not an error: it returns Ok with `bytes` emptied and `tooLarge` set, so
// callers must test the flag. With limit 10000, reads of 8192 and then 4000 bytes reach 12192 and
// stop there.
int DosFs::ReadWholeFile(std::string_view path, std::string& bytes, size_t limit, bool& tooLarge) {
  tooLarge = false;
  bytes.clear();
  DosFile file;
  if (int rc = Open(path, OpenMode::Read, file); rc != 0) return rc;
  std::array<uint8_t, 8192> block;
  for (;;) {
    size_t got = 0;
    if (int rc = file.Read(block, got); rc != 0) return rc;
    if (got == 0) return doserr::Ok;
    // Counted while reading: the file may grow after its length was asked.
    if (bytes.size() + got > limit) {
      tooLarge = true;
      bytes.clear();
      return doserr::Ok;
    }
    bytes.append(reinterpret_cast<const char*>(block.data()), got);
  }
}

int DosFs::MakeFile(std::string_view path, bool mustBeNew, DosFile& file) {
  if (int rc = MeetDrive(DriveOf(path), true); rc != 0) return rc;
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  std::unique_ptr<DriveFile> opened;
  return Opened(at.on->Create(at.path, mustBeNew, opened), opened, file);
}

int DosFs::Create(std::string_view path, DosFile& file) {
  return MakeFile(path, false, file);
}

int DosFs::CreateNew(std::string_view path, DosFile& file) {
  return MakeFile(path, true, file);
}

int DosFs::CreateTemporary(std::string_view directory, DosFile& file, std::string& path) {
  if (int rc = MeetDrive(DriveOf(directory), true); rc != 0) return rc;
  Located at;
  if (int rc = Locate(directory, at); rc != 0) return rc;
  std::unique_ptr<DriveFile> opened;
  std::string name;
  if (int rc = Opened(at.on->CreateTemporary(at.path, opened, name), opened, file); rc != 0)
    return rc;
  // The root "C:\" already ends in a backslash; any other directory gets one before the name.
  if (at.full.back() != '\\') at.full += '\\';
  path = at.full + name;
  return doserr::Ok;
}

int DosFs::Delete(std::string_view path) {
  if (int rc = MeetDrive(DriveOf(path), true); rc != 0) return rc;
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  return at.on->Delete(at.path);
}

int DosFs::MoveFile(std::string_view from, std::string_view to, bool replacing) {
  // Only the source drive meets the critical-error check.
  if (int rc = MeetDrive(DriveOf(from), true); rc != 0) return rc;
  Located source, target;
  if (int rc = Locate(from, source); rc != 0) return rc;
  if (int rc = Locate(to, target); rc != 0) {
    // DOS looks at the old name first: when it names nothing, that is the
    // error, whatever is wrong with the new one.
    std::string host;
    const int missing = source.on->Resolve(source.path, false, host, nullptr);
    return missing != 0 ? missing : rc;
  }
  // The target drive's object is passed along, so a move between drives is left to the source
  // drive to accept or refuse.
  return source.on->Rename(source.path, *target.on, target.path, replacing);
}

int DosFs::Rename(std::string_view from, std::string_view to) {
  return MoveFile(from, to, false);
}

int DosFs::RenameReplacing(std::string_view from, std::string_view to) {
  return MoveFile(from, to, true);
}

int DosFs::GetAttributes(std::string_view path, uint8_t& attributes) {
  if (int rc = MeetDrive(DriveOf(path), false); rc != 0) return rc;
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  return at.on->GetAttributes(at.path, attributes);
}

int DosFs::SetAttributes(std::string_view path, uint8_t attributes) {
  if (int rc = MeetDrive(DriveOf(path), true); rc != 0) return rc;
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  return at.on->SetAttributes(at.path, attributes);
}

int DosFs::MakeDirectory(std::string_view path) {
  if (int rc = MeetDrive(DriveOf(path), true); rc != 0) return rc;
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  return at.on->MakeDirectory(at.path);
}

int DosFs::FindFirst(std::string_view pattern, uint8_t attributeMask, FindState& state) {
  state = FindState();
  if (int rc = MeetDrive(DriveOf(pattern), false); rc != 0) return rc;
  Located at;
  if (int rc = Locate(pattern, at); rc != 0) return rc;
  // The last name is the wildcard; the names before it, the directory searched.
  std::string wildcard;
  // A pattern naming the root, such as "C:\", has no parts and searches the root with an empty
  // wildcard.
  if (!at.path.parts.empty()) {
    wildcard = std::move(at.path.parts.back());
    at.path.parts.pop_back();
  }
  if (int rc = at.on->Find(at.path, wildcard, attributeMask, state); rc != 0) return rc;
  // The first match comes from the same Next call as every later one.
  return FindNext(state);
}

int DosFs::FindNext(FindState& state) {
  return state.Next();
}

// ---------------------------------------------------------------- DosFs: open directories

int DosFs::OpenDirectory(std::string_view path, DosDir& dir) {
  // Reset first, so any failure leaves `dir` closed.
  dir = DosDir();
  Located at;
  if (int rc = Locate(path, at); rc != 0) return rc;
  std::unique_ptr<DriveDirectory> opened;
  if (int rc = at.on->OpenDirectory(at.path, opened); rc != 0) return rc;
  dir = DosDir(std::move(opened));
  return doserr::Ok;
}

int DosFs::OpenSubdirectory(const DosDir& parent, const FindEntry& entry, DosDir& child) {
  child = DosDir();
  std::unique_ptr<DriveDirectory> opened;
  if (int rc = parent.Get().OpenSubdirectory(entry, opened); rc != 0) return rc;
  child = DosDir(std::move(opened));
  return doserr::Ok;
}

int DosFs::ListDirectory(const DosDir& dir, uint8_t attributeMask, FindState& state) {
  state = FindState();
  // A closed directory is refused here, whereas the other ...At methods answer through the
  // fileless directory.
  if (!dir.IsOpen()) return doserr::InvalidHandle;
  if (int rc = dir.Get().List(attributeMask, state); rc != 0) return rc;
  return FindNext(state);
}

int DosFs::StatAt(const DosDir& dir, std::string_view name, FindEntry& entry) {
  return dir.Get().StatAt(name, entry);
}

// May run on other threads (pc/drive.h): it touches nothing but `dir`.
int DosFs::OpenAt(const DosDir& dir, const FindEntry& entry, DosFile& file) {
  std::unique_ptr<DriveFile> opened;
  return Opened(dir.Get().OpenAt(entry, opened), opened, file);
}

int DosFs::OpenForWritingAt(const DosDir& dir, const FindEntry& entry, DosFile& file) {
  std::unique_ptr<DriveFile> opened;
  return Opened(dir.Get().OpenForWritingAt(entry, opened), opened, file);
}

int DosFs::OpenRootOf(Drive& drive, DosDir& dir) {
  std::unique_ptr<DriveDirectory> opened;
  // An empty DrivePath is the drive's root. This bypasses mounts, current directories and the
  // critical-error check.
  if (int rc = drive.Answering().OpenDirectory(DrivePath{}, opened); rc != 0) return rc;
  dir = DosDir(std::move(opened));
  return 0;
}

int DosFs::DeleteAt(const DosDir& dir, const FindEntry& entry) {
  // Like the other ...At requests, this works on the open directory alone, with no critical-error
  // check or path lookup.
  return dir.Get().DeleteAt(entry);
}

int DosFs::SpellingAt(const DosDir& dir, std::string_view name, std::string& spelled) {
  return dir.Get().SpellingAt(name, spelled);
}

int DosFs::OpenOrCreateAt(const DosDir& dir, std::string_view name, DosFile& file, bool& created) {
  std::unique_ptr<DriveFile> opened;
  return Opened(dir.Get().OpenOrCreateAt(name, opened, created), opened, file);
}

int DosFs::CreateTemporaryAt(const DosDir& dir, DosFile& file, std::string& name) {
  std::unique_ptr<DriveFile> opened;
  return Opened(dir.Get().CreateTemporaryAt(opened, name), opened, file);
}

int DosFs::RenameAt(const DosDir& dir, std::string_view from, std::string_view to) {
  return dir.Get().RenameAt(from, to);
}

int DosFs::RemoveAt(const DosDir& dir, std::string_view name) {
  return dir.Get().RemoveAt(name);
}

}  // namespace qmx::pc
