#include "scanner/app/jobs.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace qmx::scan {

unsigned OnlineCores() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return 1;
  return static_cast<unsigned>(std::min<long>(online, kMaxJobs));
}

ScanPool::ScanPool(pc::DosFs& dos, const SignatureDatabase& db, bool fullScan, bool heuristicScan,
                   unsigned workers)
    : dos_(dos), db_(db), fullScan_(fullScan), heuristicScan_(heuristicScan) {
  // The threads start with every signal blocked (they inherit the mask), so
  // a signal for the process is always handled by the walking thread.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  } catch (...) {
    // Fewer threads than asked for (the host refused more): the walking
    // thread makes what the others do not.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ScanPool::~ScanPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
    for (const auto& job : queue_)
      if (job->state_ == FileJob::State::Queued) job->state_ = FileJob::State::Dropped;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::shared_ptr<FileJob> ScanPool::Submit(std::shared_ptr<const pc::DosDir> directory, const pc::FindEntry& entry,
                                          std::string path) {
  auto job = std::make_shared<FileJob>(std::move(directory), entry, std::move(path));
  if (threads_.empty()) return job;  // made by Take, on the walking thread
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(job);
  }
  queued_.notify_one();
  return job;
}

FileScanResult ScanPool::Take(FileJob& job, std::span<uint8_t> buffer) {
  {
    std::unique_lock<std::mutex> guard(lock_);
    if (job.state_ != FileJob::State::Queued) {
      done_.wait(guard, [&job] { return job.state_ == FileJob::State::Done; });
      if (job.failure_) std::rethrow_exception(job.failure_);
      return std::move(job.result_);
    }
    job.state_ = FileJob::State::Running;
  }
  // A worker that finds it in the queue now passes it over.
  // Done however the scan ends, so that no one waits for it in vain.
  struct MarkDone {
    ScanPool& pool;
    FileJob& job;
    ~MarkDone() {
      std::lock_guard<std::mutex> guard(pool.lock_);
      job.state_ = FileJob::State::Done;
    }
  } done{*this, job};
  return Run(job, buffer);
}

void ScanPool::Drop(FileJob& job) {
  std::lock_guard<std::mutex> guard(lock_);
  if (job.state_ == FileJob::State::Queued) job.state_ = FileJob::State::Dropped;
}

FileScanResult ScanPool::Run(const FileJob& job, std::span<uint8_t> buffer) {
  FileScanContext context{dos_, db_, fullScan_, heuristicScan_, buffer};
  const pc::DosDir& directory = *job.directory_;
  const pc::FindEntry& entry = job.entry_;
  pc::DosFs& dos = dos_;
  context.open = [&dos, &directory, &entry](pc::DosFile& file) { return dos.OpenAt(directory, entry, file); };
  return ScanFile(context, job.path_, entry.size);
}

void ScanPool::Work() {
  std::vector<uint8_t> buffer(kScanBufferSize);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    queued_.wait(guard, [this] { return ending_ || !queue_.empty(); });
    if (ending_) return;
    std::shared_ptr<FileJob> job = std::move(queue_.front());
    queue_.pop_front();
    if (job->state_ != FileJob::State::Queued) continue;  // taken by the walk, or dropped
    job->state_ = FileJob::State::Running;
    guard.unlock();
    FileScanResult result;
    std::exception_ptr failure;
    try {
      result = Run(*job, buffer);
    } catch (...) {
      failure = std::current_exception();
    }
    guard.lock();
    job->result_ = std::move(result);
    job->failure_ = failure;
    job->state_ = FileJob::State::Done;
    done_.notify_all();
  }
}

}  // namespace qmx::scan
