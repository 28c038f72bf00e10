#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/environment.h"

namespace tarnwick::platform {
namespace {

// The per-user runtime folder ($XDG_RUNTIME_DIR), or the system's temporary folder with
// the user id in the file name when the session has none.
std::filesystem::path lockPath(const std::string& name) {
  auto runtime = environmentVariable("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty()) return std::filesystem::path(*runtime) / (name + ".lock");
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getuid()) + ".lock");
}

}  // namespace

struct SingleInstanceLock::Handle {
  int fd = -1;
};

SingleInstanceLock::SingleInstanceLock(std::string name) : name_(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

base::Result<bool> SingleInstanceLock::acquire() {
  if (handle_) return true;
  auto path = lockPath(name_);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return base::fail(base::Error::system("open " + path.string(), std::error_code(errno, std::generic_category())));
  }
  // flock is released by the kernel when the process dies, so a crash never leaves a stale lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return base::fail(base::Error::system("lock " + path.string(), std::error_code(error, std::generic_category())));
  }
  handle_ = std::make_unique<Handle>(Handle{fd});
  return true;
}

void SingleInstanceLock::release() {
  if (!handle_) return;
  ::close(handle_->fd);
  handle_.reset();
}

bool SingleInstanceLock::held() const { return handle_ != nullptr; }

}  // namespace tarnwick::platform
