// A disk as a run of 512-byte sectors numbered from 0: what the BIOS disks
// read and write underneath their cylinders, heads and sectors. A device is
// an image file (or block device), a disk in memory, or a wrapper that adds
// something on the way: the undo journal (pc/journal.h), injected faults
// (pc/diskfaults.h).
//
// Every call answers with a BIOS status (pc/biosstatus.h). A transfer that
// reaches past the last sector transfers nothing and answers SectorNotFound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "layout/sector.h"
#include "pc/biosstatus.h"

namespace qmx::pc {

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;

  virtual uint64_t Sectors() const = 0;
  // `sectors` holds a whole number of sectors, from `lba` on.
  [[nodiscard]] virtual uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) = 0;
  [[nodiscard]] virtual uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) = 0;
  // Whether `count` sectors from `lba` could be read; nothing is transferred.
  [[nodiscard]] virtual uint8_t Verify(uint64_t lba, uint64_t count) {
    return InRange(lba, count) ? biosstatus::Ok : biosstatus::SectorNotFound;
  }
  // A device that answers every write with WriteProtected.
  virtual bool ReadOnly() const { return false; }

 protected:
  bool InRange(uint64_t lba, uint64_t count) const {
    return lba <= Sectors() && count <= Sectors() - lba;
  }
  static uint64_t SectorCount(size_t bytes) { return bytes / layout::kSectorSize; }
};

// A disk held in memory: for tests, and for anything that builds a disk
// before it is written out.
class MemorySectorDevice : public SectorDevice {
 public:
  explicit MemorySectorDevice(std::vector<uint8_t> bytes, bool readOnly = false)
      : bytes_(std::move(bytes)), readOnly_(readOnly) {}

  uint64_t Sectors() const override { return SectorCount(bytes_.size()); }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override;
  uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) override;
  bool ReadOnly() const override { return readOnly_; }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  bool readOnly_;
};

// An image file or block device of the host. A write reaches the medium
// (fsync) before it is answered.
class ImageFileDevice : public SectorDevice {
 public:
  // Opens `path` for reading and writing, or for reading only when asked to
  // or when the user may not write it (writes then answer WriteProtected).
  // Only a regular file or a block device is a disk: anything else (a named
  // pipe put in the image's place) is refused before it is read. Null with
  // "PATH: reason" otherwise.
  static std::unique_ptr<ImageFileDevice> Open(const std::string& path, bool readOnly,
                                               std::string& error);
  ~ImageFileDevice() override;
  ImageFileDevice(const ImageFileDevice&) = delete;
  ImageFileDevice& operator=(const ImageFileDevice&) = delete;

  uint64_t Sectors() const override { return size_ / layout::kSectorSize; }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override;
  uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) override;
  bool ReadOnly() const override { return readOnly_; }

  // The image's size in bytes: the last sector may be cut short.
  uint64_t Bytes() const { return size_; }
  bool BlockDevice() const { return blockDevice_; }
  // The open file, for asking the host about it (never for reading or writing).
  int HostDescriptor() const { return fd_; }
  // Up to `into.size()` bytes from the image's start into `into`, `got` set
  // to how many; false (errno set) when the host could not read them.
  [[nodiscard]] bool ReadStart(std::span<uint8_t> into, size_t& got) const;
  // The same for the image's last bytes (all of it when it is shorter).
  [[nodiscard]] bool ReadEnd(std::span<uint8_t> into, size_t& got) const;

 private:
  ImageFileDevice(int fd, bool readOnly, bool blockDevice, uint64_t size)
      : fd_(fd), readOnly_(readOnly), blockDevice_(blockDevice), size_(size) {}

  int fd_;
  bool readOnly_;
  bool blockDevice_;
  uint64_t size_;
};

}  // namespace qmx::pc
