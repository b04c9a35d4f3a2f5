// One file through the whole file scanner: classification, the entry and
// tail windows, the exclusions, the matcher, the special detectors, the
// heuristic check and the full pass, with any bytes as the file and a listed
// size that may differ from the file's (a file that grew or shrank after it
// was listed). The verdict must be one of the four and counted as it says.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "layout/bytes.h"
#include "pc/hostdrive.h"
#include "scanner/engine/filescan.h"

namespace {

const qmx::scan::SignatureDatabase& Db() {
  static const qmx::scan::SignatureDatabase db = [] {
    auto d = qmx::scan::SignatureDatabase::BuiltIn();
    d.Init();
    return d;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto machine = qmx::fuzz::MakeMachine();
  static std::vector<uint8_t> buffer(qmx::scan::kScanBufferSize);
  if (size < 2) return 0;
  // The first two bytes choose the listed size and the names' extension.
  const uint8_t sizing = data[0], naming = data[1];
  data += 2;
  size -= 2;

  const std::span<const uint8_t> file(data, size);
  const qmx::scan::FileType type =
      qmx::scan::ClassifyFile(file.first(std::min<size_t>(size, 28)), static_cast<uint32_t>(size));
  if (type.kind == qmx::scan::FileKind::Undetermined && type.entry != 0) std::abort();
  if (type.kind != qmx::scan::FileKind::Undetermined && type.entry > size) std::abort();

  const int fd = ::memfd_create("fuzz-file", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  uint32_t listed = static_cast<uint32_t>(size);
  if (sizing & 1) listed = static_cast<uint32_t>(size) * (sizing >> 1) / 64;  // grew or shrank
  static const char* const kNames[] = {"C:\\X.COM", "C:\\X.EXE", "C:\\X.BOO", "C:\\X.DAT",
                                       "C:\\NET$.SYS"};
  const char* name = kNames[naming % 5];

  qmx::scan::FileScanContext context{machine->dos(), Db(), (naming & 8) != 0, (naming & 16) != 0,
                                     buffer};
  context.open = [fd](qmx::pc::DosFile& opened) {
    const int copy = ::dup(fd);
    if (copy < 0) return 4;
    ::lseek(copy, 0, SEEK_SET);
    opened = qmx::pc::DosFile(qmx::pc::AdoptHostFile(copy));
    return 0;
  };
  const qmx::scan::FileScanResult result = qmx::scan::ScanFile(context, name, listed);
  ::close(fd);
  // A name comes with a finding and only with one; an error only with an unreadable file.
  switch (result.verdict) {
    case qmx::scan::ScanVerdict::Infected:
      if (result.name.empty() || result.error != 0) std::abort();
      break;
    case qmx::scan::ScanVerdict::Suspicious:
    case qmx::scan::ScanVerdict::Clean:
      if (result.error != 0) std::abort();
      break;
    case qmx::scan::ScanVerdict::Unreadable:
      break;
    default:
      std::abort();
  }
  return 0;
}
