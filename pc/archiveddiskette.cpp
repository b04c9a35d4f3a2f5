#include "pc/archiveddiskette.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>

#include "layout/sector.h"
#include "pc/lzhuf.h"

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

// The tracks of a file, and the sectors whose data had to be decoded (their
// records point here; a deque never moves what it holds).
struct Tracks {
  std::vector<Track> tracks;
  std::deque<std::array<uint8_t, kSectorSize>> decoded;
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

// Every track of an ImageDisk file, after its comment.
bool ReadImageDiskTracks(std::span<const uint8_t> file, std::vector<Track>& tracks,
                         std::string& why) {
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

// Teledisk files. A 12-byte header (its last two bytes a check sum of the
// first ten) is followed, in a "TD" file, by the records as they are; in a
// "td" file the rest is compressed as one stream. The records are an
// optional comment, then per track a 4-byte header and per sector a 6-byte
// header and, unless its flags say the sector had no data, a data block:
// its length, an encoding and the encoded bytes. A track of 255 sectors
// ends the disk.
constexpr size_t kTelediskHeader = 12;
constexpr uint8_t kCommentFollows = 0x80;  // in the stepping byte
constexpr size_t kCommentHeader = 10;
constexpr uint8_t kLastTrack = 0xFF;
constexpr uint8_t kCrcError = 0x02;             // the sector was read with a data error
constexpr uint8_t kNoData = 0x10 | 0x20;        // left out as unused by DOS, or no data field
constexpr uint8_t kFirstAdvancedVersion = 20;   // "td" files of Teledisk 1.x used another scheme
constexpr size_t kLargestExpanded = 16u << 20;  // far more than any diskette's records
constexpr uint8_t kLargestPatternShift = 9;     // a pattern of 512 bytes fills a sector

// The check sum of the header: a CRC-16 with the polynomial A097h, from 0.
uint16_t TelediskCrc(std::span<const uint8_t> bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc;
}

// Appends `count` copies of `pattern` to a sector, refusing to overfill it.
bool Repeat(std::span<const uint8_t> pattern, size_t count, std::array<uint8_t, kSectorSize>& out,
            size_t& filled) {
  if (pattern.empty() || count > (kSectorSize - filled) / pattern.size()) return false;
  for (size_t i = 0; i < count; ++i, filled += pattern.size())
    std::copy(pattern.begin(), pattern.end(), out.begin() + static_cast<ptrdiff_t>(filled));
  return true;
}

// Encoding 1: (count, two bytes) pairs; encoding 2: blocks that are either
// literal (0, length, bytes) or repeated (n, count, a pattern of 2^n bytes).
bool DecodeRuns(uint8_t encoding, std::span<const uint8_t> data,
                std::array<uint8_t, kSectorSize>& out) {
  Cursor in(data);
  size_t filled = 0;
  while (filled < kSectorSize) {
    std::span<const uint8_t> head, bytes;
    if (!in.Take(2, head)) return false;
    bool ok = false;
    if (encoding == 1) {
      ok = in.Take(2, bytes) && Repeat(bytes, size_t(head[0]) | size_t(head[1]) << 8, out, filled);
    } else if (head[0] == 0) {
      ok = in.Take(head[1], bytes) && Repeat(bytes, 1, out, filled);
    } else {
      ok = head[0] <= kLargestPatternShift && in.Take(size_t(1) << head[0], bytes) &&
           Repeat(bytes, head[1], out, filled);
    }
    if (!ok) return false;
  }
  return in.AtEnd();
}

// One sector's data block, decoded into a sector of 512 bytes.
bool ReadTelediskData(Cursor& in, const Track& track, uint8_t checkByte, Tracks& all,
                      SectorRecord& record, std::string& why) {
  std::span<const uint8_t> length, block;
  if (!in.Take(2, length) || !in.Take(size_t(length[0]) | size_t(length[1]) << 8, block) ||
      block.empty()) {
    why = "the file ends inside " + Where(track);
    return false;
  }
  std::array<uint8_t, kSectorSize>& sector = all.decoded.emplace_back();
  const uint8_t encoding = block[0];
  const auto data = block.subspan(1);
  bool ok = false;
  if (encoding == 0) {
    ok = data.size() == kSectorSize;
    if (ok) std::copy(data.begin(), data.end(), sector.begin());
  } else if (encoding <= 2) {
    ok = DecodeRuns(encoding, data, sector);
  }
  if (!ok) {
    why = "a damaged sector record on " + Where(track);
    return false;
  }
  record.data = sector;
  // The sector header keeps the low byte of the data's check sum: a sector
  // that does not match it reads as one with a data error.
  record.status =
      (TelediskCrc(sector) & 0xFF) == checkByte ? biosstatus::Ok : biosstatus::DataError;
  return true;
}

// One track of a Teledisk file, its header already read.
bool ReadTelediskSectors(Cursor& in, int count, Track& track, Tracks& all, std::string& why) {
  for (int i = 0; i < count; ++i) {
    std::span<const uint8_t> header;
    if (!in.Take(6, header)) {
      why = "the file ends inside " + Where(track);
      return false;
    }
    const uint8_t flags = header[4];
    if (header[3] != kSizeCode512) {
      why = "sectors of other than 512 bytes on " + Where(track) + " (not a DOS diskette)";
      return false;
    }
    SectorRecord record;
    record.number = header[2];
    if (!(flags & kNoData)) {
      if (!ReadTelediskData(in, track, header[5], all, record, why)) return false;
      if (flags & kCrcError) record.status = biosstatus::DataError;
    }
    track.sectors.push_back(record);
  }
  return true;
}

// The tracks of a Teledisk file's records (after the header, expanded).
bool ReadTelediskTracks(std::span<const uint8_t> records, bool comment, Tracks& all,
                        std::string& why) {
  Cursor in(records);
  std::span<const uint8_t> header, skipped;
  if (comment && (!in.Take(kCommentHeader, header) ||
                  !in.Take(size_t(header[2]) | size_t(header[3]) << 8, skipped))) {
    why = "the file ends inside its comment";
    return false;
  }
  for (;;) {
    if (!in.Take(1, header) || (header[0] != kLastTrack && !in.Take(3, skipped))) {
      why = "the file ends before its last track (one volume of a set, or cut short)";
      return false;
    }
    if (header[0] == kLastTrack) break;
    Track track;
    track.cylinder = skipped[0];
    track.head = skipped[1] & 0x7F;  // the top bit marks a single-density track
    // The last byte is the low byte of the check sum of the other three
    // (Teledisk itself wrote 0 at times: that is not checked).
    const uint8_t check = TelediskCrc(records.subspan(in.At() - 4, 3)) & 0xFF;
    if (track.head > 1 || track.cylinder >= kMaxCylinders ||
        (skipped[2] != 0 && skipped[2] != check)) {
      why = "a damaged track header at offset " + std::to_string(in.At() - 4);
      return false;
    }
    if (!ReadTelediskSectors(in, header[0], track, all, why)) return false;
    all.tracks.push_back(std::move(track));
  }
  if (all.tracks.empty()) why = "the Teledisk file holds no tracks";
  return !all.tracks.empty();
}

bool ReadTeledisk(std::span<const uint8_t> file, Tracks& all, std::vector<uint8_t>& expanded,
                  std::string& why) {
  if (file.size() < kTelediskHeader) {
    why = "the file ends inside its header";
    return false;
  }
  const uint16_t stored = uint16_t(file[10] | file[11] << 8);
  if (TelediskCrc(file.first(10)) != stored) {
    why = "the header's check sum does not match";
    return false;
  }
  std::span<const uint8_t> records = file.subspan(kTelediskHeader);
  if (file[0] == 't') {
    if (file[4] < kFirstAdvancedVersion) {
      why = "compressed by Teledisk " + std::to_string(file[4] / 10) + "." +
            std::to_string(file[4] % 10) + ", whose compression is not read here";
      return false;
    }
    if (!LzhufExpand(records, kLargestExpanded, expanded)) {
      why = "the compressed records expand to more than any diskette holds";
      return false;
    }
    records = expanded;
  }
  return ReadTelediskTracks(records, (file[7] & kCommentFollows) != 0, all, why);
}

// A path as a shell takes it back as one word: collections are full of
// names with blanks, commas, brackets and quotes, and the advice is meant to
// be pasted.
std::string ShellWord(const std::string& path) {
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  });
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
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
  const std::string how = "convert it to a raw image (dsktrans -otype raw " + ShellWord(path) +
                          " " + ShellWord(raw) + ", from libdsk-utils)";
  const std::string_view a = format == ArchivedDisketteFormat::ImageDisk ? "an " : "a ";
  return path + ": " + std::string(a) + std::string(ArchivedDisketteFormatName(format)) +
         " image is only read here, never written; " + how + " to repair it";
}

std::unique_ptr<ArchivedDisketteDevice> ArchivedDisketteDevice::Parse(std::span<const uint8_t> file,
                                                                      std::string& why) {
  Tracks all;
  std::vector<uint8_t> expanded;
  switch (ArchivedDisketteFormatOf(file)) {
    case ArchivedDisketteFormat::ImageDisk:
      if (!ReadImageDiskTracks(file, all.tracks, why)) return nullptr;
      break;
    case ArchivedDisketteFormat::Teledisk:
      if (!ReadTeledisk(file, all, expanded, why)) return nullptr;
      break;
    case ArchivedDisketteFormat::None:
      why = "neither an ImageDisk nor a Teledisk file";
      return nullptr;
  }
  const std::vector<Track>& tracks = all.tracks;
  std::unique_ptr<ArchivedDisketteDevice> disk(new ArchivedDisketteDevice());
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
    why = "the file holds no sectors";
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

uint8_t ArchivedDisketteDevice::Read(uint64_t lba, std::span<uint8_t> sectors) {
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

uint8_t ArchivedDisketteDevice::Write(uint64_t, std::span<const uint8_t>) {
  return biosstatus::WriteProtected;
}

uint8_t ArchivedDisketteDevice::Verify(uint64_t lba, uint64_t count) {
  if (!InRange(lba, count)) return biosstatus::SectorNotFound;
  for (uint64_t i = 0; i < count; ++i)
    if (status_[lba + i] != biosstatus::Ok) return status_[lba + i];
  return biosstatus::Ok;
}

}  // namespace qmx::pc
