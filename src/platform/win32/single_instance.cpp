#include "platform/single_instance.h"

#include "platform/win32/win32_error.h"

namespace tarnwick::platform {

struct SingleInstanceLock::Handle {
  HANDLE mutex = nullptr;
};

SingleInstanceLock::SingleInstanceLock(std::string name) : name_(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

// A named mutex in the session's "Local\" namespace: its existence is the lock, so it is
// created without taking ownership and the system drops it with the last handle.
base::Result<bool> SingleInstanceLock::acquire() {
  if (handle_) return true;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, win32::wide(name_).c_str());
  if (mutex == nullptr) return base::fail(win32::systemError("CreateMutexW"));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  handle_ = std::make_unique<Handle>(Handle{mutex});
  return true;
}

void SingleInstanceLock::release() {
  if (!handle_) return;
  CloseHandle(handle_->mutex);
  handle_.reset();
}

bool SingleInstanceLock::held() const { return handle_ != nullptr; }

}  // namespace tarnwick::platform
