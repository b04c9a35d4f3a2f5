#include "pc/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "layout/bytes.h"
#include "pc/hostfile.h"

namespace qmx::pc {
namespace {

constexpr uint8_t kMagic[4] = {'Q', 'M', 'X', 'U'};

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Makes a newly created file's name durable along with its contents.
void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
  static const auto kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes)
    crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::array<uint8_t, kJournalRecordSize> EncodeJournalRecord(const JournalEntry& entry) {
  namespace at = layout::journal;
  std::array<uint8_t, kJournalRecordSize> r{};
  std::memcpy(r.data() + at::Magic, kMagic, 4);
  layout::WriteLe16(r, at::Version, layout::kJournalVersion);
  r[at::Drive] = entry.drive;
  layout::WriteLe16(r, at::Cylinder, entry.cylinder);
  layout::WriteLe16(r, at::Head, entry.head);
  layout::WriteLe16(r, at::Sector, entry.sector);
  layout::WriteLe64(r, at::Lba, entry.lba);
  layout::WriteLe64(r, at::Time, static_cast<uint64_t>(entry.time));
  layout::WriteLe32(r, at::NewCrc, entry.newCrc);
  std::memcpy(r.data() + at::Old, entry.old.data(), entry.old.size());
  layout::WriteLe32(r, at::Crc, Crc32(std::span(r).first(at::Crc)));
  return r;
}

JournalRecord DecodeJournalRecord(std::span<const uint8_t> bytes) {
  namespace at = layout::journal;
  JournalRecord record;
  if (bytes.size() < kJournalRecordSize) {
    record.problem = "cut short (" + std::to_string(bytes.size()) + " of " +
                     std::to_string(kJournalRecordSize) + " bytes)";
    return record;
  }
  const auto r = bytes.first(kJournalRecordSize);
  // The checksum first: any other field of a damaged record means nothing.
  if (layout::ReadLe32(r, at::Crc) != Crc32(r.first(at::Crc))) {
    record.problem = "checksum does not match";
    return record;
  }
  if (std::memcmp(r.data() + at::Magic, kMagic, 4) != 0) {
    record.problem = "not an undo record";
    return record;
  }
  if (layout::ReadLe16(r, at::Version) != layout::kJournalVersion) {
    record.problem =
        "record format " + std::to_string(layout::ReadLe16(r, at::Version)) + " is unknown";
    return record;
  }
  JournalEntry& e = record.entry;
  e.drive = r[at::Drive];
  e.cylinder = layout::ReadLe16(r, at::Cylinder);
  e.head = layout::ReadLe16(r, at::Head);
  e.sector = layout::ReadLe16(r, at::Sector);
  e.lba = layout::ReadLe64(r, at::Lba);
  e.time = static_cast<int64_t>(layout::ReadLe64(r, at::Time));
  e.newCrc = layout::ReadLe32(r, at::NewCrc);
  std::memcpy(e.old.data(), r.data() + at::Old, e.old.size());
  if (r[at::Reserved] != 0 || layout::ReadLe16(r, at::Reserved2) != 0 || e.sector == 0 ||
      e.lba > (uint64_t(1) << 54)) {
    record.problem = "fields out of range";
    return record;
  }
  record.good = true;
  return record;
}

std::vector<JournalRecord> ParseJournal(std::span<const uint8_t> bytes) {
  std::vector<JournalRecord> records;
  const size_t first = DecodeJournalHeader(bytes) ? kJournalRecordSize : 0;
  for (size_t at = first; at < bytes.size(); at += kJournalRecordSize) {
    JournalRecord record = DecodeJournalRecord(bytes.subspan(at));
    record.offset = at;
    records.push_back(std::move(record));
  }
  return records;
}

std::string DefaultJournalPath(const std::string& image, bool blockDevice) {
  if (!blockDevice) return image + kJournalSuffix;
  const size_t slash = image.rfind('/');
  return (slash == std::string::npos ? image : image.substr(slash + 1)) + kJournalSuffix;
}

namespace {

constexpr uint8_t kHeaderMagic[4] = {'Q', 'M', 'X', 'I'};
constexpr char kLinkRefusal[] = "a symbolic link; the undo journal is not written through a link";

// Why a file found at a journal's place is not used, or "" when it is the
// user's own. Another user's journal could hand the user's old sectors to
// that user, and its records, written by that user, would be put back.
std::string RefusalOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return kLinkRefusal;
  if (!S_ISREG(st.st_mode))
    return HostFileKindText(st.st_mode) + ", not a regular file; not used as the undo journal";
  if (st.st_nlink > 1) return "has other names (hard links); not used as the undo journal";
  if (st.st_uid != ::geteuid()) return "owned by another user; not used as the undo journal";
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return "writable by other users; not used as the undo journal";
  return "";
}

// Why a journal whose start reads `start` is not used for the image, or "".
std::string RefusalOf(JournalStart start, const ImageIdentity& named) {
  switch (start) {
    case JournalStart::Empty:
    case JournalStart::Bound:
      return "";
    case JournalStart::Unbound:
      return "begun by an older build, which did not name its image; put its sectors back with "
             "qmx-undo first";
    case JournalStart::OtherImage:
      return "the undo journal of another image (" + ImageIdentityText(named) +
             "); not used for this one";
    case JournalStart::Damaged:
      return "its first record is damaged, so the image it belongs to cannot be told";
  }
  return "";
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ImageIdentityOf(int fd, ImageIdentity& image) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  image = {};
  image.blockDevice = S_ISBLK(st.st_mode);
  if (!image.blockDevice) {
    image.device = st.st_dev;
    image.inode = st.st_ino;
    image.bytes = static_cast<uint64_t>(st.st_size);
    return true;
  }
  // A block device's size is where its end lies; its node may be made anew
  // at each start of the host, so its number names it, not the node's inode.
  image.device = st.st_rdev;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  image.bytes = static_cast<uint64_t>(end);
  return true;
}

bool ImageIdentityOfPath(const std::string& path, ImageIdentity& image) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool known = ImageIdentityOf(fd, image);
  ::close(fd);
  return known;
}

std::string ImageIdentityText(const ImageIdentity& image) {
  const auto dev = static_cast<dev_t>(image.device);
  std::string text = (image.blockDevice ? "block device " : "file on device ") +
                     std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  if (!image.blockDevice) text += " inode " + std::to_string(image.inode);
  return text + ", " + std::to_string(image.bytes) + " bytes";
}

std::array<uint8_t, kJournalRecordSize> EncodeJournalHeader(const ImageIdentity& image) {
  namespace at = layout::journal_header;
  std::array<uint8_t, kJournalRecordSize> r{};
  std::memcpy(r.data() + at::Magic, kHeaderMagic, 4);
  layout::WriteLe16(r, at::Version, layout::kJournalHeaderVersion);
  r[at::Kind] = image.blockDevice ? 1 : 0;
  layout::WriteLe64(r, at::Device, image.device);
  layout::WriteLe64(r, at::Inode, image.inode);
  layout::WriteLe64(r, at::Bytes, image.bytes);
  layout::WriteLe32(r, at::Crc, Crc32(std::span(r).first(at::Crc)));
  return r;
}

std::optional<ImageIdentity> DecodeJournalHeader(std::span<const uint8_t> bytes) {
  namespace at = layout::journal_header;
  if (bytes.size() < kJournalRecordSize) return std::nullopt;
  const auto r = bytes.first(kJournalRecordSize);
  const auto zero = r.subspan(at::Zero, at::Crc - at::Zero);
  if (layout::ReadLe32(r, at::Crc) != Crc32(r.first(at::Crc)) ||
      std::memcmp(r.data() + at::Magic, kHeaderMagic, 4) != 0 ||
      layout::ReadLe16(r, at::Version) != layout::kJournalHeaderVersion || r[at::Kind] > 1 ||
      r[at::Reserved] != 0 || std::any_of(zero.begin(), zero.end(), [](uint8_t b) { return b; })) {
    return std::nullopt;
  }
  ImageIdentity image;
  image.blockDevice = r[at::Kind] == 1;
  image.device = layout::ReadLe64(r, at::Device);
  image.inode = layout::ReadLe64(r, at::Inode);
  image.bytes = layout::ReadLe64(r, at::Bytes);
  return image;
}

std::string UntrustedJournalReason(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  return RefusalOf(st);
}

int OpenOwnJournal(const std::string& path, int flags, std::string& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    error = Errno(path);
    return -1;
  }
  if (const std::string why = RefusalOf(st); !why.empty()) {
    error = path + ": " + why;
    return -1;
  }
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error =
        errno == ELOOP ? path + ": " + kLinkRefusal
        : errno == ENXIO
            ? path + ": a named pipe or device, not a regular file; not used as the undo journal"
            : Errno(path);
    return -1;
  }
  // Checked again on what was opened: the name may have been swapped since.
  if (const std::string why = UntrustedJournalReason(fd); !why.empty()) {
    error = path + ": " + why;
    ::close(fd);
    return -1;
  }
  const int now = ::fcntl(fd, F_GETFL);
  if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}

JournalStart ReadJournalStart(int fd, const ImageIdentity& image, ImageIdentity& named) {
  std::array<uint8_t, kJournalRecordSize> first{};
  size_t got = 0;
  while (got < first.size()) {
    const ssize_t n = ::pread(fd, first.data() + got, first.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < first.size()) return JournalStart::Empty;
  if (const auto header = DecodeJournalHeader(first)) {
    named = *header;
    return named == image ? JournalStart::Bound : JournalStart::OtherImage;
  }
  return DecodeJournalRecord(first).good ? JournalStart::Unbound : JournalStart::Damaged;
}

bool JournalPlaceUsable(const JournalPlace& place, std::string& error) {
  struct stat st {};
  if (::lstat(place.path.c_str(), &st) != 0) return true;  // created at the first write
  const int fd = OpenOwnJournal(place.path, O_RDONLY, error);
  if (fd < 0) return false;
  ImageIdentity named;
  const std::string why = RefusalOf(ReadJournalStart(fd, place.image, named), named);
  ::close(fd);
  if (why.empty()) return true;
  error = place.path + ": " + why;
  return false;
}

UndoJournal::~UndoJournal() {
  if (fd_ >= 0) ::close(fd_);
}

// A new journal: made here and now (O_EXCL: never a file that appeared in
// the meantime), readable by its owner only, and first of all naming its image.
bool UndoJournal::Begin(std::string& error) {
  const auto header = EncodeJournalHeader(image_);
  if (!WriteAll(fd_, header) || ::fsync(fd_) != 0) {
    error = Errno(path_);
    ::close(fd_);
    fd_ = -1;  // the next append finds it short of a record and begins again
    return false;
  }
  SyncDirectoryOf(path_);
  return true;
}

// A journal that is there already: used only when it is the user's own
// journal of this image.
bool UndoJournal::Continue(std::string& error) {
  fd_ = OpenOwnJournal(path_, O_RDWR | O_APPEND, error);
  if (fd_ < 0) return false;
  ImageIdentity named;
  const JournalStart start = ReadJournalStart(fd_, image_, named);
  if (const std::string why = RefusalOf(start, named); !why.empty()) {
    error = path_ + ": " + why;
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Less than a record holds nothing that can be put back: the header a
  // stopped machine cut short is written again.
  if (start == JournalStart::Empty && ::ftruncate(fd_, 0) == 0) return Begin(error);
  // A journal left with a record cut short (the machine stopped during an
  // append) is filled up to the next record boundary, so that the cut record
  // reads as damaged and the records appended now are found where expected.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  const size_t tail = end < 0 ? 0 : static_cast<size_t>(end) % kJournalRecordSize;
  const std::vector<uint8_t> fill(tail == 0 ? 0 : kJournalRecordSize - tail, 0);
  if (start == JournalStart::Empty || end < 0 || !WriteAll(fd_, fill)) {
    error = Errno(path_);
    ::close(fd_);
    fd_ = -1;  // the next append tries again from the start
    return false;
  }
  return true;
}

bool UndoJournal::Append(std::span<const JournalEntry> entries, std::string& error) {
  if (fd_ < 0) {
    // The journal holds sectors of the user's disk: readable by its owner only.
    fd_ = ::open(path_.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    const bool ready = fd_ >= 0          ? Begin(error)
                       : errno == EEXIST ? Continue(error)
                                         : (error = Errno(path_), false);
    if (!ready) return false;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(entries.size() * kJournalRecordSize);
  for (const JournalEntry& e : entries) {
    const auto record = EncodeJournalRecord(e);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  if (!WriteAll(fd_, bytes)) {
    error = Errno(path_);
    // Whatever part of a record reached the file is reported as cut short
    // by qmx-undo and never applied; the records after it stay aligned
    // only if the file is put back to a whole number of records.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end >= 0) {
      const int rc = ::ftruncate(fd_, end - end % static_cast<off_t>(kJournalRecordSize));
      (void)rc;
    }
    return false;
  }
  if (::fsync(fd_) != 0) {
    error = Errno(path_);
    return false;
  }
  return true;
}

JournallingDevice::JournallingDevice(std::unique_ptr<SectorDevice> inner, JournalPlace journal,
                                     uint8_t drive, int heads, int sectorsPerTrack,
                                     std::function<int64_t()> now)
    : inner_(std::move(inner)),
      place_(std::move(journal)),
      drive_(drive),
      heads_(heads),
      sectorsPerTrack_(sectorsPerTrack),
      now_(now ? std::move(now) : [] { return static_cast<int64_t>(std::time(nullptr)); }) {}

uint8_t JournallingDevice::Write(uint64_t lba, std::span<const uint8_t> sectors) {
  if (inner_->ReadOnly()) return biosstatus::WriteProtected;
  const size_t count = sectors.size() / layout::kSectorSize;
  if (!InRange(lba, count)) return biosstatus::SectorNotFound;
  // The old contents go to the journal, and the journal to the medium,
  // before the first byte of the disk changes.
  std::vector<uint8_t> old(sectors.size());
  if (uint8_t rc = inner_->Read(lba, old); rc != biosstatus::Ok) return biosstatus::DataError;
  std::vector<JournalEntry> entries(count);
  const int64_t now = now_();
  for (size_t i = 0; i < count; ++i) {
    JournalEntry& e = entries[i];
    const uint64_t at = lba + i;
    const layout::Chs chs = layout::ChsOf(at, heads_, sectorsPerTrack_);
    e.drive = drive_;
    e.cylinder = static_cast<uint16_t>(chs.cylinder);
    e.head = static_cast<uint16_t>(chs.head);
    e.sector = static_cast<uint16_t>(chs.sector);
    e.lba = at;
    e.time = now;
    e.newCrc = Crc32(sectors.subspan(i * layout::kSectorSize, layout::kSectorSize));
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(i * layout::kSectorSize),
                layout::kSectorSize, e.old.begin());
  }
  if (!journal_) journal_ = std::make_unique<UndoJournal>(place_);
  std::string error;
  if (!journal_->Append(entries, error)) return biosstatus::WriteFault;
  return inner_->Write(lba, sectors);
}

}  // namespace qmx::pc
