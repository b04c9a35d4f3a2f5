// Threads of the host for work that runs beside a program's own thread (the
// scanner's --jobs workers).
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace qmx::pc {

// The processors online, at least 1.
unsigned OnlineProcessors();

// Starts up to `count` threads, each running `body`, with every signal
// blocked in them, so that a signal for the process (Ctrl-C, a terminal
// closed, SIGTERM) is always handled by the thread that started them, as in
// a program without threads. The calling thread's own signal mask is as it
// was when this returns. Fewer threads than asked for (none, even) when the
// host refuses more.
std::vector<std::thread> StartThreadsWithoutSignals(unsigned count,
                                                    const std::function<void()>& body);

}  // namespace qmx::pc
