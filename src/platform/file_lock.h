#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace tarnwick::platform {

// An exclusive lock shared by every process of the machine, held on a lock file: flock on
// Linux, LockFileEx on Windows. The system releases it when the holding process ends, so a
// killed process never leaves it held. Only the file's existence outlives the lock; the
// lock file itself is left in place, as removing it could let two processes each lock a
// different file of the same name.
class ProcessFileLock {
 public:
  // Blocks until this process holds the lock of `lockFile`, creating the file (owner
  // read and write only, hidden on Windows) when it is missing.
  static base::Result<ProcessFileLock> acquire(const std::filesystem::path& lockFile);

  ProcessFileLock() = default;
  ProcessFileLock(ProcessFileLock&& other) noexcept;
  ProcessFileLock& operator=(ProcessFileLock&& other) noexcept;
  ProcessFileLock(const ProcessFileLock&) = delete;
  ProcessFileLock& operator=(const ProcessFileLock&) = delete;
  ~ProcessFileLock();

  bool held() const { return handle_ != -1; }
  // Safe to call when not held and more than once.
  void release();

 private:
  explicit ProcessFileLock(std::intptr_t handle) : handle_(handle) {}
  // A file descriptor on Linux, a HANDLE on Windows; -1 when not held.
  std::intptr_t handle_ = -1;
};

}  // namespace tarnwick::platform
