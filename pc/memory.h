// The real-mode memory of the PC: linear addresses 0 to FFFFFh.
//
// On the host it is a raw memory image (file offset = linear address), such
// as a dump of an emulated DOS machine, loaded into a 1 MB buffer. Bytes the
// image does not cover read FFh, as an empty bus does. The programs' own
// writes (the marker byte at 0000:0320) change the loaded copy only; the
// image file is never written.
//
// The buffer is held page by page: a page nobody has written or asked for as
// a block reads FFh without being filled, so a run without a memory image
// (every scan of files) does not pay a megabyte of memory for a few bytes.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace qmx::pc {

class Memory {
 public:
  static constexpr uint32_t kSize = 0x100000;

  Memory();
  Memory(const Memory& other);
  Memory& operator=(const Memory& other);
  // A moved-from memory is an empty one (every byte FFh), still usable,
  // which takes a fresh megabyte: the move may throw, so it is not noexcept.
  // No container of memories exists that would prefer a noexcept move.
  Memory(Memory&& other)  // NOLINT(performance-noexcept-move-constructor)
      : Memory() {
    Swap(other);
  }
  Memory& operator=(Memory&& other) noexcept {
    Swap(other);
    return *this;
  }

  // Loads an image: the first 1 MB of the file (a dump of a machine with
  // extended memory has it after that). False with a message when the file
  // cannot be read or is neither a regular file nor a block device; the
  // memory is then as before.
  [[nodiscard]] bool Load(const std::string& path, std::string& error);
  // Loads an image from bytes (tests, fixtures). Beyond 1 MB is ignored.
  void Load(std::span<const uint8_t> image);
  // True once an image was loaded. Without one every byte reads FFh and the
  // memory scan has nothing to look at.
  bool Present() const { return present_; }

  static constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) << 4) + offset;
  }

  // Addresses wrap at 1 MB, as on an 8086 (FFFF:0010 is 0000:0000).
  uint8_t ReadByte(uint32_t linear) const {
    linear &= kSize - 1;
    return ready_[linear / kPage] ? bytes_[linear] : 0xFF;
  }
  uint16_t ReadWord(uint32_t linear) const {
    return static_cast<uint16_t>(ReadByte(linear) | (ReadByte(linear + 1) << 8));
  }
  void WriteByte(uint32_t linear, uint8_t value) {
    linear &= kSize - 1;
    Prepare(linear, 1);
    bytes_[linear] = value;
  }
  void WriteWord(uint32_t linear, uint16_t value) {
    WriteByte(linear, static_cast<uint8_t>(value));
    WriteByte(linear + 1, static_cast<uint8_t>(value >> 8));
  }

  // `length` bytes from `linear`, in place (no copy); cut at the 1 MB end.
  // Not to be called from two threads at once: it fills the pages it spans.
  std::span<const uint8_t> Block(uint32_t linear, size_t length) const;

  // INT 12h: the base memory size in KB from the BIOS data area (0040:0013),
  // as the image holds it. 640 without an image.
  uint16_t BaseMemoryKb() const;

 private:
  static constexpr uint32_t kPage = 4096;
  static constexpr uint32_t kPages = kSize / kPage;

  void Swap(Memory& other) noexcept {
    bytes_.swap(other.bytes_);
    std::swap(ready_, other.ready_);
    std::swap(present_, other.present_);
  }
  // Fills the pages of [linear, linear + length) that read FFh so far.
  void Prepare(uint32_t linear, size_t length) const;

  // Left uninitialised: a fresh allocation of this size comes straight from
  // the system as pages that take no memory until touched.
  std::unique_ptr<uint8_t[]> bytes_;
  // Pages of bytes_ that hold the memory's contents; the others read FFh.
  mutable std::bitset<kPages> ready_;
  bool present_ = false;
};

}  // namespace qmx::pc
