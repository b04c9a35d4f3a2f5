// Archive walking: any bytes as an archive (ZIP, LZH, 7z, CAB, RAR, ISO,
// ARJ), a disk image or a self-extracting program in a directory that the
// scanner walks, with its members unpacked in memory, archives and images
// inside it opened, each member scanned. The first byte chooses the name and
// the scan's switches; limits are small so that an input costs little. The
// walk must end, count what it says, and leave an archive as it was (an
// image or a program may be changed by -E, which is its job there).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_machine.h"
#include "scanner/app/walk.h"

namespace {

qmx::pc::Machine& TheMachine() {
  static auto machine = [] {
    auto m = qmx::fuzz::MakeMachine();
    if (m->dos().Mount(
            {'C', qmx::fuzz::ScratchDirectory().string(), qmx::pc::DriveKind::Fixed, -1}) != 0)
      std::abort();
    return m;
  }();
  return *machine;
}

std::string ReadBack(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(gone)";
  char block[65536];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
    bytes.append(block, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string archive(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bits 0-1 and 6-7 choose the name (the first four as they always were).
  static const char* const kNames[] = {"X.ZIP", "X.LZH",     "x.lha", "X.ZIP", "X.7Z",  "X.CAB",
                                       "X.RAR", "X.ISO",     "X.IMG", "X.IMZ", "X.ARJ", "x.ima",
                                       "X.DSK", "SETUP.EXE", "X.360", "X.ZIP"};
  const unsigned name = (choice & 3u) | ((choice >> 6) << 2);
  const std::string path = (qmx::fuzz::ScratchDirectory() / kNames[name]).string();
  // -E may delete inside an image, rewrite its boot sector, or delete a program.
  const bool mayChange =
      (choice & 32) != 0 && (name == 8 || name == 11 || name == 12 || name == 13 || name == 14);
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    if (!archive.empty() &&
        ::write(fd, archive.data(), archive.size()) != static_cast<ssize_t>(archive.size()))
      std::abort();
    ::close(fd);
  }
  qmx::pc::Machine& machine = TheMachine();
  {
    qmx::scan::Scanner scanner(machine);
    qmx::scan::ScanSettings& s = scanner.settings;
    s.pause = false;
    s.beep = false;
    s.allScan = (choice & 4) != 0;
    s.fullScan = (choice & 8) != 0;
    s.heuristicScan = (choice & 16) != 0;
    s.eraseFile = (choice & 32) != 0;  // must never touch the archive
    scanner.archiveLimits.memberBytes = 1 << 20;
    scanner.archiveLimits.totalBytes = 4 << 20;
    scanner.archiveLimits.members = 256;
    scanner.archiveLimits.ratioFloor = 1 << 20;
    scanner.signatures.Init();
    unsigned counter = 0;
    qmx::scan::WalkDirectoryTree(scanner, "C:\\", counter);
    const qmx::scan::RunState& run = scanner.run;
    if (run.virusCount < 0 || run.suspiciousCount < 0) std::abort();
    if (static_cast<unsigned>(run.virusCount + run.suspiciousCount) > counter) std::abort();
  }
  if (!mayChange && ReadBack(path) != archive) std::abort();
  qmx::fuzz::EmptyDirectory(qmx::fuzz::ScratchDirectory());
  return 0;
}
