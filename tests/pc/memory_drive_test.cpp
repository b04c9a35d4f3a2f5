// The DOS services over a drive kind of the test's own: a tree of names
// held in memory, mounted beside a host directory. Everything DosFs does
// on top of a drive (drive letters, current directories, "." and "..",
// wildcards, handles, critical errors) must work for it without a line of
// DosFs knowing the kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "pc/doserror.h"
#include "pc/dosfs.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

// The device number that every entry, file handle and directory handle of this drive reports;
// paired with a node's id, it is what Identify and Names compare, so two names are the same file
// only when both lead to one node.
constexpr uint64_t kDevice = 0xD15C;

// One file or directory of the tree. Ids come from the drive's counter, so each node's id is
// unique within the drive. Open files and directory handles hold the node by shared_ptr, so it
// outlives being erased from its directory.
struct Node {
  // The default Archive attribute makes a plain file; directories are made by passing or setting
  // the Directory bit.
  explicit Node(uint64_t id, uint8_t attribute = dosattr::Archive) : id(id), attribute(attribute) {}
  uint64_t id;
  uint8_t attribute;
  std::string bytes;
  std::map<std::string, std::shared_ptr<Node>> children;  // a directory's, in name order
  // Tests only the Directory bit, so a directory that also carries ReadOnly or Hidden still counts
  // as one.
  bool IsDirectory() const { return attribute & dosattr::Directory; }
};

// ASCII only: the 32 is the distance from 'a' to 'A', and every other byte is returned unchanged.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameName(std::string_view a, std::string_view b) {
  // Comparing the lengths first keeps the three-iterator std::equal from reading past the end of
  // b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

// The child of `dir` named `name` in any case (the exact spelling first).
std::map<std::string, std::shared_ptr<Node>>::iterator Child(Node& dir, std::string_view name) {
  // An exact hit is a map lookup and wins when two children differ only in case.
  auto exact = dir.children.find(std::string(name));
  if (exact != dir.children.end()) return exact;
  // Otherwise a linear scan returns the first child, in map order, whose name matches ignoring
  // case, or end() when none does.
  return std::find_if(dir.children.begin(), dir.children.end(),
                      [&](const auto& c) { return SameName(c.first, name); });
}

// The entry carries the drive's own spelling, and its size is cut to 32 bits.
FindEntry EntryOf(const std::string& name, const Node& node) {
  FindEntry e;
  e.name = name;
  e.attribute = node.attribute;
  e.size = static_cast<uint32_t>(node.bytes.size());
  e.device = kDevice;
  e.inode = node.id;
  return e;
}

class MemoryFile final : public DriveFile {
 public:
  explicit MemoryFile(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  int Read(std::span<uint8_t> buffer, size_t& count) override {
    // Reads at the handle's position, then advances it by however many bytes ReadAt copied.
    ReadAt(position_, buffer, count);
    position_ += static_cast<uint32_t>(count);
    return doserr::Ok;
  }
  int ReadAt(uint64_t offset, std::span<uint8_t> buffer, size_t& count) override {
    // std::string::copy stops at the end of the bytes: "keen" read at offset 1 into an 8-byte
    // buffer copies 3 bytes, "een". The handle's position is not moved.
    if (offset < node_->bytes.size())
      count = node_->bytes.copy(reinterpret_cast<char*>(buffer.data()), buffer.size(), offset);
    return doserr::Ok;
  }
  int Write(std::span<const uint8_t> data, size_t& count) override {
    // Writing past the end first pads with zero bytes, because replace needs a start no greater
    // than the size.
    if (node_->bytes.size() < position_) node_->bytes.resize(position_);
    // Overwrites up to data.size() bytes and grows the string for the rest: "ab" at position 1
    // with "xyz" becomes "axyz".
    node_->bytes.replace(position_, data.size(), reinterpret_cast<const char*>(data.data()),
                         data.size());
    position_ += static_cast<uint32_t>(data.size());
    count = data.size();
    return doserr::Ok;
  }
  int Seek(int64_t offset, SeekFrom from, uint32_t* position) override {
    // The base is 0, the current position or the length. With 4 bytes, End and offset -1, the
    // position becomes 3.
    const int64_t base = from == SeekFrom::Start     ? 0
                         : from == SeekFrom::Current ? position_
                                                     : node_->bytes.size();
    position_ = static_cast<uint32_t>(base + offset);
    if (position) *position = position_;
    return doserr::Ok;
  }
  int Length(uint32_t& length) override {
    length = static_cast<uint32_t>(node_->bytes.size());
    return doserr::Ok;
  }
  int GetDateTime(uint16_t& date, uint16_t& time) override {
    // No timestamps are kept, so every date and time reads as zero.
    date = time = 0;
    return doserr::Ok;
  }
  int OpenedState(uint32_t& length, uint16_t& date) override {
    date = 0;
    return Length(length);
  }
  int Commit() override { return doserr::Ok; }
  int Truncate(uint32_t length) override {
    // Shrinks or zero-pads the shared bytes; the handle's position is left where it was.
    node_->bytes.resize(length);
    return doserr::Ok;
  }
  int Close() override { return doserr::Ok; }
  // Always succeeds, because every handle holds a node.
  bool Identify(uint64_t& device, uint64_t& inode) const override {
    device = kDevice;
    inode = node_->id;
    return true;
  }

 private:
  // Shared with the tree, so writes show at once through MemoryDrive::Bytes and through other
  // handles on the same node.
  std::shared_ptr<Node> node_;
  // Each handle keeps its own position, starting at 0.
  uint32_t position_ = 0;
};

// A handle on one directory node; names are looked up relative to it alone. ids_ refers to the
// drive's counter, so files created here get ids unique across the drive, and the drive must
// outlive the handle.
class MemoryDirectory final : public DriveDirectory {
 public:
  MemoryDirectory(std::shared_ptr<Node> dir, uint64_t& ids) : dir_(std::move(dir)), ids_(ids) {}
  uint64_t Device() const override { return kDevice; }
  uint64_t Inode() const override { return dir_->id; }
  int OpenSubdirectory(const FindEntry& entry, std::unique_ptr<DriveDirectory>& child) override {
    // Goes through Listed, so an entry whose name now stands for another node is refused.
    auto it = Listed(entry);
    if (it == dir_->children.end() || !it->second->IsDirectory()) return doserr::PathNotFound;
    child = std::make_unique<MemoryDirectory>(it->second, ids_);
    return doserr::Ok;
  }
  int List(uint8_t attributeMask, FindState& state) override {
    std::vector<FindEntry> entries;
    // Lists every child in map order, which is byte order of the stored names, with no wildcard;
    // HiddenBy drops the children the mask leaves out.
    for (const auto& [name, node] : dir_->children)
      if (!HiddenBy(node->attribute, attributeMask)) entries.push_back(EntryOf(name, *node));
    state.Start(std::move(entries));
    return doserr::Ok;
  }
  int StatAt(std::string_view name, FindEntry& entry) override {
    // The name may be in any case; the entry reports the stored spelling.
    auto it = Child(*dir_, name);
    if (it == dir_->children.end()) return doserr::FileNotFound;
    entry = EntryOf(it->first, *it->second);
    return doserr::Ok;
  }
  int OpenAt(const FindEntry& entry, std::unique_ptr<DriveFile>& file) override {
    auto it = Listed(entry);
    // Directories and stale entries are refused with AccessDenied.
    if (it == dir_->children.end() || it->second->IsDirectory()) return doserr::AccessDenied;
    file = std::make_unique<MemoryFile>(it->second);
    return doserr::Ok;
  }
  int DeleteAt(const FindEntry& entry) override {
    auto it = Listed(entry);
    if (it == dir_->children.end()) return doserr::AccessDenied;
    // Only the directory's link goes; handles already open on the node keep its bytes.
    dir_->children.erase(it);
    return doserr::Ok;
  }
  int SpellingAt(std::string_view name, std::string& spelled) override {
    FindEntry entry;
    // Errors from StatAt, such as FileNotFound, are passed on unchanged.
    if (int rc = StatAt(name, entry); rc != 0) return rc;
    spelled = entry.name;
    return doserr::Ok;
  }
  int OpenOrCreateAt(std::string_view name, std::unique_ptr<DriveFile>& file,
                     bool& created) override {
    // An existing name in any case is opened as it is, not truncated; `created` says which case
    // happened.
    auto it = Child(*dir_, name);
    created = it == dir_->children.end();
    if (created)
      it = dir_->children.emplace(std::string(name), std::make_shared<Node>(++ids_)).first;
    file = std::make_unique<MemoryFile>(it->second);
    return doserr::Ok;
  }
  int CreateTemporaryAt(std::unique_ptr<DriveFile>& file, std::string& name) override {
    bool created = false;
    // The test expects names of the form QMX followed by five characters, such as QMX12345.
    name = TemporaryName("QMX", 5);
    return OpenOrCreateAt(name, file, created);
  }
  int RenameAt(std::string_view from, std::string_view to) override {
    // The source is erased before any old target is looked up, so renaming "run.log" to "RUN.LOG"
    // finds no other target and simply stores the node under the new spelling.
    auto it = Child(*dir_, from);
    if (it == dir_->children.end()) return doserr::FileNotFound;
    std::shared_ptr<Node> node = it->second;
    dir_->children.erase(it);
    if (auto old = Child(*dir_, to); old != dir_->children.end()) dir_->children.erase(old);
    // The node keeps its id under the new name, so handles open on it stay valid.
    dir_->children[std::string(to)] = node;
    return doserr::Ok;
  }
  int RemoveAt(std::string_view name) override {
    auto it = Child(*dir_, name);
    if (it == dir_->children.end()) return doserr::FileNotFound;
    dir_->children.erase(it);
    return doserr::Ok;
  }
  bool Names(std::string_view name, uint64_t device, uint64_t inode) override {
    auto it = Child(*dir_, name);
    // True only when the name leads, on this device, to the node with that id; after a rename the
    // old name no longer names the open file.
    return device == kDevice && it != dir_->children.end() && it->second->id == inode;
  }

 private:
  // The listed entry, when its name still stands for the node listed.
  std::map<std::string, std::shared_ptr<Node>>::iterator Listed(const FindEntry& entry) {
    // An exact lookup suffices because entries carry the stored spelling. The id check rejects an
    // entry whose name was deleted and made again.
    auto it = dir_->children.find(entry.name);
    return it != dir_->children.end() && it->second->id == entry.inode ? it : dir_->children.end();
  }
  std::shared_ptr<Node> dir_;
  // A reference to MemoryDrive::ids_, not a copy.
  uint64_t& ids_;
};

// The drive itself: every request walks the tree from the root.
class MemoryDrive final : public Drive {
 public:
  // The root node is made with id 1 by its member initializer; here it becomes a directory instead
  // of the default Archive file.
  MemoryDrive() { root_->attribute = dosattr::Directory; }

  // Adds a file ("DIR\\NAME", its directories made on the way) or, for a
  // name ending in a backslash, a directory.
  void Add(const std::string& path, const std::string& bytes = "") {
    Node* dir = root_.get();
    const std::vector<std::string> parts = SplitComponents(path);
    for (size_t i = 0; i < parts.size(); ++i) {
      // operator[] makes an empty slot for a missing name, which the next line fills with a fresh
      // node.
      std::shared_ptr<Node>& child = dir->children[parts[i]];
      if (!child) child = std::make_shared<Node>(++ids_);
      // Every part but the last becomes a directory, and so does the last one when the path ends
      // in a backslash: "GAMES\\DOOM.EXE" gives directory GAMES holding file DOOM.EXE.
      if (i + 1 < parts.size() || path.back() == '\\') child->attribute = dosattr::Directory;
      // Directories hold no bytes. Adding an existing file again replaces its bytes but keeps its
      // id.
      child->bytes = child->IsDirectory() ? "" : bytes;
      dir = child.get();
    }
  }
  // The bytes of a file, or "-" when there is none.
  std::string Bytes(const std::string& path) {
    Place p = Walk(SplitComponents(path));
    // "-" covers a missing path, a broken path and a directory.
    return p.rc == 0 && p.node && !p.node->IsDirectory() ? p.node->bytes : "-";
  }
  // Only Spell increments it, so it counts the requests that pass through Spell.
  int requests = 0;  // requests that reached the drive

  // Rewrites each part to the stored spelling for as long as the path exists. At the first missing
  // part it stops and keeps the rest as typed, so "\\games\\new.dat" becomes "\\GAMES\\new.dat".
  void Spell(DrivePath& path) override {
    ++requests;
    Node* dir = root_.get();
    for (std::string& part : path.parts) {
      auto it = Child(*dir, part);
      if (it == dir->children.end()) return;
      part = it->first;
      dir = it->second.get();
    }
  }
  int Resolve(const DrivePath& path, bool lastMayBeMissing, std::string& host,
              bool* exists) override {
    // No name on this drive has a host file, so the host path is always empty.
    host.clear();
    const Place p = Walk(path.parts);
    if (exists) *exists = p.rc == 0;
    // A missing last part is accepted when allowed; a missing directory on the way still fails
    // with PathNotFound.
    return p.rc == doserr::FileNotFound && lastMayBeMissing ? doserr::Ok : p.rc;
  }
  bool Identify(const DrivePath& path, uint64_t& device, uint64_t& inode) override {
    const Place p = Walk(path.parts);
    device = kDevice;
    // Inode 0 when the path is missing; the return value tells the caller whether to use it.
    inode = p.node ? p.node->id : 0;
    return p.rc == 0;
  }
  int EnterDirectory(const DrivePath& path) override {
    const Place p = Walk(path.parts);
    // A file fails with PathNotFound just as a missing name does, so a current directory can never
    // be a file.
    return p.rc == 0 && p.node->IsDirectory() ? doserr::Ok : doserr::PathNotFound;
  }
  int Find(const DrivePath& directory, std::string_view wildcard, uint8_t attributeMask,
           FindState& state) override {
    const Place p = Walk(directory.parts);
    if (p.rc != 0 || !p.node->IsDirectory()) return doserr::PathNotFound;
    std::vector<FindEntry> entries;
    // Keeps map order. Matching is WildcardMatch's; the tests expect "*.com" to find KEEN.COM.
    for (const auto& [name, node] : p.node->children)
      if (WildcardMatch(wildcard, name) && !HiddenBy(node->attribute, attributeMask))
        entries.push_back(EntryOf(name, *node));
    state.Start(std::move(entries));
    return doserr::Ok;
  }
  // The open mode is not used, and an existing file is opened without truncation.
  int Open(const DrivePath& path, OpenMode, std::unique_ptr<DriveFile>& file) override {
    const Place p = Walk(path.parts);
    if (p.rc != 0) return p.rc;
    if (p.node->IsDirectory()) return doserr::AccessDenied;
    file = std::make_unique<MemoryFile>(p.node);
    return doserr::Ok;
  }
  int Create(const DrivePath& path, bool mustBeNew, std::unique_ptr<DriveFile>& file) override {
    Place p = Walk(path.parts);
    // An existing directory is always refused. An existing file is refused only when it must be
    // new, and otherwise truncated. An empty path walks to the root, a directory, so back() below
    // is never reached with no parts.
    if (p.rc == 0 && (mustBeNew || p.node->IsDirectory()))
      return mustBeNew ? doserr::FileExists : doserr::AccessDenied;
    // FileNotFound means only the last part is missing and Walk has set parent. Any other error,
    // such as a missing directory, is passed on.
    if (p.rc != 0 && p.rc != doserr::FileNotFound) return p.rc;
    // A new file is stored under the last part as the caller spelled it.
    if (!p.node) p.node = p.parent->children[path.parts.back()] = std::make_shared<Node>(++ids_);
    p.node->bytes.clear();
    file = std::make_unique<MemoryFile>(p.node);
    return doserr::Ok;
  }
  int CreateTemporary(const DrivePath& directory, std::unique_ptr<DriveFile>& file,
                      std::string& name) override {
    std::unique_ptr<DriveDirectory> dir;
    if (int rc = OpenDirectory(directory, dir); rc != 0) return rc;
    // Delegates to a directory handle, so temporary names are made by CreateTemporaryAt whichever
    // way they are requested.
    return dir->CreateTemporaryAt(file, name);
  }
  int Delete(const DrivePath& path) override {
    const Place p = Walk(path.parts);
    if (p.rc != 0) return p.rc;
    // Directories and read-only files are refused; the test clears ReadOnly before deleting.
    if (p.node->IsDirectory() || (p.node->attribute & dosattr::ReadOnly))
      return doserr::AccessDenied;
    // Erases by p.name, the stored spelling Walk found, not the spelling that was asked for.
    p.parent->children.erase(p.name);
    return doserr::Ok;
  }
  int Rename(const DrivePath& from, Drive& toDrive, const DrivePath& to, bool replacing) override {
    const Place source = Walk(from.parts);
    // The source is checked first, so a missing source reports FileNotFound even when the target
    // is on another drive.
    if (source.rc != 0) return source.rc;
    // Moving to another drive or moving the root is refused.
    if (&toDrive != this || source.node == root_) return doserr::AccessDenied;
    const Place target = Walk(to.parts);
    // An existing target is refused unless replacing, and a directory target is always refused.
    if (target.rc == 0 && (!replacing || target.node->IsDirectory())) return doserr::AccessDenied;
    if (target.rc != 0 && target.rc != doserr::FileNotFound) return target.rc;
    std::shared_ptr<Node> node = source.node;
    // Erasing the source before the target lets a replacing rename onto the same name end with the
    // node still stored under the new name.
    source.parent->children.erase(source.name);
    if (target.rc == 0) target.parent->children.erase(target.name);
    target.parent->children[to.parts.back()] = node;
    return doserr::Ok;
  }
  int GetAttributes(const DrivePath& path, uint8_t& attributes) override {
    const Place p = Walk(path.parts);
    // On failure the caller's value is left untouched.
    if (p.rc == 0) attributes = p.node->attribute;
    return p.rc;
  }
  int SetAttributes(const DrivePath& path, uint8_t attributes) override {
    const Place p = Walk(path.parts);
    if (p.rc == 0)
      p.node->attribute =
          static_cast<uint8_t>((p.node->attribute & dosattr::Directory) | attributes);
    return p.rc;
  }
  int MakeDirectory(const DrivePath& path) override {
    Place p = Walk(path.parts);
    // Any existing name, file or directory, is refused with AccessDenied.
    if (p.rc == 0) return doserr::AccessDenied;
    if (p.rc != doserr::FileNotFound) return p.rc;
    // Uses the last part as typed, since after FileNotFound Place::name still holds the parent's
    // name.
    p.parent->children[path.parts.back()] = std::make_shared<Node>(++ids_, dosattr::Directory);
    return doserr::Ok;
  }
  int OpenDirectory(const DrivePath& path, std::unique_ptr<DriveDirectory>& dir) override {
    const Place p = Walk(path.parts);
    if (p.rc != 0 || !p.node->IsDirectory()) return doserr::PathNotFound;
    // Hands the handle the node and a reference to the drive's counter.
    dir = std::make_unique<MemoryDirectory>(p.node, ids_);
    return doserr::Ok;
  }

 private:
  // Where a path leads: the node (null when missing), its directory and its name there.
  struct Place {
    // FileNotFound when only the last part is missing, PathNotFound when a directory on the way is
    // missing or is a file.
    int rc = doserr::Ok;
    // parent stays null for an empty path, which leads to the root.
    std::shared_ptr<Node> node, parent;
    std::string name;
  };
  // Walks from the root. "README.TXT\\X" fails with PathNotFound because README.TXT is not a
  // directory; "GAMES\\NONE" gives FileNotFound with parent GAMES; "NONE\\X" gives PathNotFound.
  Place Walk(const std::vector<std::string>& parts) {
    Place p;
    p.node = root_;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!p.node->IsDirectory()) {
        p.rc = doserr::PathNotFound;
        return p;
      }
      p.parent = p.node;
      auto it = Child(*p.parent, parts[i]);
      if (it == p.parent->children.end()) {
        p.node.reset();
        p.rc = i + 1 == parts.size() ? doserr::FileNotFound : doserr::PathNotFound;
        return p;
      }
      p.name = it->first;
      p.node = it->second;
    }
    return p;
  }
  // Starts at the root's id 1; each new node takes ++ids_, so the first one added gets 2.
  uint64_t ids_ = 1;
  // The root is a directory only once the constructor sets its attribute.
  std::shared_ptr<Node> root_ = std::make_shared<Node>(1);
};

// Mounts the memory drive as M beside a temporary host directory as C, and makes M current.
class MemoryDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory->Add("GAMES\\DOOM.EXE", "doom");
    memory->Add("GAMES\\KEEN.COM", "keen");
    memory->Add("GAMES\\SAVES\\");
    memory->Add("README.TXT", "read me");
    DriveMount m;
    m.letter = 'M';
    m.drive = memory;
    // The fixture keeps its own pointer to the drive, so tests can inspect the tree directly after
    // mounting.
    ASSERT_EQ(dos.Mount(m), 0);
    ASSERT_EQ(dos.Mount({'C', host.path().string(), DriveKind::Fixed, -1}), 0);
    // Drive 12 counts from A as 0, so it is M.
    ASSERT_EQ(dos.SetCurrentDrive(12), 0);
  }
  std::vector<std::string> Found(const std::string& pattern, uint8_t mask) {
    std::vector<std::string> names;
    FindState find;
    // Collects names until FindFirst or FindNext returns a nonzero error.
    for (int rc = dos.FindFirst(pattern, mask, find); rc == 0; rc = dos.FindNext(find))
      names.push_back(find.entry().name);
    return names;
  }
  std::string Read(const std::string& path) {
    std::string bytes;
    // "-" marks a failed read, the same marker MemoryDrive::Bytes uses.
    return dos.ReadWholeFile(path, bytes) == 0 ? bytes : "-";
  }
  std::shared_ptr<MemoryDrive> memory = std::make_shared<MemoryDrive>();
  test::TempDir host;
  DosFs dos;
};

// Paths in any case and relative to the current directory reach the
// drive's own names, and come back spelled its way.
TEST_F(MemoryDriveTest, PathsAreTheDrivesOwn) {
  // Typed in lower case, the current directory is still stored in the drive's spelling.
  ASSERT_EQ(dos.ChangeDirectory("games"), 0);
  EXPECT_EQ(dos.CurrentDirectory(12), "\\GAMES");
  // Each case is a path as typed and the full path expected back. The last shows a name that does
  // not exist keeping its typed case.
  struct Case {
    const char* in;
    const char* full;
  } cases[] = {
      {"doom.exe", "M:\\GAMES\\DOOM.EXE"},
      {"m:saves\\..\\keen.com", "M:\\GAMES\\KEEN.COM"},
      {"..\\readme.txt", "M:\\README.TXT"},
      {"\\games\\new.dat", "M:\\GAMES\\new.dat"},
  };
  for (const Case& c : cases) {
    std::string full;
    EXPECT_EQ(dos.FullPath(c.in, full), 0) << c.in;
    EXPECT_EQ(full, c.full) << c.in;
  }
  EXPECT_EQ(dos.ChangeDirectory("M:\\README.TXT"), doserr::PathNotFound);
  // ".." above the root is expected to fail with PathNotFound.
  EXPECT_EQ(dos.ChangeDirectory("M:\\..\\X"), doserr::PathNotFound);
  EXPECT_EQ(Read("Doom.Exe"), "doom");
  EXPECT_TRUE(dos.Exists("M:\\games\\saves"));
  EXPECT_FALSE(dos.Exists("M:\\games\\none"));
  EXPECT_FALSE(dos.SameFile("M:\\README.TXT", "readme.txt"));  // relative to \GAMES: none
  EXPECT_TRUE(dos.SameFile("M:\\README.TXT", "..\\readme.txt"));
  // Starting from a non-empty value shows that HostPath clears it.
  std::string hostPath = "unchanged";
  EXPECT_EQ(dos.HostPath("M:\\README.TXT", hostPath), 0);
  EXPECT_EQ(hostPath, "");  // none of its files is the host's
}

// Requests by path, each handed to the drive with the drive's own path.
TEST_F(MemoryDriveTest, RequestsByPathChangeTheDrive) {
  DosFile f;
  ASSERT_EQ(dos.Create("M:\\games\\new.dat", f), 0);
  size_t n = 0;
  // Writes exactly the five bytes of "fresh".
  ASSERT_EQ(f.Write(std::span(reinterpret_cast<const uint8_t*>("fresh"), 5), n), 0);
  f.Close();
  EXPECT_EQ(memory->Bytes("GAMES\\new.dat"), "fresh");
  // The existing file counts even when typed in another case.
  EXPECT_EQ(dos.CreateNew("M:\\GAMES\\NEW.DAT", f), doserr::FileExists);

  // The target exists and this call does not replace, so MemoryDrive::Rename answers AccessDenied.
  EXPECT_EQ(dos.Rename("M:\\games\\new.dat", "M:\\README.TXT"), doserr::AccessDenied);
  EXPECT_EQ(dos.RenameReplacing("M:\\games\\new.dat", "M:\\README.TXT"), 0);
  EXPECT_EQ(memory->Bytes("README.TXT"), "fresh");
  EXPECT_EQ(memory->Bytes("GAMES\\new.dat"), "-");
  // The old name's error comes first, then the new one's; another drive is refused.
  EXPECT_EQ(dos.Rename("M:\\NONE.TXT", "Q:\\X"), doserr::FileNotFound);
  EXPECT_EQ(dos.Rename("M:\\README.TXT", "Q:\\X"), doserr::InvalidDrive);
  // C is another drive; AccessDenied is the answer MemoryDrive::Rename gives for that, and the
  // file stays on M.
  EXPECT_EQ(dos.Rename("M:\\README.TXT", "C:\\README.TXT"), doserr::AccessDenied);
  EXPECT_EQ(memory->Bytes("README.TXT"), "fresh");

  uint8_t attributes = 0;
  ASSERT_EQ(dos.SetAttributes("m:\\readme.txt", dosattr::ReadOnly), 0);
  ASSERT_EQ(dos.GetAttributes("M:\\README.TXT", attributes), 0);
  // Only ReadOnly remains, because SetAttributes keeps nothing but the Directory bit from before.
  EXPECT_EQ(attributes, dosattr::ReadOnly);
  EXPECT_EQ(dos.Delete("M:\\README.TXT"), doserr::AccessDenied);
  ASSERT_EQ(dos.SetAttributes("M:\\README.TXT", dosattr::Archive), 0);
  EXPECT_EQ(dos.Delete("M:\\README.TXT"), 0);
  // A second delete finds nothing to remove.
  EXPECT_EQ(dos.Delete("M:\\README.TXT"), doserr::FileNotFound);

  EXPECT_EQ(dos.MakeDirectory("M:\\games\\saves"), doserr::AccessDenied);
  ASSERT_EQ(dos.MakeDirectory("M:\\games\\saves\\slot1"), 0);
  ASSERT_EQ(dos.GetAttributes("M:\\GAMES\\SAVES\\SLOT1", attributes), 0);
  EXPECT_EQ(attributes, dosattr::Directory);

  std::string temporary;
  ASSERT_EQ(dos.CreateTemporary("M:\\games\\saves", f, temporary), 0);
  // The returned name is the full path, spelled the drive's way.
  EXPECT_EQ(temporary.rfind("M:\\GAMES\\SAVES\\QMX", 0), 0u) << temporary;
  EXPECT_EQ(temporary.size(), std::string("M:\\GAMES\\SAVES\\QMX12345").size()) << temporary;
  EXPECT_TRUE(f.IsOpen());
  EXPECT_TRUE(dos.Exists(temporary));
}

// Searches by pattern, and the handles of an open directory.
TEST_F(MemoryDriveTest, SearchesAndDirectoryHandles) {
  // Entries come in name order, and the Directory mask lets SAVES through.
  EXPECT_EQ(Found("M:\\GAMES\\*.*", dosattr::Directory),
            (std::vector<std::string>{"DOOM.EXE", "KEEN.COM", "SAVES"}));
  EXPECT_EQ(Found("m:\\games\\*.com", 0), (std::vector<std::string>{"KEEN.COM"}));
  // With mask 0 the directory GAMES is left out, leaving only the file.
  EXPECT_EQ(Found("M:\\*.*", 0), (std::vector<std::string>{"README.TXT"}));
  EXPECT_EQ(Found("M:\\GAMES\\*.BAT", 0), std::vector<std::string>{});
  FindState find;
  EXPECT_EQ(dos.FindFirst("M:\\NONE\\*.*", 0, find), doserr::PathNotFound);

  DosDir games;
  ASSERT_EQ(dos.OpenDirectory("m:\\games", games), 0);
  EXPECT_FALSE(games.ReadableOnOtherThreads());  // the default for a drive kind
  std::vector<FindEntry> entries;
  for (int rc = dos.ListDirectory(games, dosattr::Directory, find); rc == 0;
       rc = dos.FindNext(find))
    entries.push_back(find.entry());
  // In name order these are DOOM.EXE, KEEN.COM and SAVES, which fixes the indexes used below.
  ASSERT_EQ(entries.size(), 3u);
  DosFile f;
  ASSERT_EQ(dos.OpenAt(games, entries[1], f), 0);
  std::array<uint8_t, 8> bytes{};
  size_t got = 0;
  // Offset 1 of "keen" leaves three bytes.
  ASSERT_EQ(f.ReadAt(1, bytes, got), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + got), "een");
  EXPECT_EQ(dos.OpenAt(games, entries[2], f), doserr::AccessDenied);  // a directory
  DosDir saves;
  ASSERT_EQ(dos.OpenSubdirectory(games, entries[2], saves), 0);
  EXPECT_EQ(saves.inode(), entries[2].inode);

  bool created = false;
  DosFile log;
  ASSERT_EQ(dos.OpenOrCreateAt(saves, "RUN.LOG", log, created), 0);
  EXPECT_TRUE(created);
  // The lower-case name still names the open file.
  EXPECT_TRUE(log.IsNamedAt(saves, "run.log"));
  ASSERT_EQ(dos.RenameAt(saves, "RUN.LOG", "RUN.OLD"), 0);
  EXPECT_FALSE(log.IsNamedAt(saves, "RUN.LOG"));
  EXPECT_TRUE(log.IsNamedAt(saves, "RUN.OLD"));
  std::string spelled;
  EXPECT_EQ(dos.SpellingAt(saves, "run.old", spelled), 0);
  EXPECT_EQ(spelled, "RUN.OLD");
  EXPECT_EQ(dos.RemoveAt(saves, "RUN.OLD"), 0);
  // Deletes DOOM.EXE through the entry listed earlier, which is still current.
  EXPECT_EQ(dos.DeleteAt(games, entries[0]), 0);
  EXPECT_EQ(memory->Bytes("GAMES\\DOOM.EXE"), "-");

  // A handle that is not open refuses everything, without reaching a drive.
  DosDir closed;
  // A default-constructed DosDir is not open.
  EXPECT_EQ(dos.ListDirectory(closed, 0, find), doserr::InvalidHandle);
  EXPECT_EQ(dos.StatAt(closed, "KEEN.COM", entries[0]), doserr::FileNotFound);
  EXPECT_EQ(dos.OpenOrCreateAt(closed, "X", f, created), doserr::AccessDenied);
  EXPECT_FALSE(log.IsNamedAt(closed, "RUN.LOG"));
}

// A drive that is not ready fails a request before the drive is asked.
TEST_F(MemoryDriveTest, DriveFaultsComeBeforeTheDrive) {
  CriticalErrors critical;
  // Every critical error is answered with Fail, so the request returns the not-ready error instead
  // of retrying.
  critical.handler = [](const CriticalError&) { return CriticalAnswer::Fail; };
  critical.faults = {{'M', DriveFaultKind::NotReady, -1}};
  dos.SetCriticalErrors(&critical);
  // Counting starts from zero here, so the check below sees only this test's requests.
  memory->requests = 0;
  DosFile f;
  EXPECT_EQ(dos.Open("M:\\README.TXT", OpenMode::Read, f), kDosErrorNotReady);
  // A relative path on the current drive M meets the same fault.
  EXPECT_EQ(dos.Create("README.TXT", f), kDosErrorNotReady);
  EXPECT_EQ(memory->requests, 0);
  // Moving the fault to C lets requests on M reach the drive again.
  critical.faults = {{'C', DriveFaultKind::NotReady, -1}};
  EXPECT_EQ(Read("M:\\README.TXT"), "read me");
  EXPECT_GT(memory->requests, 0);
}

}  // namespace
}  // namespace qmx::pc
