// DOS path resolution over a small host tree: any DOS path through the
// expansion, the resolution to a host path and the directory handle, and any
// host path back to a DOS path. Nothing is written. What comes out must be a
// full path of the mounted drive that expands to itself, and a host path
// must lie inside the mount.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_machine.h"
#include "pc/dosfs.h"
#include "pc/hostpath.h"

namespace {

struct Tree {
  Tree() {
    const auto& root = qmx::fuzz::ScratchDirectory();
    std::filesystem::create_directories(root / "Games/Doom");
    std::filesystem::create_directories(root / "games2/sub.d");
    std::filesystem::create_directories(root / "back\\slash");
    for (const char* f : {"Games/Doom/DOOM.EXE", "twice.com", "TWICE.COM", "games2/sub.d/x"})
      std::fclose(std::fopen((root / f).c_str(), "w"));
    std::error_code ec;
    std::filesystem::create_directory_symlink(root / "Games", root / "link", ec);
    if (dos.Mount({'C', root.string(), qmx::pc::DriveKind::Fixed, -1}) != 0) std::abort();
    (void)dos.SetCurrentDrive(2);
  }
  qmx::pc::DosFs dos;
};

bool IsDrivePath(const std::string& full) {
  return full.size() >= 3 && full.compare(0, 3, "C:\\") == 0 &&
         full.find("\\\\") == std::string::npos && full.find("\\.\\") == std::string::npos &&
         full.find("\\..\\") == std::string::npos && !full.ends_with("\\.") &&
         !full.ends_with("\\..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  qmx::pc::DosFs& dos = tree.dos;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string path = input.substr(0, cut);
  // Host paths are taken from the tree's root, so that what is looked up stays near it.
  const std::string host = cut == std::string::npos ? ""
                                                    : qmx::fuzz::ScratchDirectory().string() + "/" +
                                                          input.substr(cut + 1);

  std::string full;
  if (dos.FullPath(path, full) == 0) {
    if (!IsDrivePath(full) && full.find('\0') == std::string::npos) std::abort();
    std::string again;
    if (full.find('\0') == std::string::npos && (dos.FullPath(full, again) != 0 || again != full))
      std::abort();
    std::string resolved, rest;
    if (dos.HostPath(full, resolved) == 0 &&
        !qmx::pc::HostPathWithin(qmx::fuzz::ScratchDirectory().string(), resolved, rest))
      std::abort();
    qmx::pc::DosDir dir;
    if (dos.OpenDirectory(full, dir) == 0) {
      qmx::pc::FindState find;
      for (int rc = dos.ListDirectory(dir, 0x37, find); rc == 0; rc = dos.FindNext(find)) {
      }
    }
    if (dos.ChangeDirectory(full) == 0)
      (void)dos.ChangeDirectory("C:\\");  // back to the root, which is there
  }

  std::string back;
  if (!host.empty() && dos.HostToDos(host, back)) {
    if (back.compare(0, 3, "C:\\") != 0 || back.find('/') != std::string::npos) std::abort();
  }
  return 0;
}
