#include "pc/archiveddiskette.h"

#include <algorithm>
#include <array>

#include "layout/sector.h"

namespace qmx::pc {
namespace {

using layout::kSectorSize;

bool StartsWith(std::span<const uint8_t> bytes, std::string_view text) {
  return bytes.size() >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char t, uint8_t b) { return static_cast<uint8_t>(t) == b; });
}

// The comment of an ImageDisk file ends with this byte; the tracks follow.
constexpr uint8_t kCommentEnd = 0x1A;
// The head byte of a track record carries two flags above the head number:
// a map of cylinder numbers and a map of head numbers follow the sector map.
constexpr uint8_t kCylinderMapFlag = 0x80;
constexpr uint8_t kHeadMapFlag = 0x40;
constexpr uint8_t kHeadMask = 0x0F;
constexpr uint8_t kHighestMode = 5;     // recording modes: FM and MFM at three data rates
constexpr uint8_t kSizeCode512 = 2;     // sector size 128 << code
constexpr uint8_t kHighestType = 8;     // sector record types 0 to 8
constexpr uint8_t kFirstErrorType = 5;  // 5 to 8: read with a data error when imaged
constexpr int kMaxCylinders = 100;      // no diskette drive stepped further

// One sector as the file recorded it, before it finds its place on the disk.
struct SectorRecord {
  uint8_t number = 0;
  uint8_t status = biosstatus::SectorNotFound;
  std::span<const uint8_t> data;  // a whole sector, or one fill byte
};

struct Track {
  int cylinder = 0;
  int head = 0;
  std::vector<SectorRecord> sectors;
};

// Reads the file from a position on, refusing to step past its end.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  size_t At() const { return at_; }
  bool Take(size_t count, std::span<const uint8_t>& out) {
    if (count > bytes_.size() - at_) return false;
    out = bytes_.subspan(at_, count);
    at_ += count;
    return true;
  }
  void Seek(size_t at) { at_ = at; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

std::string Where(const Track& t) {
  return "cylinder " + std::to_string(t.cylinder) + " head " + std::to_string(t.head);
}

// The sector records of a track whose header has been read.
bool ReadSectorRecords(Cursor& in, std::span<const uint8_t> numbers, Track& track,
                       std::string& why) {
  for (uint8_t number : numbers) {
    std::span<const uint8_t> type;
    if (!in.Take(1, type)) {
      why = "the file ends inside " + Where(track);
      return false;
    }
    SectorRecord record;
    record.number = number;
    if (type[0] > kHighestType) {
      why = "unknown sector record " + std::to_string(type[0]) + " on " + Where(track);
      return false;
    }
    if (type[0] != 0) {
      const bool compressed = type[0] % 2 == 0;
      if (!in.Take(compressed ? 1 : kSectorSize, record.data)) {
        why = "the file ends inside " + Where(track);
        return false;
      }
      record.status = type[0] >= kFirstErrorType ? biosstatus::DataError : biosstatus::Ok;
    }
    track.sectors.push_back(record);
  }
  return true;
}

// One track record: its header, its maps and its sectors.
bool ReadTrack(Cursor& in, Track& track, std::string& why) {
  std::span<const uint8_t> header;
  if (!in.Take(5, header)) {
    why = "the file ends inside a track header at offset " + std::to_string(in.At());
    return false;
  }
  const uint8_t mode = header[0], headByte = header[2], count = header[3], size = header[4];
  track.cylinder = header[1];
  track.head = headByte & kHeadMask;
  if (mode > kHighestMode || track.head > 1 || track.cylinder >= kMaxCylinders) {
    why = "a damaged track header at offset " + std::to_string(in.At() - 5);
    return false;
  }
  if (count > 0 && size != kSizeCode512) {
    why = "sectors of other than 512 bytes on " + Where(track) + " (not a DOS diskette)";
    return false;
  }
  std::span<const uint8_t> numbers, map;
  const size_t maps = ((headByte & kCylinderMapFlag) ? 1 : 0) + ((headByte & kHeadMapFlag) ? 1 : 0);
  if (!in.Take(count, numbers) || !in.Take(maps * count, map)) {
    why = "the file ends inside " + Where(track);
    return false;
  }
  return ReadSectorRecords(in, numbers, track, why);
}

// Every track of the file, after its comment.
bool ReadTracks(std::span<const uint8_t> file, std::vector<Track>& tracks, std::string& why) {
  const auto end = std::find(file.begin(), file.end(), kCommentEnd);
  if (end == file.end()) {
    why = "the header of the ImageDisk file has no end";
    return false;
  }
  Cursor in(file);
  in.Seek(static_cast<size_t>(end - file.begin()) + 1);
  while (!in.AtEnd()) {
    Track track;
    if (!ReadTrack(in, track, why)) return false;
    tracks.push_back(std::move(track));
  }
  if (tracks.empty()) why = "the ImageDisk file holds no tracks";
  return !tracks.empty();
}

}  // namespace

ArchivedDisketteFormat ArchivedDisketteFormatOf(std::span<const uint8_t> head) {
  if (StartsWith(head, "IMD ")) return ArchivedDisketteFormat::ImageDisk;
  // "TD" for a normal Teledisk file, "td" for one with advanced compression;
  // the byte after is the volume's place in a set, 0 for the first.
  if (StartsWith(head, std::string_view("TD\0", 3)) ||
      StartsWith(head, std::string_view("td\0", 3)))
    return ArchivedDisketteFormat::Teledisk;
  return ArchivedDisketteFormat::None;
}

std::string_view ArchivedDisketteFormatName(ArchivedDisketteFormat format) {
  switch (format) {
    case ArchivedDisketteFormat::ImageDisk:
      return "ImageDisk";
    case ArchivedDisketteFormat::Teledisk:
      return "Teledisk";
    case ArchivedDisketteFormat::None:
      break;
  }
  return "";
}

std::string ReadOnlyArchiveAdvice(ArchivedDisketteFormat format, const std::string& path) {
  std::string raw = path;
  const size_t slash = raw.find_last_of("/\\");
  const size_t dot = raw.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) raw.resize(dot);
  raw += ".img";
  const std::string how =
      "convert it to a raw image (dsktrans -otype raw " + path + " " + raw + ", from libdsk-utils)";
  if (format == ArchivedDisketteFormat::Teledisk)
    return path + ": a Teledisk image is not read here; " + how + " to scan it";
  return path + ": an ImageDisk image is only read here, never written; " + how + " to repair it";
}

std::unique_ptr<ImageDiskDevice> ImageDiskDevice::Parse(std::span<const uint8_t> file,
                                                        std::string& why) {
  std::vector<Track> tracks;
  if (!ReadTracks(file, tracks, why)) return nullptr;
  std::unique_ptr<ImageDiskDevice> disk(new ImageDiskDevice());
  for (const Track& t : tracks) {
    disk->cylinders_ = std::max(disk->cylinders_, t.cylinder + 1);
    disk->heads_ = std::max(disk->heads_, t.head + 1);
    for (const SectorRecord& s : t.sectors) {
      if (s.number < 1 || s.number > layout::kMaxSectorsPerTrack) {
        why = "sector number " + std::to_string(s.number) + " on " + Where(t) +
              " (not a DOS diskette)";
        return nullptr;
      }
      disk->sectorsPerTrack_ = std::max<int>(disk->sectorsPerTrack_, s.number);
    }
  }
  if (disk->sectorsPerTrack_ == 0) {
    why = "the ImageDisk file holds no sectors";
    return nullptr;
  }
  const size_t count =
      size_t(disk->cylinders_) * size_t(disk->heads_) * size_t(disk->sectorsPerTrack_);
  disk->bytes_.assign(count * kSectorSize, 0);
  disk->status_.assign(count, biosstatus::SectorNotFound);
  for (const Track& t : tracks) {
    const size_t first = (size_t(t.cylinder) * size_t(disk->heads_) + size_t(t.head)) *
                         size_t(disk->sectorsPerTrack_);
    for (const SectorRecord& s : t.sectors) {
      const size_t lba = first + s.number - 1;
      // A sector the track holds twice (a copy protection) keeps its first copy.
      if (disk->status_[lba] != biosstatus::SectorNotFound || s.data.empty()) continue;
      disk->status_[lba] = s.status;
      uint8_t* to = disk->bytes_.data() + lba * kSectorSize;
      if (s.data.size() == 1) {
        std::fill_n(to, kSectorSize, s.data[0]);
      } else {
        std::copy(s.data.begin(), s.data.end(), to);
      }
    }
  }
  return disk;
}

uint8_t ImageDiskDevice::Read(uint64_t lba, std::span<uint8_t> sectors) {
  const uint64_t count = SectorCount(sectors.size());
  if (!InRange(lba, count)) return biosstatus::SectorNotFound;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t status = status_[lba + i];
    // A sector read with a data error still gives what was read, as the
    // controller does; a missing one gives nothing.
    if (status != biosstatus::SectorNotFound) {
      std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>((lba + i) * kSectorSize), kSectorSize,
                  sectors.begin() + static_cast<ptrdiff_t>(i * kSectorSize));
    }
    if (status != biosstatus::Ok) return status;
  }
  return biosstatus::Ok;
}

uint8_t ImageDiskDevice::Write(uint64_t, std::span<const uint8_t>) {
  return biosstatus::WriteProtected;
}

uint8_t ImageDiskDevice::Verify(uint64_t lba, uint64_t count) {
  if (!InRange(lba, count)) return biosstatus::SectorNotFound;
  for (uint64_t i = 0; i < count; ++i)
    if (status_[lba + i] != biosstatus::Ok) return status_[lba + i];
  return biosstatus::Ok;
}

}  // namespace qmx::pc
