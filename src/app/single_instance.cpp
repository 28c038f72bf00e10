#include "app/single_instance.h"

#include <mutex>

#include "platform/single_instance.h"

namespace tarnwick::app {
namespace {

// Lock file names on Linux cannot hold the backslash of the Windows namespace prefix.
#ifdef _WIN32
constexpr const char* kLockName = kSingleInstanceName;
#else
constexpr const char* kLockName = "Tarnwick-single-instance";
#endif

struct ProcessLock {
  std::mutex mutex;
  platform::SingleInstanceLock lock{kLockName};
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

void ReleaseSingleInstance() {
  auto& state = processLock();
  std::lock_guard guard(state.mutex);
  state.lock.release();
}

}  // namespace tarnwick::app
