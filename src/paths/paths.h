#pragma once

#include <filesystem>

#include "base/error.h"

// Where the program keeps its state: the folder ".tarnwick" in the user's home folder.
// Every call computes its path afresh and creates nothing.
namespace tarnwick::paths {

inline constexpr const char* kDataFolderName = ".tarnwick";

base::Result<std::filesystem::path> HomeDir();
base::Result<std::filesystem::path> AppConfigPath();
base::Result<std::filesystem::path> BinDir();
base::Result<std::filesystem::path> LogsDir();

}  // namespace tarnwick::paths
