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

// A few files of one host directory to read and match, in listing order: the
// directory they were listed in (held open while the job may run), their
// entries, and the paths the engine is told (as the walk shows them). Files
// go in batches so that the threads meet once for several files, not for each.
class FileJob {
 public:
  explicit FileJob(std::shared_ptr<const pc::DosDir> directory)
      : directory_(std::move(directory)) {}
  // Adds a file; gives its place in the job.
  size_t Add(const pc::FindEntry& entry, std::string path) {
    entries_.push_back(entry);
    paths_.push_back(std::move(path));
    return entries_.size() - 1;
  }
  size_t size() const { return entries_.size(); }

 private:
  friend class ScanPool;
  enum class State { Queued, Running, Done, Dropped };
  std::shared_ptr<const pc::DosDir> directory_;
  std::vector<pc::FindEntry> entries_;
  std::vector<std::string> paths_;
  State state_ = State::Queued;  // guarded by the pool's lock
  std::vector<FileScanResult> results_;
  std::exception_ptr failure_;  // what the scan threw, thrown again by Take
};

// A few worker threads that read and match files of host directories. The
// thread that asks for a result runs the job itself when no worker has
// started it, so `workers` threads and the caller make the jobs of a run.
class ScanPool {
 public:
  // Only what a host directory's file needs is touched from the workers:
  // DosFs::OpenAt through the directory and the reads of the file it
  // opens, which a directory that says ReadableOnOtherThreads() allows off
  // the walking thread (pc/drive.h), the read-only signature database and
  // each worker's own buffer. The workers take no signals: Ctrl-C and the
  // terminal's restoration stay with the walking thread, as without them.
  ScanPool(pc::DosFs& dos, const SignatureDatabase& db, bool fullScan, bool heuristicScan,
           unsigned workers);
  // Drops what no worker has started and waits for the rest.
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Queues a job; its files' verdicts are fetched, in walk order, with Take.
  void Submit(const std::shared_ptr<FileJob>& job);
  // The verdict of the job's file `index`: the whole job is made here (in
  // `buffer`) when no worker has begun it, otherwise waited for. A job that
  // was never submitted is made here too.
  [[nodiscard]] FileScanResult Take(FileJob& job, size_t index, std::span<uint8_t> buffer);
  // The job's verdict will not be asked for: a worker that has not begun it
  // passes it over.
  void Drop(FileJob& job);

 private:
  void Run(FileJob& job, std::span<uint8_t> buffer);
  // The first job of the queue no one has begun, taken out of it; null when none.
  std::shared_ptr<FileJob> NextQueued();
  // Makes a queued job with the lock released, keeps its verdict and says it is done.
  void Make(std::unique_lock<std::mutex>& guard, FileJob& job, std::span<uint8_t> buffer);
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
  unsigned idle_ = 0;  // workers waiting for a job
  std::vector<std::thread> threads_;
};

}  // namespace qmx::scan
