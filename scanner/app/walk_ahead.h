// The look-ahead of --jobs: a host directory is listed ahead of the entry
// the walk is at, and its files go in jobs to the pool, which reads and
// matches them while the walk shows the ones before. The walk takes the
// entries back strictly in listing order, each with its job. When a
// directory's listing has ended, the directory the walk enters next may be
// listed (and its jobs queued) while the last files of this one are shown.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "pc/dosfs.h"
#include "scanner/app/dirstack.h"
#include "scanner/app/jobs.h"
#include "scanner/app/settings.h"

namespace qmx::scan {

// An entry listed ahead of the one walked, with the job that reads it (none
// for an entry the walk reads itself, or does not read).
struct Listed {
  pc::FindEntry entry;
  std::shared_ptr<FileJob> job;
  size_t index = 0;  // the file's place in the job
};

class LookAhead {
 public:
  // At most this many files go to one job.
  static constexpr size_t kFilesAJob = 8;

  // `lookAhead`: how many entries are listed ahead of the one walked.
  // `stack` tells which directory the walk enters next.
  LookAhead(Scanner& scanner, ScanPool& pool, const DirectoryStack& stack, size_t lookAhead);

  // The walk has entered `dir`, shown and found on the host as given: its
  // listing begins, or is taken over when it was listed early.
  void Open(std::shared_ptr<pc::DosDir> dir, const std::string& path, const std::string& shown,
            const std::string& host);
  // Lists on; true while an entry waits to be walked.
  bool More();
  // The next entry, in listing order.
  Listed Take();
  // The entry just walked may have changed what a later file's verdict is
  // made from (a quarantine copy, a pause): the files listed ahead go in
  // new jobs, to be read again.
  void Unsettled();
  // Ends the directory: the jobs of entries left unwalked are dropped. Gives
  // how the listing ended (a DOS error, NoMoreFiles when it was read to its
  // end) and its find state in `find`.
  [[nodiscard]] int Close(pc::FindState& find);

  // The directory the walk enters next (found in `parent` as `path`), when
  // it was listed early; Open then takes that listing. Otherwise null, and a
  // listing made early of another directory is dropped.
  std::shared_ptr<pc::DosDir> TakeEarly(const pc::DosDir* parent, const std::string& path);

 private:
  // A host directory as it is listed: the entries listed ahead of the one
  // walked, each with its job, and the names the directory goes by.
  struct Listing {
    std::shared_ptr<pc::DosDir> dir;
    std::string path, shown, host;
    pc::FindState find;
    int rc = 0;
    bool listing = false, first = true;
    std::deque<Listed> ahead;
    const pc::DosDir* parent = nullptr;  // for a directory listed early: where it was found
  };

  bool WorthAJob(const Listing& in, const pc::FindEntry& entry) const;
  void AddToJob(const Listing& in, Listed& listed);
  void Flush();
  void Fill(Listing& l);
  std::optional<Listing> ListEarly();
  void DropJobs(Listing& l);

  Scanner& scanner_;
  pc::DosFs& dos_;
  ScanPool& pool_;
  const DirectoryStack& stack_;
  const size_t lookAhead_;
  const bool mayListEarly_;
  std::optional<Listing> current_;    // the directory being walked
  std::optional<Listing> early_;      // the one the walk enters next, listed early
  bool triedEarly_ = false;           // for the directory being walked
  std::shared_ptr<FileJob> filling_;  // the job still taking files
};

}  // namespace qmx::scan
