// The PC's clock on the host: local time, and the BIOS tick count to the
// millisecond, so that short pauses measured in ticks take as long as they
// should.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "pc/host.h"

namespace qmx::pc {
namespace {

class HostClock : public Clock {
 public:
  explicit HostClock(bool realWaits) : realWaits_(realWaits) {}

  DosDateTime Now() const override {
    const time_t t = std::time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    DosDateTime d;
    d.year = local.tm_year + 1900;
    d.month = local.tm_mon + 1;
    d.day = local.tm_mday;
    d.dayOfWeek = local.tm_wday;
    d.hour = local.tm_hour;
    d.minute = local.tm_min;
    d.second = local.tm_sec;
    return d;
  }

  // 1193182 / 65536 ticks a second since local midnight.
  uint32_t Ticks() const override {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                           static_cast<double>(now.tv_nsec) / 1e9;
    return static_cast<uint32_t>(seconds * 1193182.0 / 65536.0);
  }

  // Waits are for a person to read the screen; without one they would only slow a script.
  void Delay(int milliseconds) override {
    if (realWaits_ && milliseconds > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  // Looks every 20 ms, short enough that a key seems to end the wait at once.
  bool DelayUnless(int milliseconds, const std::function<bool()>& stop) override {
    if (!realWaits_) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      if (stop()) return true;
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
  }

 private:
  bool realWaits_;
};

}  // namespace

std::unique_ptr<Clock> MakeHostClock(bool realWaits) {
  return std::make_unique<HostClock>(realWaits);
}

uint64_t SteadyMilliseconds() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace qmx::pc
