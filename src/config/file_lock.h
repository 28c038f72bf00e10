#pragma once

#include <filesystem>
#include <mutex>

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

// The key lockFile uses for `path`.
std::filesystem::path fileLockKey(const std::filesystem::path& path);

}  // namespace tarnwick::config
