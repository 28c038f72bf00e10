#include "app/single_instance.h"

#include <mutex>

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

void ReleaseSingleInstance() {
  auto& state = processLock();
  std::lock_guard guard(state.mutex);
  state.lock.release();
}

}  // namespace tarnwick::app
