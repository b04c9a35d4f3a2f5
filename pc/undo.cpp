/*
 * Implements the qmx-undo command: lists the records of a disk image's undo journal and puts their
 * old sector contents back. ParseUndoCommand turns the arguments into an action, and
 * RunUndoCommand works out the journal and image paths and runs List or Restore. List reads one
 * record at a time through JournalFile and tells, for each, what the image's sector holds now by
 * comparing it with the old bytes and the new checksum. Restore opens the journal and the image
 * and calls RestoreJournal, which first checks the journal belongs to the image, then applies the
 * chosen records newest first, writing a sector only while it holds what the write left or with
 * --force, and syncs once at the end.
 */
#include "pc/undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "pc/biosdisk.h"
#include "pc/hostfile.h"
#include "pc/journal.h"

namespace qmx::pc {
namespace {

// Printed to `out` for --help, and to `err` after an unknown option or arguments that fit no form.
constexpr char kUsage[] =
    "usage: qmx-undo list JOURNAL\n"
    "       qmx-undo restore JOURNAL N|all [--image IMAGE] [--force]\n"
    "       qmx-undo --help | --version\n"
    "\n"
    "JOURNAL is the undo journal IMAGE.qmxundo that the QMX tools keep beside a\n"
    "disk image, or the image itself. \"list\" shows its records, numbered from 1\n"
    "in the order the writes were made. \"restore\" puts the old contents of\n"
    "record N back into the image, or those of every record, newest first.\n"
    "A sector is put back only while it still holds what that write put there;\n"
    "--force puts it back whatever it holds now. Damaged records are reported\n"
    "and never applied. The image is the journal's name without .qmxundo unless\n"
    "--image names it (a block device's journal lies in the working directory).\n"
    "Only the user's own journal of that image is restored from: not one owned\n"
    "by another user or writable by others, nor one that names another image.\n";

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Local time of the record; "?" when the seconds do not convert or the text does not fit.
std::string TimeText(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  char text[32];
  if (!::localtime_r(&t, &local) ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "?";
  }
  return text;
}

// What a journalled sector of the image holds now.
enum class SectorNow { Written, Old, Changed, Unreadable };

SectorNow StateOf(int fd, const JournalEntry& e, std::array<uint8_t, kSectorSize>& now) {
  // Reads the sector at lba * kSectorSize. Old wins when the write left the contents unchanged;
  // otherwise a CRC-32 equal to newCrc counts as the written contents, and anything else is
  // Changed. No image (fd < 0) or a short read is Unreadable.
  if (fd < 0 || ::pread(fd, now.data(), now.size(), static_cast<off_t>(e.lba * kSectorSize)) !=
                    static_cast<ssize_t>(now.size())) {
    return SectorNow::Unreadable;
  }
  if (now == e.old) return SectorNow::Old;
  return Crc32(now) == e.newCrc ? SectorNow::Written : SectorNow::Changed;
}

const char* StateText(SectorNow s) {
  switch (s) {
    case SectorNow::Written:
      return "as written";
    case SectorNow::Old:
      return "old contents";
    case SectorNow::Changed:
      return "changed since";
    case SectorNow::Unreadable:
      return "not readable";
  }
  return "";
}

std::string Where(const JournalEntry& e) {
  char text[96];
  std::snprintf(text, sizeof text, "drive %02Xh C/H/S %u/%u/%u LBA %llu", e.drive, e.cylinder,
                e.head, e.sector, static_cast<unsigned long long>(e.lba));
  return text;
}

struct Paths {
  std::string journal;
  std::string image;
};

Paths PathsFor(const std::string& given, const std::string& image) {
  // e.g. "disk.img" gives the journal "disk.img" plus kJournalSuffix and the image "disk.img"; a
  // name already ending in the suffix loses it for the image. A non-empty `image` replaces either.
  Paths p;
  if (EndsWith(given, kJournalSuffix)) {
    p.journal = given;
    p.image = given.substr(0, given.size() - std::strlen(kJournalSuffix));
  } else {
    p.journal = given + kJournalSuffix;
    p.image = given;
  }
  if (!image.empty()) p.image = image;
  return p;
}

// A journal read one record at a time, however large it is: only the record
// at hand is in memory. Its header, naming the image, is not one of its
// records.
class JournalFile {
 public:
  // A header is recognised only when the first record-sized bytes decode as one; otherwise first_
  // stays 0 and those bytes are counted as a record. A failed fstat or an empty file leaves size_
  // at 0 and no records.
  explicit JournalFile(int fd) : fd_(fd) {
    struct stat st {};
    size_ = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::array<uint8_t, kJournalRecordSize> first{};
    if (size_ >= first.size() &&
        ::pread(fd, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size()) &&
        DecodeJournalHeader(first)) {
      first_ = kJournalRecordSize;
    }
  }
  size_t Count() const {
    // Rounds up, so a cut-short last record still counts: e.g. a header followed by 2.5 records'
    // worth of bytes gives 3.
    return static_cast<size_t>((size_ - first_ + kJournalRecordSize - 1) / kJournalRecordSize);
  }
  JournalRecord Record(size_t index) const {
    std::array<uint8_t, kJournalRecordSize> bytes{};
    const uint64_t offset = first_ + uint64_t(index) * kJournalRecordSize;
    // The last record may be shorter than a full one; the decoder is given only the bytes actually
    // read.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kJournalRecordSize, size_ - offset));
    size_t got = 0;
    // Retries on EINTR and carries on after partial reads; an error or end of file stops with what
    // was read.
    while (got < want) {
      const ssize_t n =
          ::pread(fd_, bytes.data() + got, want - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    JournalRecord record = DecodeJournalRecord(std::span(bytes).first(got));
    // The record's byte position in the journal, shown for damaged records.
    record.offset = offset;
    return record;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
  uint64_t first_ = 0;  // where the records start: after the header, if any
};

int OpenJournal(const std::string& path, std::FILE* err) {
  // List opens the journal with OpenHostFile only; Restore uses OpenOwnJournal and
  // JournalFitsImage instead.
  std::string error;
  const int fd = OpenHostFile(path, O_RDONLY, HostFileKind::Regular, error);
  if (fd < 0) std::fprintf(err, "qmx-undo: %s\n", error.c_str());
  return fd;
}

// What "list" says of a journal that is not plainly the image's own, "" else.
std::string BindingNote(int journalFd, int imageFd) {
  ImageIdentity image, named;
  // Without the image's identity there is nothing to compare, so no note. Another image, a damaged
  // first record or no image named each give their note; only a journal that passes those checks
  // is then checked with UntrustedJournalReason.
  if (imageFd < 0 || !ImageIdentityOf(imageFd, image)) return "";
  switch (ReadJournalStart(journalFd, image, named)) {
    case JournalStart::OtherImage:
      return "the undo journal of another image (" + ImageIdentityText(named) +
             "): restore refuses it";
    case JournalStart::Damaged:
      return "its first record is damaged: restore refuses it";
    case JournalStart::Unbound:
      return "begun by an older build, which did not name its image";
    default:
      break;
  }
  const std::string why = UntrustedJournalReason(journalFd);
  return why.empty() ? "" : why + ": restore refuses it";
}

int List(const Paths& paths, std::FILE* out, std::FILE* err) {
  const int journalFd = OpenJournal(paths.journal, err);
  if (journalFd < 0) return 2;
  const JournalFile journal(journalFd);
  // The image is only looked at, to tell what each sector holds now.
  std::string imageError;
  // Opened read-only and allowed to fail: the heading then shows the error in place of the image's
  // name, and each record's state is "-".
  const int fd =
      OpenHostFile(paths.image, O_RDONLY, HostFileKind::RegularOrBlockDevice, imageError);
  std::fprintf(out, "%s: %zu record%s, image %s\n", paths.journal.c_str(), journal.Count(),
               journal.Count() == 1 ? "" : "s",
               fd >= 0 ? paths.image.c_str() : ("(" + imageError + ")").c_str());
  if (const std::string note = BindingNote(journalFd, fd); !note.empty())
    std::fprintf(out, "       %s\n", note.c_str());
  // Damaged records are listed with their offset and counted; any one makes the exit status 1.
  int damaged = 0;
  for (size_t i = 0; i < journal.Count(); ++i) {
    const JournalRecord r = journal.Record(i);
    if (!r.good) {
      ++damaged;
      std::fprintf(out, "%5zu  DAMAGED at offset %llu: %s\n", i + 1,
                   static_cast<unsigned long long>(r.offset), r.problem.c_str());
      continue;
    }
    std::array<uint8_t, kSectorSize> now{};
    std::fprintf(out, "%5zu  %s  %s  now %s\n", i + 1, TimeText(r.entry.time).c_str(),
                 Where(r.entry).c_str(), fd >= 0 ? StateText(StateOf(fd, r.entry, now)) : "-");
  }
  if (fd >= 0) ::close(fd);
  ::close(journalFd);
  return damaged ? 1 : 0;
}

int Restore(const Paths& paths, std::string_view which, bool force, std::FILE* out,
            std::FILE* err) {
  std::string journalError;
  // Exit 2 when either file cannot be opened. The image is opened for writing before any record is
  // looked at, so a read-only image fails here even for a restore that would write nothing.
  const int journalFd = OpenOwnJournal(paths.journal, O_RDONLY, journalError);
  if (journalFd < 0) {
    std::fprintf(err, "qmx-undo: %s\n", journalError.c_str());
    return 2;
  }
  std::string error;
  const int imageFd = OpenHostFile(paths.image, O_RDWR, HostFileKind::RegularOrBlockDevice, error);
  if (imageFd < 0) {
    std::fprintf(err, "qmx-undo: %s\n", error.c_str());
    ::close(journalFd);
    return 2;
  }
  const int rc =
      RestoreJournal(journalFd, imageFd, which, force, paths.journal, paths.image, out, err);
  ::close(imageFd);
  ::close(journalFd);
  return rc;
}

// Whether the journal open at `journalFd` may be restored from into the
// image at `imageFd`: the user's own, naming this image. A journal begun by
// an older build names none; only the check of each sector's contents then
// guards the image, so --force is refused for it. Said on `err` when not.
bool JournalFitsImage(int journalFd, int imageFd, bool force, const std::string& journalName,
                      const std::string& imageName, std::FILE* err) {
  // A journal UntrustedJournalReason objects to is refused before the image is identified.
  if (const std::string why = UntrustedJournalReason(journalFd); !why.empty()) {
    std::fprintf(err, "qmx-undo: %s: %s\n", journalName.c_str(), why.c_str());
    return false;
  }
  ImageIdentity image;
  if (!ImageIdentityOf(imageFd, image)) {
    std::fprintf(err, "qmx-undo: %s: %s\n", imageName.c_str(), std::strerror(errno));
    return false;
  }
  ImageIdentity named;
  const JournalStart start = ReadJournalStart(journalFd, image, named);
  std::string why;
  if (start == JournalStart::OtherImage) {
    why = "the undo journal of another image (" + ImageIdentityText(named) + "), not of " +
          imageName + " (" + ImageIdentityText(image) + "); nothing restored";
  } else if (start == JournalStart::Damaged) {
    why =
        "its first record is damaged, so the image it belongs to cannot be told; nothing restored";
  } else if (start == JournalStart::Unbound && force) {
    why = "begun by an older build, which did not name its image: --force is not taken for it";
  }
  if (why.empty()) return true;
  std::fprintf(err, "qmx-undo: %s: %s\n", journalName.c_str(), why.c_str());
  return false;
}

}  // namespace

int RestoreJournal(int journalFd, int imageFd, std::string_view which, bool force,
                   const std::string& journalName, const std::string& imageName, std::FILE* out,
                   std::FILE* err) {
  // Returns 2 when the journal does not fit the image, a record number is bad, or a write or the
  // final sync fails; 1 when any record was refused; 0 otherwise.
  if (!JournalFitsImage(journalFd, imageFd, force, journalName, imageName, err)) return 2;
  const JournalFile journal(journalFd);
  const size_t count = journal.Count();
  // Half-open range [first, last): e.g. "3" gives [2, 3), "all" gives [0, count).
  size_t first = 0, last = count;  // record indexes to put back, newest first
  if (which != "all") {
    size_t n = 0;
    // Under ten digits keeps the value below 2^32, so stoul cannot throw; anything else, "0"
    // included, ends at the error below.
    const bool number =
        !which.empty() && which.size() < 10 &&
        std::all_of(which.begin(), which.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) n = std::stoul(std::string(which));
    if (n < 1 || n > count) {
      std::fprintf(err, "qmx-undo: %s has no record \"%.*s\" (it has %zu)\n", journalName.c_str(),
                   static_cast<int>(which.size()), which.data(), count);
      return 2;
    }
    first = n - 1;
    last = n;
  }
  // An image whose end cannot be found counts as size 0, so every record is then refused as past
  // its end.
  const off_t end = ::lseek(imageFd, 0, SEEK_END);
  const uint64_t size = end < 0 ? 0 : static_cast<uint64_t>(end);
  int refused = 0;
  int written = 0;
  // Counts down: `i-- > first` tests before decrementing, so first 0 and last 3 visit 2, 1, 0 and
  // stop without wrapping below zero.
  for (size_t i = last; i-- > first;) {
    const JournalRecord r = journal.Record(i);
    if (!r.good) {
      ++refused;
      std::fprintf(err, "qmx-undo: record %zu is damaged (%s); not applied\n", i + 1,
                   r.problem.c_str());
      continue;
    }
    const JournalEntry& e = r.entry;
    // size / kSectorSize rounds down, so a sector cut short at the image's end is refused like one
    // past it.
    if (e.lba >= size / kSectorSize) {
      ++refused;
      std::fprintf(err, "qmx-undo: record %zu: %s lies past the end of %s; not applied\n", i + 1,
                   Where(e).c_str(), imageName.c_str());
      continue;
    }
    std::array<uint8_t, kSectorSize> now{};
    const SectorNow state = StateOf(imageFd, e, now);
    // Already back: nothing is written, and the record is not counted as refused.
    if (state == SectorNow::Old) {
      std::fprintf(out, "record %zu: %s already holds its old contents\n", i + 1, Where(e).c_str());
      continue;
    }
    // Newest first matters here: a later write to the same sector must be undone first, or this
    // record finds its sector Changed.
    if (state == SectorNow::Unreadable || (state == SectorNow::Changed && !force)) {
      ++refused;
      std::fprintf(err,
                   "qmx-undo: record %zu: %s %s; not applied (restore the newer records first, or "
                   "use --force)\n",
                   i + 1, Where(e).c_str(),
                   state == SectorNow::Changed ? "was changed after this write" : "cannot be read");
      continue;
    }
    // Retries only on EINTR; a short write or other error stops the whole restore with status 2,
    // and records already written stay written.
    ssize_t n = 0;
    do {
      n = ::pwrite(imageFd, e.old.data(), e.old.size(), static_cast<off_t>(e.lba * kSectorSize));
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(e.old.size())) {
      std::fprintf(err, "qmx-undo: %s: %s\n", imageName.c_str(),
                   n < 0 ? std::strerror(errno) : "short write");
      return 2;
    }
    ++written;
    std::fprintf(out, "record %zu: %s restored\n", i + 1, Where(e).c_str());
  }
  // One fsync after all the writes, only when something was written; its failure makes the result
  // 2.
  if (written > 0 && ::fsync(imageFd) != 0) {
    std::fprintf(err, "qmx-undo: %s: %s\n", imageName.c_str(), std::strerror(errno));
    return 2;
  }
  return refused ? 1 : 0;
}

UndoCommand ParseUndoCommand(const std::vector<std::string>& args) {
  // Options may come anywhere among the words. "--image" with nothing after it falls through to
  // the unknown-option case, while "-" alone counts as a word. Help returns at once. "list" takes
  // neither --image nor --force; arguments fitting no form leave command.action as UndoCommand
  // starts it.
  UndoCommand command;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {
      command.force = true;
    } else if (args[i] == "--image" && i + 1 < args.size()) {
      command.image = args[++i];
    } else if (args[i] == "-h" || args[i] == "--help") {
      command.action = UndoCommand::Action::Help;
      return command;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      command.action = UndoCommand::Action::UnknownOption;
      command.unknownOption = args[i];
      return command;
    } else {
      words.push_back(args[i]);
    }
  }
  if (words.size() == 2 && words[0] == "list" && command.image.empty() && !command.force) {
    command.action = UndoCommand::Action::List;
    command.journal = words[1];
  } else if (words.size() == 3 && words[0] == "restore") {
    command.action = UndoCommand::Action::Restore;
    command.journal = words[1];
    command.which = words[2];
  }
  return command;
}

int RunUndoCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  // "list" always gets an empty image override, so its image is the journal's name without the
  // suffix. The Usage case prints the usage to `err` with status 2.
  const UndoCommand command = ParseUndoCommand(args);
  switch (command.action) {
    case UndoCommand::Action::Help:
      std::fputs(kUsage, out);
      return 0;
    case UndoCommand::Action::UnknownOption:
      std::fprintf(err, "qmx-undo: unknown option %s\n%s", command.unknownOption.c_str(), kUsage);
      return 2;
    case UndoCommand::Action::List:
      return List(PathsFor(command.journal, ""), out, err);
    case UndoCommand::Action::Restore:
      return Restore(PathsFor(command.journal, command.image), command.which, command.force, out,
                     err);
    case UndoCommand::Action::Usage:
      break;
  }
  std::fputs(kUsage, err);
  return 2;
}

}  // namespace qmx::pc
