/*
 * Holds an exclusive flock on a lock file for as long as a ProcessFileLock owns its descriptor, so
 * one process at a time gets past acquire for the same file. acquire blocks until the lock is
 * free. A move hands the descriptor over and leaves -1 behind. release, called by the destructor
 * and by move assignment, closes the descriptor and with it the lock.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/files.h"

namespace tarnwick::platform {

base::Result<ProcessFileLock> ProcessFileLock::acquire(const std::filesystem::path& lockFile) {
  // O_NOFOLLOW refuses a symbolic link at the lock path, and 0600 applies only when the file is
  // created. O_CLOEXEC keeps spawned programs from inheriting the descriptor and with it the lock.
  int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return base::fail(
        base::Error::system("lock " + base::pathToUtf8(lockFile), std::error_code(errno, std::generic_category())));
  }
  // Waits while another holder has the lock, retrying interrupted waits.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // errno is captured before close, which may overwrite it.
    std::error_code code(errno, std::generic_category());
    ::close(fd);
    return base::fail(base::Error::system("lock " + base::pathToUtf8(lockFile), code));
  }
  return ProcessFileLock(fd);
}

ProcessFileLock::ProcessFileLock(ProcessFileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ProcessFileLock& ProcessFileLock::operator=(ProcessFileLock&& other) noexcept {
  if (this != &other) {
    // A self-move is skipped, or the lock would be released.
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ProcessFileLock::~ProcessFileLock() { release(); }

void ProcessFileLock::release() {
  if (handle_ == -1) return;
  // Closing the only descriptor of the open file releases its flock.
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace tarnwick::platform
