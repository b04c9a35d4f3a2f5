#include "scanner/app/jobs.h"

#include <algorithm>

#include "pc/hostthreads.h"

namespace qmx::scan {

unsigned OnlineCores() {
  return std::min(pc::OnlineProcessors(), kMaxJobs);
}

ScanPool::ScanPool(pc::DosFs& dos, const SignatureDatabase& db, bool fullScan, bool heuristicScan,
                   unsigned workers)
    : dos_(dos), db_(db), fullScan_(fullScan), heuristicScan_(heuristicScan) {
  // A signal for the process is always handled by the walking thread. When
  // the host gives fewer threads than asked for, the walking thread makes
  // what the others do not.
  threads_ = pc::StartThreadsWithoutSignals(workers, [this] { Work(); });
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
  for (std::thread& t : threads_)
    t.join();
}

void ScanPool::Submit(const std::shared_ptr<FileJob>& job) {
  if (threads_.empty()) return;  // made by Take, on the walking thread
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(job);
    wake = idle_ > 0;
  }
  // A worker is woken only when one sleeps: the others find the job when they finish theirs.
  if (wake) queued_.notify_one();
}

FileScanResult ScanPool::Take(FileJob& job, size_t index, std::span<uint8_t> buffer) {
  std::unique_lock<std::mutex> guard(lock_);
  while (job.state_ != FileJob::State::Done) {
    if (job.state_ == FileJob::State::Queued) {
      // A worker that finds it in the queue now passes it over.
      Make(guard, job, buffer);
      break;
    }
    // A worker has it: rather than wait, the walking thread makes the next
    // queued job (on a busy host the worker may not even be running).
    if (std::shared_ptr<FileJob> other = NextQueued()) {
      Make(guard, *other, buffer);
      continue;
    }
    done_.wait(guard);
  }
  if (job.failure_) std::rethrow_exception(job.failure_);
  return std::move(job.results_.at(index));
}

void ScanPool::Drop(FileJob& job) {
  std::lock_guard<std::mutex> guard(lock_);
  if (job.state_ == FileJob::State::Queued) job.state_ = FileJob::State::Dropped;
}

std::shared_ptr<FileJob> ScanPool::NextQueued() {
  while (!queue_.empty()) {
    std::shared_ptr<FileJob> job = std::move(queue_.front());
    queue_.pop_front();
    if (job->state_ == FileJob::State::Queued) return job;  // else taken by the walk, or dropped
  }
  return nullptr;
}

void ScanPool::Make(std::unique_lock<std::mutex>& guard, FileJob& job, std::span<uint8_t> buffer) {
  job.state_ = FileJob::State::Running;
  guard.unlock();
  std::exception_ptr failure;
  try {
    Run(job, buffer);
  } catch (...) {
    failure = std::current_exception();
  }
  guard.lock();
  job.failure_ = failure;
  job.state_ = FileJob::State::Done;
  done_.notify_all();
}

void ScanPool::Run(FileJob& job, std::span<uint8_t> buffer) {
  FileScanContext context{dos_, db_, fullScan_, heuristicScan_, buffer};
  const pc::DosDir& directory = *job.directory_;
  pc::DosFs& dos = dos_;
  job.results_.reserve(job.entries_.size());
  for (size_t i = 0; i < job.entries_.size(); ++i) {
    const pc::FindEntry& entry = job.entries_[i];
    context.open = [&dos, &directory, &entry](pc::DosFile& file) {
      return dos.OpenAt(directory, entry, file);
    };
    job.results_.push_back(ScanFile(context, job.paths_[i], entry.size));
  }
}

void ScanPool::Work() {
  std::vector<uint8_t> buffer(kScanBufferSize);
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    std::shared_ptr<FileJob> job = NextQueued();
    if (!job) {
      if (ending_) return;
      ++idle_;
      queued_.wait(guard);
      --idle_;
      continue;
    }
    Make(guard, *job, buffer);
  }
}

}  // namespace qmx::scan
