#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/format.h"
#include "platform/environment.h"
#include "platform/linux/guards.h"

namespace tarnwick::platform {
namespace {

base::Error systemError(const std::string& what, int error = errno) {
  return base::Error::system(what, std::error_code(error, std::generic_category()));
}

// A file name for the lock: the Windows namespace prefix ("Local\", "Global\") means
// nothing here, and no folder separator may reach the name.
std::string lockFileName(std::string_view name) {
  for (std::string_view prefix : {"Local\\", "Global\\"}) {
    if (name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string file(name);
  for (char& c : file) {
    if (c == '\\' || c == '/') c = '-';
  }
  return file + ".lock";
}

using Folder = FileDescriptorGuard;

// The session's runtime folder, when it names a folder of ours we can write to; the
// variable may be left over from another session or point at a folder since removed.
std::optional<std::filesystem::path> runtimeFolder() {
  auto runtime = environmentVariable("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return std::nullopt;
  std::filesystem::path folder(*runtime);
  if (!folder.is_absolute()) return std::nullopt;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return std::nullopt;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return folder;
}

// The fallback: a folder of our own in the temporary folder, named with the user id. Any
// user can create that name first, so it is used only when it is a real folder (not a
// link) owned by us, and then closed to everyone else.
base::Result<int> openPrivateTempFolder(std::filesystem::path& folder) {
  std::error_code unusable;
  std::filesystem::path temp = std::filesystem::temp_directory_path(unusable);
  if (unusable) temp = "/tmp";
  folder = temp / ("tarnwick-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return base::fail(systemError("create " + folder.string()));
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::fail(systemError("open " + folder.string()));
  Folder opened(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return base::fail(systemError("stat " + folder.string()));
  if (info.st_uid != ::getuid()) {
    return base::fail(base::format("%s belongs to another user", folder.string()));
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return base::fail(systemError("chmod " + folder.string()));
  return opened.release();
}

}  // namespace

struct SingleInstanceLock::Handle {
  int fd = -1;
};

SingleInstanceLock::SingleInstanceLock(std::string name) : name_(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock() { release(); }

base::Result<bool> SingleInstanceLock::acquire() {
  if (handle_) return true;
  const std::string fileName = lockFileName(name_);

  std::filesystem::path folderPath;
  int folderFd = -1;
  if (auto runtime = runtimeFolder()) {
    folderPath = *runtime;
    folderFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (folderFd < 0) {
    auto fallback = openPrivateTempFolder(folderPath);
    if (!fallback) return base::fail(fallback.error());
    folderFd = *fallback;
  }
  Folder folder(folderFd);

  auto path = folderPath / fileName;
  int fd = ::openat(folder.get(), fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::fail(systemError("open " + path.string()));
  // flock is released by the kernel when the process dies, so a crash never leaves a stale lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    return base::fail(systemError("lock " + path.string(), error));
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
