// A sliced wait: the condition variable wakes at once on a stop request and at least every slice to read the
// boot-time clock, which is the only one here that keeps counting while the machine sleeps.
#include "hid/stoppable_wait.hpp"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace quillmote {
namespace {

// A wait sleeps on the monotonic clock, which stands still while the machine sleeps.
constexpr std::chrono::milliseconds bootClockCheck{200};

std::chrono::nanoseconds bootTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

bool waitUnlessStopped(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  const std::chrono::nanoseconds deadline = bootTimeNow() + duration;
  std::mutex mutex;
  std::condition_variable woken;
  // Taking the lock before notifying: the request cannot fall between the check below and the wait.
  const std::stop_callback wake(stop, [&] {
    const std::lock_guard lock(mutex);
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    const std::chrono::nanoseconds left = deadline - bootTimeNow();
    if (left <= std::chrono::nanoseconds::zero()) {
      return true;
    }
    woken.wait_for(lock, std::min<std::chrono::nanoseconds>(left, bootClockCheck));
  }
  return false;
}

}  // namespace quillmote
