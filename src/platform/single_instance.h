#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// A lock held by at most one process of the signed-in user at a time. The system releases
// it when the holding process dies.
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
