#pragma once

#include <filesystem>

#include "config/file_lock.h"

// Where the locks of a file are kept.
namespace tarnwick::config {

// The key lockFile uses for `path`.
std::filesystem::path fileLockKey(const std::filesystem::path& path);

// The lock file of `path`'s edits: "." + its name + ".lock" beside the file the path
// names once links are followed. Being hidden and ending in ".lock", it is never taken
// for a configuration file. It stays in place after the edit.
std::filesystem::path editLockPath(const std::filesystem::path& path);

}  // namespace tarnwick::config
