#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// Creates `folder` and its missing parents with `mode`.
base::Status createDirectories(const std::filesystem::path& folder, unsigned mode);

// Replaces the file's content with `bytes` in place, creating it with `mode`.
base::Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// Replaces the file as one step: the bytes go to a temporary file in the same folder,
// are flushed to disk and the temporary file is renamed over `path`. A crash or a full
// disk leaves either the old or the new content, never a truncated file.
base::Status replaceFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

}  // namespace tarnwick::platform
