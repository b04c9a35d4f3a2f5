// Emulator disk images (VHD, QCOW2, VMDK): any bytes as an image file, its
// format chosen by its header as the program chooses it, opened through the
// format's library, then a few sectors read. The libraries open images by
// path, so each input is written to one scratch file first.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "layout/imageformat.h"
#include "pc/vdisk.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The scratch file, made once per process and removed at its end.
const std::string& ScratchPath() {
  static const std::string path = [] {
    std::string name = "/tmp/qmx-vdisk-fuzz-XXXXXX";
    const int fd = ::mkstemp(name.data());
    Require(fd >= 0);
    ::close(fd);
    std::atexit([] { ::unlink(ScratchPath().c_str()); });
    return name;
  }();
  return path;
}

bool WriteScratch(const uint8_t* data, size_t size) {
  const int fd = ::open(ScratchPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, data + put, size - put);
    if (n <= 0) break;
    put += size_t(n);
  }
  ::close(fd);
  return put == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qmx;
  const std::span<const uint8_t> bytes(data, size);
  const size_t tail = std::min(size, layout::kContainerTailBytes);
  const std::string_view format = layout::ContainerImageFormat(
      bytes.first(std::min(size, layout::kContainerHeadBytes)), bytes.last(tail));
  if (!pc::IsReadableContainer(format) || !WriteScratch(data, size)) return 0;
  std::string error;
  auto device = pc::OpenContainerImage(format, ScratchPath(), error);
  if (!device) {
    Require(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  Require(device->ReadOnly() && device->Format() == format);
  std::array<uint8_t, 2 * layout::kSectorSize> buffer{};
  const uint64_t sectors = device->Sectors();
  for (const uint64_t lba : {uint64_t(0), sectors / 2, sectors - 1, sectors}) {
    const uint8_t status = device->Read(lba, std::span(buffer).first(layout::kSectorSize));
    if (lba >= sectors) Require(status == pc::biosstatus::SectorNotFound);
  }
  Require(device->Write(0, buffer) == pc::biosstatus::WriteProtected);
  return 0;
}
