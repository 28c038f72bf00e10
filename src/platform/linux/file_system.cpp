#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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
  std::random_device random;
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + std::to_string(random());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return base::fail(systemError("open", temporary));
  auto abandon = [&](base::Error error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return base::fail(std::move(error));
  };
  if (!writeAll(fd, bytes)) return abandon(systemError("write", temporary));
  if (::fsync(fd) != 0) return abandon(systemError("sync", temporary));
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return base::fail(systemError("close", temporary));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    base::Error error = systemError("rename", path);
    ::unlink(temporary.c_str());
    return base::fail(std::move(error));
  }
  // Make the rename itself durable.
  int folder = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return {};
}

}  // namespace tarnwick::platform
