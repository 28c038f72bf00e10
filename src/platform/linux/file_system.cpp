#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <utility>

#include "base/files.h"

namespace tarnwick::platform {
namespace {

base::Error systemError(std::string_view operation, const std::filesystem::path& path) {
  return base::Error::system(std::string(operation) + " " + base::pathToUtf8(path),
                             std::error_code(errno, std::generic_category()));
}

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The file a chain of symbolic links ends at; `path` itself when it is no link. The end
// need not exist: a link to a missing file names where the file is to be created.
base::Result<std::filesystem::path> followLinks(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return base::fail(systemError("stat", path));
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) return base::fail(base::Error::system("readlink " + base::pathToUtf8(path), error));
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  errno = ELOOP;
  return base::fail(systemError("open", path));
}

// The process's umask, read without changing it (umask(2) can only read by setting).
mode_t currentUmask() {
  static const mode_t mask = [] {
    mode_t found = 022;
    auto status = base::readFile("/proc/self/status");
    if (!status) return found;
    auto at = status->find("\nUmask:");
    if (at == std::string::npos) return found;
    char* end = nullptr;
    unsigned long value = std::strtoul(status->c_str() + at + 7, &end, 8);
    if (end != status->c_str() + at + 7) found = static_cast<mode_t>(value & 0777);
    return found;
  }();
  return mask;
}

// Removes the temporaries for `name` that no writer holds. A writer keeps its
// temporary's flock from creation until the rename, so one that can be locked here was
// left by a process that ended mid-write.
void removeStaleTemporaries(const std::filesystem::path& folder, const std::string& name) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  int folderFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view candidate = entry->d_name;
    if (!isReplacementTemporary(candidate, name)) continue;
    int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      ::unlinkat(folderFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(listing);
}

// Creates and locks a new temporary for `name` in `folder`, readable by its owner only.
base::Result<std::pair<int, std::filesystem::path>> openTemporary(const std::filesystem::path& folder,
                                                                  const std::string& name) {
  static thread_local std::mt19937_64 random(std::random_device{}());
  constexpr int kAttempts = 16;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary = folder / replacementTemporaryName(name, random());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return base::fail(systemError("open", temporary));
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Between its creation and the lock another writer may have taken it for stale and
    // removed it; a removed file has no links left.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_nlink > 0) return std::pair{fd, temporary};
    ::close(fd);
  }
  errno = EEXIST;
  return base::fail(systemError("open", temporary));
}

}  // namespace

base::Status createDirectories(const std::filesystem::path& folder, unsigned mode) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) {
      struct stat info {};
      if (::stat(partial.c_str(), &info) != 0) return base::fail(systemError("mkdir", partial));
      if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return base::fail(systemError("mkdir", partial));
      }
      continue;
    }
    return base::fail(systemError("mkdir", partial));
  }
  return {};
}

base::Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return base::fail(systemError("open", path));
  bool ok = writeAll(fd, bytes);
  base::Error failure = systemError("write", path);
  if (::close(fd) != 0 && ok) return base::fail(systemError("close", path));
  if (!ok) return base::fail(failure);
  return {};
}

base::Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  auto resolved = followLinks(path);
  if (!resolved) return base::fail(resolved.error());
  const std::filesystem::path& target = *resolved;
  std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();

  struct stat existing {};
  bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return base::fail(systemError("stat", target));
  if (exists && S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    return base::fail(systemError("replace", target));
  }
  // A rename asks only the folder's permissions, so the file's own are checked here. A
  // file without any write permission is read-only even to root.
  if (exists && ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
    return base::fail(base::Error::system("replace " + base::pathToUtf8(target) + ": the file is read-only",
                                          std::make_error_code(std::errc::permission_denied)));
  }

  removeStaleTemporaries(folder, target.filename().native());

  auto opened = openTemporary(folder, target.filename().native());
  if (!opened) return base::fail(opened.error());
  auto [fd, temporary] = std::move(*opened);
  auto abandon = [&](base::Error error) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return base::fail(std::move(error));
  };
  if (!writeAll(fd, bytes)) return abandon(systemError("write", temporary));
  if (exists) {
    // The owner only where the system allows it; the group alone may still be allowed.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
  }
  if (::fsync(fd) != 0) return abandon(systemError("sync", temporary));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(systemError("rename", target));
  // The permissions are widened only once the file has its name, so a temporary is never
  // readable by others, even one a killed writer leaves. An owner may always change the
  // permissions of its file, and root those of any file.
  mode_t finalMode = exists ? (existing.st_mode & 07777) : (static_cast<mode_t>(mode) & ~currentUmask());
  (void)::fchmod(fd, finalMode);
  // The temporary's lock is held until its name is gone, so no other writer takes it for stale.
  ::close(fd);
  // Make the rename itself durable.
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return {};
}

}  // namespace tarnwick::platform
