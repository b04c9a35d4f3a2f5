/*
 * Backs BIOS disks with sectors held in memory or in a host image file, and answers each request
 * with a BIOS status byte. Both devices answer sector-not-found to any request InRange refuses,
 * before touching data, and answer write-protected to writes when read-only. ImageFileDevice::Open
 * settles the read-only mode and the device size once. Reads and writes then go through
 * TransferAll, which loops until every byte of the request has crossed.
 */
#include "pc/sectordevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/hostfile.h"

namespace qmx::pc {
namespace {

using layout::kSectorSize;

bool IsPermissionError(int e) {
  // The errors after which Open retries the file read-only.
  return e == EACCES || e == EPERM || e == EROFS;
}

// pread or pwrite until all `length` bytes went across: false at the first
// failure, or at the end of the file (a short transfer would leave part of a
// sector unread or unwritten).
template <typename Byte, typename Transfer>
bool TransferAll(Transfer transfer, int fd, Byte* data, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = transfer(fd, data, length, static_cast<off_t>(offset));
    // A call interrupted by a signal is repeated rather than reported as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool PreadAll(int fd, uint8_t* data, size_t length, uint64_t offset) {
  return TransferAll(::pread, fd, data, length, offset);
}

bool PwriteAll(int fd, const uint8_t* data, size_t length, uint64_t offset) {
  return TransferAll(::pwrite, fd, data, length, offset);
}

}  // namespace

uint8_t MemorySectorDevice::Read(uint64_t lba, std::span<uint8_t> sectors) {
  if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(lba * kSectorSize), sectors.size(),
              sectors.begin());
  return biosstatus::Ok;
}

uint8_t MemorySectorDevice::Write(uint64_t lba, std::span<const uint8_t> sectors) {
  // Checked before the range, so a read-only device answers write-protected even for sectors it
  // does not have.
  if (readOnly_) return biosstatus::WriteProtected;
  if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
  std::copy(sectors.begin(), sectors.end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(lba * kSectorSize));
  return biosstatus::Ok;
}

std::unique_ptr<ImageFileDevice> ImageFileDevice::Open(const std::string& path, bool readOnly,
                                                       std::string& error) {
  int fd = readOnly ? -1 : OpenHostFile(path, O_RDWR, HostFileKind::RegularOrBlockDevice, error);
  // Any other open failure, such as a missing file, is final.
  if (fd < 0 && (readOnly || IsPermissionError(errno))) {
    // A file the user may not write is still a disk to look at: it answers
    // writes with "write protected".
    fd = OpenHostFile(path, O_RDONLY, HostFileKind::RegularOrBlockDevice, error);
    readOnly = true;
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  off_t end = -1;
  // The size comes from seeking to the end, which works for block devices as well as files; fstat
  // is needed only to tell which kind the file is.
  if (::fstat(fd, &st) != 0 || (end = ::lseek(fd, 0, SEEK_END)) < 0) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ImageFileDevice>(
      new ImageFileDevice(fd, readOnly, S_ISBLK(st.st_mode), static_cast<uint64_t>(end)));
}

ImageFileDevice::~ImageFileDevice() {
  ::close(fd_);
}

bool ImageFileDevice::ReadStart(std::span<uint8_t> into, size_t& got) const {
  // A single pread from offset 0; a short file yields fewer bytes, and got reports how many
  // arrived.
  const ssize_t n = ::pread(fd_, into.data(), into.size(), 0);
  if (n < 0) return false;
  got = static_cast<size_t>(n);
  return true;
}

bool ImageFileDevice::ReadEnd(std::span<uint8_t> into, size_t& got) const {
  // Reads the last bytes of the device, never more than it has: a 1000-byte image read into 4096
  // bytes takes all 1000 from offset 0.
  const uint64_t want = std::min<uint64_t>(into.size(), size_);
  const ssize_t n = ::pread(fd_, into.data(), want, static_cast<off_t>(size_ - want));
  if (n < 0) return false;
  got = static_cast<size_t>(n);
  return true;
}

uint8_t ImageFileDevice::Read(uint64_t lba, std::span<uint8_t> sectors) {
  if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
  return PreadAll(fd_, sectors.data(), sectors.size(), lba * kSectorSize) ? biosstatus::Ok
                                                                          : biosstatus::DataError;
}

uint8_t ImageFileDevice::Write(uint64_t lba, std::span<const uint8_t> sectors) {
  if (readOnly_) return biosstatus::WriteProtected;
  if (!InRange(lba, SectorCount(sectors.size()))) return biosstatus::SectorNotFound;
  // The data is flushed with fsync before success is reported; a failure of either the write or
  // the flush gives write-fault.
  if (!PwriteAll(fd_, sectors.data(), sectors.size(), lba * kSectorSize) || ::fsync(fd_) != 0) {
    return biosstatus::WriteFault;
  }
  return biosstatus::Ok;
}

}  // namespace qmx::pc
