#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// A lock held by at most one process of the signed-in user at a time. The system releases
// it when the holding process dies.
//
// Windows: a named mutex; a "Local\" prefix scopes it to the log-on session. Linux: a file
// named after `name` (without such a prefix) in $XDG_RUNTIME_DIR, or, when that does not
// name a folder of ours we can write to, in a folder "tarnwick-<uid>" of the temporary
// folder that only we may use. The file is left in place when the lock is released.
class SingleInstanceLock {
 public:
  explicit SingleInstanceLock(std::string name);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // true when this process now holds the lock; false when another process holds it.
  base::Result<bool> acquire();
  // Safe to call when not held and more than once.
  void release();
  bool held() const;

 private:
  struct Handle;
  std::string name_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace tarnwick::platform
