// Diskettes kept by archivists in formats of their own: ImageDisk (.IMD)
// and Teledisk (.TD0). They keep what a raw image loses (sectors that could
// not be read, the order of the sectors on the track), so their sectors are
// not where a raw image has them. Both are read here as the diskette they
// hold, read-only, and told by their first bytes, never by the name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/sectordevice.h"

namespace qmx::pc {

enum class ArchivedDisketteFormat { None, ImageDisk, Teledisk };

// Which of the two formats the file's first bytes carry.
ArchivedDisketteFormat ArchivedDisketteFormatOf(std::span<const uint8_t> head);

// The name the format is known by ("ImageDisk", "Teledisk").
std::string_view ArchivedDisketteFormatName(ArchivedDisketteFormat format);

// The line that says the format is only read here and how to make a raw
// image of `path` that can be repaired.
std::string ReadOnlyArchiveAdvice(ArchivedDisketteFormat format, const std::string& path);

// The diskette an ImageDisk or Teledisk file holds, as 512-byte sectors in
// DOS order: cylinder, head, then sector numbers from 1 up. Sectors the file
// has no data for answer SectorNotFound, sectors recorded with a read error
// answer DataError; none is made up. Every write answers WriteProtected.
class ArchivedDisketteDevice final : public SectorDevice {
 public:
  // Null with why when `file` is not a whole ImageDisk or Teledisk file of a
  // diskette with 512-byte sectors numbered from 1.
  static std::unique_ptr<ArchivedDisketteDevice> Parse(std::span<const uint8_t> file,
                                                       std::string& why);

  uint64_t Sectors() const override { return status_.size(); }
  uint8_t Read(uint64_t lba, std::span<uint8_t> sectors) override;
  uint8_t Write(uint64_t lba, std::span<const uint8_t> sectors) override;
  uint8_t Verify(uint64_t lba, uint64_t count) override;
  bool ReadOnly() const override { return true; }

  int Cylinders() const { return cylinders_; }
  int Heads() const { return heads_; }
  int SectorsPerTrack() const { return sectorsPerTrack_; }

 private:
  ArchivedDisketteDevice() = default;

  int cylinders_ = 0;
  int heads_ = 0;
  int sectorsPerTrack_ = 0;
  std::vector<uint8_t> bytes_;   // every sector's data, zeros where there is none
  std::vector<uint8_t> status_;  // per sector: what a read of it answers
};

}  // namespace qmx::pc
