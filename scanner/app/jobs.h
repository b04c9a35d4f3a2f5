// Reading and matching files ahead of the walk, on several threads at once
// (--jobs). Only the bytes of a file and the engine's verdict on them are
// made away from the walking thread: everything the user sees or the disk
// receives (lines, questions, deletions, copies, the log) stays on it, in
// walk order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pc/dosfs.h"
#include "scanner/engine/filescan.h"
#include "scanner/engine/sigdb.h"

namespace qmx::scan {

// The --jobs value a run takes when none is given: the processors online.
unsigned OnlineCores();
// The most jobs --jobs accepts.
constexpr unsigned kMaxJobs = 256;

// One file of a host directory to read and match: the directory it was
// listed in (held open while the job may run), its entry, and the path the
// engine is told (as the walk shows it).
class FileJob {
 public:
  FileJob(std::shared_ptr<const pc::DosDir> directory, pc::FindEntry entry, std::string path)
      : directory_(std::move(directory)), entry_(std::move(entry)), path_(std::move(path)) {}

 private:
  friend class ScanPool;
  enum class State { Queued, Running, Done, Dropped };
  std::shared_ptr<const pc::DosDir> directory_;
  pc::FindEntry entry_;
  std::string path_;
  State state_ = State::Queued;  // guarded by the pool's lock
  FileScanResult result_;
  std::exception_ptr failure_;  // what the worker's scan threw, thrown again by Take
};

// A few worker threads that read and match files of host directories. The
// thread that asks for a result runs the job itself when no worker has
// started it, so `workers` threads and the caller make the jobs of a run.
class ScanPool {
 public:
  // Only what a host directory's file needs is touched from the workers:
  // the directory's descriptor (DosFs::OpenAt of a host directory keeps no
  // other state), the read-only signature database and each worker's own
  // buffer. The workers take no signals: Ctrl-C and the terminal's
  // restoration stay with the walking thread, as without them.
  ScanPool(pc::DosFs& dos, const SignatureDatabase& db, bool fullScan, bool heuristicScan, unsigned workers);
  // Drops what no worker has started and waits for the rest.
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Queues a file; its verdict is fetched, in walk order, with Take.
  std::shared_ptr<FileJob> Submit(std::shared_ptr<const pc::DosDir> directory, const pc::FindEntry& entry,
                                  std::string path);
  // The job's verdict: made here (in `buffer`) when no worker has begun it,
  // otherwise waited for.
  FileScanResult Take(FileJob& job, std::span<uint8_t> buffer);
  // The job's verdict will not be asked for: a worker that has not begun it
  // passes it over.
  void Drop(FileJob& job);

 private:
  FileScanResult Run(const FileJob& job, std::span<uint8_t> buffer);
  void Work();

  pc::DosFs& dos_;
  const SignatureDatabase& db_;
  const bool fullScan_;
  const bool heuristicScan_;
  std::mutex lock_;
  std::condition_variable queued_;  // a job was queued, or the pool ends
  std::condition_variable done_;    // a job was done
  std::deque<std::shared_ptr<FileJob>> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qmx::scan
