/*
 * Keeps the session-scoped platform lock in one lazily built process-wide object behind a mutex,
 * so acquiring and releasing from different threads never interleave; the timed overload just
 * repeats the plain acquire.
 */
#include "app/single_instance.h"

#include <mutex>
#include <thread>

#include "platform/single_instance.h"
#include "platform/system_facts.h"

namespace tarnwick::app {
namespace {

struct ProcessLock {
  std::mutex mutex;
  platform::SingleInstanceLock lock{platform::sessionLockName(kSingleInstanceName)};
};

ProcessLock& processLock() {
  static ProcessLock instance;
  return instance;
}

}  // namespace

base::Result<bool> AcquireSingleInstance() {
  auto& state = processLock();
  std::lock_guard guard(state.mutex);
  return state.lock.acquire();
}

base::Result<bool> AcquireSingleInstance(std::chrono::milliseconds patience) {
  constexpr auto kRetryPause = std::chrono::milliseconds(100);
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto acquired = AcquireSingleInstance();
    // Stops on an error, on success, or once the deadline has passed: with zero patience that is
    // after the first try, with 3 s after about 30 tries 100 ms apart.
    if (!acquired || *acquired || std::chrono::steady_clock::now() >= until) return acquired;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void ReleaseSingleInstance() {
  auto& state = processLock();
  std::lock_guard guard(state.mutex);
  state.lock.release();
}

}  // namespace tarnwick::app
