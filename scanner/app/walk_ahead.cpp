#include "scanner/app/walk_ahead.h"

#include <algorithm>

#include "scanner/app/archive.h"
#include "scanner/app/walk.h"
#include "scanner/app/walk_file.h"
#include "scanner/app/walk_image.h"

namespace qmx::scan {

LookAhead::LookAhead(Scanner& scanner, ScanPool& pool, const DirectoryStack& stack,
                     size_t lookAhead)
    : scanner_(scanner),
      dos_(scanner.pc.dos()),
      pool_(pool),
      stack_(stack),
      lookAhead_(lookAhead),
      // The directory the walk enters next, listed while the one before it
      // ends, so that the workers never wait for a directory change. Only when
      // nothing left in the one before can change which directory that is (no
      // entry still to walk is a directory) or what it holds (no quarantine
      // copies, no pause for the user); a directory that cannot be opened or
      // listed is left to the walk, which says why in its turn.
      mayListEarly_(!scanner.settings.quarantineOn &&
                    !(scanner.settings.pause && scanner.pc.keyboard().Interactive())) {}

void LookAhead::Open(std::shared_ptr<pc::DosDir> dir, const std::string& path,
                     const std::string& shown, const std::string& host) {
  triedEarly_ = false;
  if (early_) {
    current_ = std::move(early_);
    early_.reset();
    return;
  }
  // Built first and moved in: clang does not take Listing, whose members
  // have initialisers, as default-constructible inside optional::emplace().
  Listing& l = current_.emplace(Listing{});
  l.dir = std::move(dir);
  l.path = path;
  l.shown = shown;
  l.host = host;
  l.rc = dos_.ListDirectory(*l.dir, kWalkMask, l.find);
  l.listing = l.rc == 0;
}

bool LookAhead::More() {
  Listing& l = *current_;
  Fill(l);
  if (!l.listing && !triedEarly_ && mayListEarly_ &&
      std::none_of(l.ahead.begin(), l.ahead.end(), [](const Listed& later) {
        return (later.entry.attribute & pc::dosattr::Directory) != 0;
      })) {
    triedEarly_ = true;
    early_ = ListEarly();
  }
  return !l.ahead.empty();
}

Listed LookAhead::Take() {
  Listing& l = *current_;
  Listed listed = std::move(l.ahead.front());
  l.ahead.pop_front();
  // A job still taking files is made by the walking thread when its first file is due.
  if (listed.job && listed.job == filling_) filling_.reset();
  return listed;
}

void LookAhead::Unsettled() {
  Listing& l = *current_;
  filling_.reset();
  for (Listed& later : l.ahead) {
    if (!later.job) continue;
    pool_.Drop(*later.job);
    later.job.reset();
    AddToJob(l, later);
  }
  if (!l.listing) Flush();
}

int LookAhead::Close(pc::FindState& find) {
  Listing& l = *current_;
  DropJobs(l);
  filling_.reset();
  const int rc = l.rc;
  find = std::move(l.find);
  current_.reset();
  return rc;
}

std::shared_ptr<pc::DosDir> LookAhead::TakeEarly(const pc::DosDir* parent,
                                                 const std::string& path) {
  if (early_ && early_->parent == parent && early_->path == path) return early_->dir;
  if (early_) {
    DropJobs(*early_);
    early_.reset();
  }
  return nullptr;
}

// Files worth a job ahead of the walk: those the walk will read through a
// host directory. Files of FAT drives and archives are read on the
// walking thread, as files of 16 bytes or less are never read at all.
bool LookAhead::WorthAJob(const Listing& in, const pc::FindEntry& entry) const {
  if (!in.dir->ReadableOnOtherThreads() || (entry.attribute & pc::dosattr::Directory) ||
      entry.size <= 16)
    return false;
  if (scanner_.settings.openArchives && IsArchiveName(entry.name)) return false;
  if (MayBeImage(scanner_, entry)) return false;
  if (!IsScannableName(entry.name) && !scanner_.settings.allScan) return false;
  return entry.name.find('\\') != std::string::npos ||
         !IsIgnored(scanner_, IgnoreKind::File, in.path + "\\" + entry.name);
}

void LookAhead::AddToJob(const Listing& in, Listed& listed) {
  if (!WorthAJob(in, listed.entry)) return;
  if (!filling_) filling_ = std::make_shared<FileJob>(in.dir);
  listed.index =
      filling_->Add(listed.entry, PathsIn(in.shown, in.host, listed.entry).Displayed(scanner_));
  listed.job = filling_;
  if (filling_->size() == kFilesAJob) Flush();
}

void LookAhead::Flush() {
  if (filling_) pool_.Submit(filling_);
  filling_.reset();
}

// Lists entries until lookAhead of them wait or the listing ends.
void LookAhead::Fill(Listing& l) {
  while (l.listing && l.ahead.size() < lookAhead_) {
    if (!l.first && (l.rc = dos_.FindNext(l.find)) != 0) {
      l.listing = false;
      break;
    }
    l.first = false;
    l.ahead.push_back({l.find.entry(), nullptr});
    AddToJob(l, l.ahead.back());
  }
  if (!l.listing) Flush();
}

std::optional<LookAhead::Listing> LookAhead::ListEarly() {
  const PendingDirectory* top = stack_.Top();
  if (top == nullptr || top->depth > kMaxDepth) return std::nullopt;
  Listing l;
  l.dir = std::make_shared<pc::DosDir>();
  if (dos_.OpenSubdirectory(*top->parent, top->entry, *l.dir) != 0) return std::nullopt;
  if (dos_.ListDirectory(*l.dir, kWalkMask, l.find) != 0) return std::nullopt;
  l.path = top->path;
  l.shown = top->shown;
  l.host = top->host;
  l.parent = top->parent.get();
  l.listing = true;
  Fill(l);
  Flush();
  return l;
}

void LookAhead::DropJobs(Listing& l) {
  for (Listed& later : l.ahead)
    if (later.job) pool_.Drop(*later.job);
}

}  // namespace qmx::scan
