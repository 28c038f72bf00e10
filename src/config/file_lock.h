#pragma once

#include <filesystem>
#include <mutex>

#include "base/error.h"
#include "platform/file_lock.h"

namespace tarnwick::config {

// Serialises the read-change-write cycles of one file inside this process. Every function
// that reads a user file, changes it and writes it back holds the file's lock for the whole
// cycle, so two overlapping edits (the tray loop and a background subscription refresh, for
// example) both land instead of one overwriting the other.
//
// Locks are keyed by the file's absolute, normalised path (symbolic links resolved where
// the file or its folder exists; letter case folded on Windows), so different spellings of
// one path share a lock. The lock is not re-entrant: a function holding it must not call
// another function that takes it for the same file.
std::unique_lock<std::mutex> lockFile(const std::filesystem::path& path);

// Holds a user file for one read-change-write against this process's other threads and
// against other processes (the tray and the command line edit the same files). Reads
// alone need no lock of other processes: files are replaced whole by a rename.
struct FileEditLock {
  std::unique_lock<std::mutex> local;
  platform::ProcessFileLock shared;  // released first, as members end in reverse order
};

// Takes lockFile's lock, then the lock shared with other processes, held on the file
// editLockPath (file_lock_internal.h) gives. In a folder that does not exist there is no file to protect yet,
// and only the lock of this process is taken.
base::Result<FileEditLock> lockFileForEdit(const std::filesystem::path& path);

}  // namespace tarnwick::config
