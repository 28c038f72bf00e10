/*
 * Implements per-file mutexes inside the process, keyed by a normalised path, and the lock shared
 * with other processes that edits take after them. lockFile finds or creates the file's mutex
 * under the registry guard, then blocks on it only after the guard is released, so waiting for one
 * file never blocks lookups of others. lockFileForEdit adds a process lock held on a hidden
 * ".<name>.lock" file beside the target.
 */
#include "config/file_lock.h"
#include "config/file_lock_internal.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/system_facts.h"

namespace tarnwick::config {
namespace {

struct Registry {
  std::mutex guard;
  // Entries are never removed: a program edits a handful of files, and a mutex that a
  // caller may still hold must outlive the lookup.
  std::unordered_map<std::filesystem::path::string_type, std::unique_ptr<std::mutex>> locks;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::filesystem::path fileLockKey(const std::filesystem::path& path) {
  std::error_code error;
  // Each step that fails falls back to the previous form of the path, so a key is always produced.
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  if (error) resolved = absolute;
  resolved = resolved.lexically_normal();
  return platform::caseFoldedPath(resolved);
}

std::unique_lock<std::mutex> lockFile(const std::filesystem::path& path) {
  auto key = fileLockKey(path).native();
  Registry& all = registry();
  std::mutex* fileMutex = nullptr;
  {
    std::lock_guard guard(all.guard);
    auto& slot = all.locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    fileMutex = slot.get();
  }
  // The guard is released by now, so other threads can look up their own files while this one
  // waits.
  return std::unique_lock<std::mutex>(*fileMutex);
}

std::filesystem::path editLockPath(const std::filesystem::path& path) {
  std::filesystem::path key = fileLockKey(path);
  std::filesystem::path name = key.filename();
  // For example, a key ending in "/data/app.json" gives the lock file "/data/.app.json.lock".
  return key.parent_path() / (std::filesystem::path(".") += name += ".lock");
}

base::Result<FileEditLock> lockFileForEdit(const std::filesystem::path& path) {
  FileEditLock held{lockFile(path), {}};
  std::filesystem::path lockPath = editLockPath(path);
  auto shared = platform::ProcessFileLock::acquire(lockPath);
  if (!shared) {
    std::error_code ignored;
    // Only a missing folder allows going on without the shared lock; any other failure, a missing
    // file in an existing folder included, is an error.
    if (shared.error().is(std::errc::no_such_file_or_directory) &&
        !std::filesystem::exists(lockPath.parent_path(), ignored)) {
      // The shared member stays default-constructed, so only this process's lock is held.
      return held;
    }
    return base::fail(shared.error());
  }
  held.shared = std::move(*shared);
  return held;
}

}  // namespace tarnwick::config
