#include "scanner/engine/filescan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/format.h"
#include "layout/bytes.h"
#include "layout/exeheader.h"
#include "pc/doserror.h"
#include "scanner/engine/detect.h"
#include "scanner/engine/match.h"

namespace qmx::scan {
namespace {

constexpr size_t kWindow = 4096;

Finder FinderOf(RecordMatch how) {
  return how == RecordMatch::Wildcard ? Finder::Masked : Finder::Signature;
}
constexpr size_t kOverlap = 32;

// A signature that fired on a window is accepted as this one virus only
// under the conditions its carrier really has.
constexpr std::string_view kAnimus = "Animus";
constexpr uint16_t kAnimusDate = (11 << 9) | (9 << 5) | 13;  // 13 September 1991

// The reads of a scanned file: opened through the caller's opener (or its
// path), or from memory when the caller already holds its bytes. Reads go
// by offset, so the file is opened once for all its windows. The first read
// that fails is kept (the file is then unreadable, not clean) and the reads
// after it give nothing.
class Reader {
 public:
  Reader(FileScanContext& c, std::string_view path) : c_(c), path_(path) {}

  // 0, or the DOS error of the open.
  [[nodiscard]] int Open() {
    if (c_.memory) return 0;
    return c_.open ? c_.open(file_) : c_.dos.Open(path_, pc::OpenMode::Read, file_);
  }
  // Up to into.size() bytes from `offset`; fewer at the end of the file.
  size_t ReadAt(uint64_t offset, std::span<uint8_t> into) {
    size_t got = 0;
    if (c_.memory) {
      const std::span<const uint8_t> bytes = c_.memory->bytes;
      if (offset < bytes.size()) {
        got = std::min<size_t>(into.size(), bytes.size() - offset);
        std::memcpy(into.data(), bytes.data() + offset, got);
      }
      return got;
    }
    if (error_ == 0) error_ = file_.ReadAt(offset, into, got);
    return error_ == 0 ? got : 0;
  }
  // A read that, when it fails, leaves no error behind: 0 or the DOS error,
  // with got the bytes read before it failed.
  [[nodiscard]] int TryReadAt(uint64_t offset, std::span<uint8_t> into, size_t& got) {
    if (c_.memory || error_ != 0) {
      got = ReadAt(offset, into);
      return error_;
    }
    return file_.ReadAt(offset, into, got);
  }
  int Error() const { return error_; }
  // The length the file had when it was opened, or `fallback` when it
  // cannot be told.
  uint32_t Length(uint32_t fallback) {
    if (c_.memory)
      return static_cast<uint32_t>(std::min<size_t>(c_.memory->bytes.size(), UINT32_MAX));
    uint32_t length = 0;
    uint16_t date = 0;
    return file_.OpenedState(length, date) == 0 ? length : fallback;
  }
  // The packed DOS date; 0 when there is none (not the one a carrier has).
  uint16_t Date() {
    if (c_.memory) return c_.memory->date;
    uint32_t length = 0;
    uint16_t date = 0;
    return file_.OpenedState(length, date) == 0 ? date : 0;
  }
  void Close() { file_.Close(); }

 private:
  FileScanContext& c_;
  std::string_view path_;
  pc::DosFile file_;
  int error_ = 0;
};

bool HasExecutableExtension(std::string_view path) {
  for (std::string_view ext : {".COM", ".EXE", ".BIN", ".SYS"})
    if (common::ContainsIgnoreCase(path, ext)) return true;
  return false;
}

// The full pass: the whole file in 4096-byte blocks that overlap by 32 bytes,
// so a 16-byte pattern across a block boundary is still seen whole. Unlike
// the entry window, a block has its masked patterns looked for at every
// offset (MatchSignaturesAnywhere): the pass is asked for to find what lies
// anywhere in the file.
constexpr size_t kStep = kWindow - kOverlap;

// The blocks from the one at file offset `at` on, each read alone: the
// first block of the file whatever its length, a later one when it holds a
// byte the block before it did not. The first read that fails ends the pass.
void BlockByBlock(FileScanContext& c, Reader& reader, ScanKind scanKind, FileScanResult& result,
                  uint64_t at) {
  const std::span<uint8_t> block(c.buffer.data(), kWindow);
  for (;; at += kStep) {
    const size_t n = reader.ReadAt(at, block);
    if (reader.Error() != 0) {
      result.error = reader.Error();
      result.verdict = ScanVerdict::Unreadable;
      return;
    }
    if (at != 0 && n <= kOverlap) return;
    MatchPlace place;
    if (MatchSignaturesAnywhere(c.db, block.first(n), result.name, scanKind, place)) {
      result.verdict = ScanVerdict::Infected;
      result.finder = FinderOf(place.how);
      result.offset = at + place.offset;
      return;
    }
    if (n != kWindow) return;
  }
}

// The same blocks, read sixteen at a time and matched in order from there.
// When a read fails, the blocks from the first one not yet matched are read
// alone: a failed block, and so the verdict, is then the one the reads of
// single blocks give.
void FullPass(FileScanContext& c, Reader& reader, ScanKind scanKind, FileScanResult& result) {
  std::array<uint8_t, kOverlap + 16 * kStep> chunk;
  uint64_t base = 0;  // chunk[0 .. have) holds the file from base
  size_t have = 0;
  size_t s = 0;  // where the next block starts in the chunk
  MatchPlace place;
  const auto found = [&](size_t from) {
    result.verdict = ScanVerdict::Infected;
    result.finder = FinderOf(place.how);
    result.offset = base + from + place.offset;
  };
  for (;;) {
    const size_t asked = chunk.size() - have;
    size_t got = 0;
    if (reader.TryReadAt(base + have, std::span<uint8_t>(chunk).subspan(have), got) != 0)
      return BlockByBlock(c, reader, scanKind, result, base + s);
    have += got;
    for (; s + kWindow <= have; s += kStep) {
      if (MatchSignaturesAnywhere(c.db, std::span<const uint8_t>(chunk.data() + s, kWindow),
                                  result.name, scanKind, place))
        return found(s);
    }
    if (got < asked) {
      // The file ends inside the block at s.
      if ((base + s == 0 || have > s + kOverlap) &&
          MatchSignaturesAnywhere(c.db, std::span<const uint8_t>(chunk.data() + s, have - s),
                                  result.name, scanKind, place))
        found(s);
      return;
    }
    // Only the overlap is left: it starts the next chunk.
    std::memmove(chunk.data(), chunk.data() + s, have - s);
    base += s;
    have -= s;
    s = 0;
  }
}

}  // namespace

uint64_t ExeImageEnd(std::span<const uint8_t> header) {
  if (header.size() < layout::kExeHeaderSize) return 0;
  const layout::ExeHeaderView exe(header);
  if (exe.Signature() != layout::kExeSignature && exe.Signature() != layout::kExeSignatureSwapped)
    return 0;
  if (exe.Pages() == 0) return 0;
  const uint64_t pages = uint64_t(exe.Pages()) * layout::kExePageSize;
  const uint16_t last = exe.LastPageBytes() % layout::kExePageSize;
  return last == 0 ? pages : pages - layout::kExePageSize + last;
}

CarriedArchive ArchiveBehindStub(std::span<const uint8_t> tail) {
  if (tail.size() >= 4 && tail[0] == 'P' && tail[1] == 'K' && tail[2] == 3 && tail[3] == 4)
    return CarriedArchive::Readable;
  // An LHA header: its size and checksum, then "-lh5-" and the like.
  if (tail.size() >= 7 && tail[2] == '-' && tail[3] == 'l' && (tail[4] == 'h' || tail[4] == 'z') &&
      tail[6] == '-')
    return CarriedArchive::Readable;
  if (tail.size() >= 2 && tail[0] == 0x60 && tail[1] == 0xEA) return CarriedArchive::Arj;
  return CarriedArchive::None;
}

CarriedArchive ArchiveAtStart(std::span<const uint8_t> head) {
  using namespace std::string_view_literals;
  for (std::string_view magic :
       {"PK\x03\x04"sv, "7z\xBC\xAF\x27\x1C"sv, "Rar!\x1A\x07"sv, "MSCF\0\0\0\0"sv})
    if (head.size() >= magic.size() &&
        std::equal(magic.begin(), magic.end(), head.begin(),
                   [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; }))
      return CarriedArchive::Readable;
  // An LHA archive has no magic at its start, only its first header's method.
  return ArchiveBehindStub(head.first(std::min<size_t>(head.size(), 8)));
}

FileType ClassifyFile(std::span<const uint8_t> h, uint32_t size) {
  FileType t;
  const layout::ExeHeaderView exe(h);
  // "ZM" counts only with the whole header behind it.
  if ((h.size() >= 2 && exe.Signature() == layout::kExeSignature) ||
      (h.size() >= layout::kExeHeaderSize && exe.Signature() == layout::kExeSignatureSwapped)) {
    // A file of one page or less is too short to be taken for an EXE; CS must be there.
    if (size > layout::kExePageSize && h.size() >= layout::exe::Cs + 2) {
      // The segment wraps at 16 bits as the processor's does.
      const auto segment = static_cast<int16_t>(exe.HeaderParagraphs() + exe.Cs());
      const int64_t entry = int64_t{layout::kParagraphSize} * segment + exe.Ip();
      if (entry >= 0 && entry < size) return {FileKind::Exe, static_cast<uint32_t>(entry)};
    }
    return t;
  }
  if (h.size() >= 4 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0xFF && h[3] == 0xFF) {
    if (h.size() >= 10) {
      const uint16_t strategy = layout::ReadLe16(h, 6);
      const uint16_t interrupt = layout::ReadLe16(h, 8);
      const uint16_t entry = std::min(strategy, interrupt);
      if (strategy != 0 && interrupt != 0 && entry < size) return {FileKind::DeviceDriver, entry};
    }
    return t;
  }
  // COM. The entry is the jump's displacement itself (plus the opcode's
  // position), which puts the window a few bytes before the jump target.
  if (!h.empty() && h[0] == 0xEB) {
    const uint32_t entry = h.size() >= 2 ? h[1] : 0;
    if (h.size() >= 2 && entry <= size) return {FileKind::Com, entry};
    return t;
  }
  if (!h.empty() && (h[0] == 0xE9 || h[0] == 0xE8)) {
    if (h.size() >= 3 && layout::ReadLe16(h, 1) <= size)
      return {FileKind::Com, layout::ReadLe16(h, 1)};
    return t;
  }
  const size_t limit = std::min<size_t>(size, 16);
  for (size_t i = 0; i + 4 <= limit && i + 3 <= h.size(); ++i) {
    if (h[i] != 0xE9 && h[i] != 0xE8) continue;
    const uint32_t entry = static_cast<uint16_t>(layout::ReadLe16(h, i + 1) + i);
    if (entry <= size) return {FileKind::Com, entry};
  }
  return t;
}

ScanKind ScanKindOf(FileKind kind) {
  switch (kind) {
    case FileKind::Exe:
      return ScanKind::Exe;
    case FileKind::Com:
      return ScanKind::Com;
    default:
      return ScanKind::Any;
  }
}

bool HasExeExclusion(std::span<const uint8_t> w) {
  // -1 marks a byte that may hold anything.
  static constexpr std::array<int, 9> kPrintExit1 = {0xB4, 0x09, 0xBA, -1,  -1,
                                                     0xCD, 0x21, 0xCD, 0x20};
  static constexpr std::array<int, 10> kPrintExit2 = {0xB8, 0x00, 0x09, 0xBA, -1,
                                                      -1,   0xCD, 0x21, 0xCD, 0x20};
  static constexpr std::array<int, 12> kCompressor = {0xF1, 0x4E, 0x89, 0xF7, 0x8C, 0xDB,
                                                      0x03, 0x1E, -1,   -1,   0x8E, 0xC3};
  auto matchesAt = [&](size_t at, std::span<const int> sequence) {
    if (at + sequence.size() > w.size()) return false;
    for (size_t k = 0; k < sequence.size(); ++k)
      if (sequence[k] >= 0 && w[at + k] != sequence[k]) return false;
    return true;
  };
  const size_t starts = std::min<size_t>(w.size(), 128);
  for (size_t i = 0; i < starts; ++i) {
    if (matchesAt(i, kPrintExit1) || matchesAt(i, kPrintExit2) || matchesAt(i, kCompressor))
      return true;
  }
  return false;
}

bool IsNetworkSystemFile(std::string_view path) {
  const std::string upper = common::ToUpperAscii(std::string(path));
  if (upper.find(".SYS") == std::string::npos) return false;
  for (std::string_view mark : {"NET$", "DIRSTAMP.SYS", "Q_00"})
    if (upper.find(mark) != std::string::npos) return true;
  return false;
}

namespace {

// Where the bytes of a file's scan window came from: its first `head` bytes
// from the entry, the rest (the tail) from `tailFrom`.
struct WindowPlace {
  uint64_t entry = 0;
  size_t head = 0;
  uint64_t tailFrom = 0;
  uint64_t FileOffset(size_t at) const { return at < head ? entry + at : tailFrom + (at - head); }
};

// The signatures, the special detectors and the heuristic over a file's
// window, in that order.
[[nodiscard]] ScanVerdict CheckWindow(FileScanContext& c, std::span<const uint8_t> window,
                                      std::string_view path, uint32_t size, uint16_t date,
                                      ScanKind scanKind, const WindowPlace& from,
                                      FileScanResult& result) {
  std::string& name = result.name;
  MatchPlace place;
  if (MatchSignatures(c.db, window, name, scanKind, place)) {
    if (name.compare(0, kAnimus.size(), kAnimus) == 0 && !(size >= 7000 && date == kAnimusDate))
      return ScanVerdict::Clean;
    result.finder = FinderOf(place.how);
    result.offset = from.FileOffset(place.offset);
    return ScanVerdict::Infected;
  }
  // A decryptor shape counts only in files named as programs: in other files
  // it is too likely to be chance.
  if (size > 1024 && DetectSpecial(window, scanKind == ScanKind::Exe, name) &&
      HasExecutableExtension(path)) {
    result.finder = Finder::Detector;
    return ScanVerdict::Infected;
  }
  if (c.heuristicScan && HeuristicCheck(path, window)) {
    result.finder = Finder::Heuristic;
    return ScanVerdict::Suspicious;
  }
  return ScanVerdict::Clean;
}

// The first bytes behind an EXE's image, from the first read when it holds
// them: a self-extracting archive begins there.
CarriedArchive LookBehindImage(Reader& reader, std::span<const uint8_t> first, uint32_t size) {
  const uint64_t end =
      ExeImageEnd(first.first(std::min<size_t>(first.size(), layout::kExeHeaderSize)));
  constexpr size_t kMarker = 8;
  if (end == 0 || end + kMarker > size) return CarriedArchive::None;
  if (end + kMarker <= first.size()) return ArchiveBehindStub(first.subspan(end, kMarker));
  std::array<uint8_t, kMarker> tail{};
  size_t got = 0;
  if (reader.TryReadAt(end, tail, got) != 0 || got != tail.size()) return CarriedArchive::None;
  return ArchiveBehindStub(tail);
}

// The checks on the entry window (and tail), on a file the reader has open.
// Gives the verdict and, through scanKind, the object kind the file was
// matched as.
[[nodiscard]] ScanVerdict HeadScan(FileScanContext& c, Reader& reader, std::string_view path,
                                   uint32_t size, FileScanResult& result, ScanKind& scanKind) {
  std::span<uint8_t> buffer(c.buffer);

  // The first read takes as much of the file's start as the buffer holds:
  // the header, and for most programs the entry window and the tail too.
  const size_t first = reader.ReadAt(0, buffer.first(2 * kWindow));
  // Fewer bytes than asked for: the file ends there.
  const bool whole = first < 2 * kWindow;
  // Boot sector images are matched as boot sectors, from their first byte.
  const bool bootImage = common::ContainsIgnoreCase(path, ".BOO");
  FileType type;
  scanKind = ScanKind::Boot;
  if (!bootImage) {
    type = ClassifyFile(buffer.first(std::min<size_t>(first, layout::kExeHeaderSize)), size);
    scanKind = ScanKindOf(type.kind);
    // A self-extracting archive behind a program, or an archive under a program's name.
    result.appended = scanKind == ScanKind::Exe ? LookBehindImage(reader, buffer.first(first), size)
                                                : ArchiveAtStart(buffer.first(first));
  }
  const uint32_t remaining = type.entry < size ? size - type.entry : size;
  if (reader.Error() == 0 && remaining < 12) return ScanVerdict::Clean;

  // The entry window: from the first read when it holds it.
  size_t count = 0;
  if (type.entry + kWindow <= first || (whole && reader.Error() == 0)) {
    count = type.entry < first ? std::min<size_t>(kWindow, first - type.entry) : 0;
    if (type.entry != 0) std::memmove(buffer.data(), buffer.data() + type.entry, count);
  } else {
    count = reader.ReadAt(type.entry, buffer.first(kWindow));
  }
  WindowPlace from{type.entry, count, 0};
  if (type.entry == 0 && scanKind == ScanKind::Any && count == kWindow) {
    // Files of unknown type are looked at from both ends. The tail is measured
    // on the file as it was opened: it may have grown or shrunk since it was
    // listed, and the listed size could ask for less than nothing.
    const uint32_t now = reader.Length(size);
    if (now > kWindow) {
      const size_t tail = now < 2 * kWindow ? now - kWindow : kWindow;
      from.tailFrom = now - tail;
      // A tail cut short (the file shrank meanwhile) is left out.
      if (from.tailFrom + tail <= first) {
        if (from.tailFrom != kWindow)
          std::memmove(buffer.data() + kWindow, buffer.data() + from.tailFrom, tail);
        count += tail;
      } else if (reader.ReadAt(from.tailFrom, buffer.subspan(kWindow, tail)) == tail) {
        count += tail;
      }
    }
  }
  if (reader.Error() != 0) {
    result.error = reader.Error();
    return ScanVerdict::Unreadable;
  }
  const uint16_t date = reader.Date();
  if (!c.fullScan) reader.Close();
  const std::span<const uint8_t> window = buffer.first(count);

  if (scanKind == ScanKind::Exe && HasExeExclusion(window)) return ScanVerdict::Clean;
  return CheckWindow(c, window, path, size, date, scanKind, from, result);
}

}  // namespace

FileScanResult ScanFile(FileScanContext& c, std::string_view path, uint32_t size) {
  FileScanResult result;
  if (size <= 16) return result;
  ScanKind scanKind = ScanKind::Any;
  // One open serves the head scan and the full pass.
  Reader reader(c, path);
  if ((result.error = reader.Open()) != 0) {
    result.verdict = ScanVerdict::Unreadable;
    return result;
  }
  result.verdict = HeadScan(c, reader, path, size, result, scanKind);
  // The blocks of the full pass are matched as the kind the head scan found
  // (any kind for files of unknown type, boot for boot sector images).
  if (result.verdict == ScanVerdict::Clean && c.fullScan) FullPass(c, reader, scanKind, result);
  return result;
}

}  // namespace qmx::scan
