#include "pc/hostthreads.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace qmx::pc {

unsigned OnlineProcessors() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<unsigned>(online);
}

std::vector<std::thread> StartThreadsWithoutSignals(unsigned count,
                                                    const std::function<void()>& body) {
  std::vector<std::thread> threads;
  // A thread starts with the mask of the thread that makes it.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    for (unsigned i = 0; i < count; ++i)
      threads.emplace_back(body);
  } catch (...) {
    // The host refused another thread: the ones started do the work.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return threads;
}

}  // namespace qmx::pc
