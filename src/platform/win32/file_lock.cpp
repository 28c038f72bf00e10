/*
 * Holds a process-wide exclusive lock as a byte-range lock on a hidden lock file. ProcessFileLock
 * stores the handle as an integer, with -1 meaning it holds nothing. acquire opens or creates the
 * file, blocks until the lock is granted and hands over the handle. release, called from the
 * destructor and from move assignment, unlocks and closes it once.
 */
#include "platform/file_lock.h"

#include <utility>

#include "base/files.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

base::Result<ProcessFileLock> ProcessFileLock::acquire(const std::filesystem::path& lockFile) {
  HANDLE file = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  // Full sharing lets other processes open the same file and wait on its lock instead of failing
  // to open it.
  if (file == INVALID_HANDLE_VALUE) return base::fail(win32::systemError("lock " + base::pathToUtf8(lockFile)));
  // The first byte stands for the whole file; without LOCKFILE_FAIL_IMMEDIATELY the call
  // waits for the holder.
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
    // The error is captured before CloseHandle, which could overwrite the last error.
    base::Error error = win32::systemError("lock " + base::pathToUtf8(lockFile));
    CloseHandle(file);
    return base::fail(std::move(error));
  }
  return ProcessFileLock(reinterpret_cast<std::intptr_t>(file));
}

ProcessFileLock::ProcessFileLock(ProcessFileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ProcessFileLock& ProcessFileLock::operator=(ProcessFileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ProcessFileLock::~ProcessFileLock() { release(); }

void ProcessFileLock::release() {
  if (handle_ == -1) return;
  HANDLE file = asHandle(std::exchange(handle_, -1));
  OVERLAPPED whole{};
  UnlockFileEx(file, 0, 1, 0, &whole);
  CloseHandle(file);
}

}  // namespace tarnwick::platform
