#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::base {

// Paths travel as UTF-8 strings through the program; these convert at the boundary so
// that Windows paths are never read through the ANSI code page.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

// The whole content of a file. A missing file gives an error whose code is
// std::errc::no_such_file_or_directory.
Result<std::string> readFile(const std::filesystem::path& path);

// The size of an existing entry that is not a folder; 0 for a folder, a missing entry or
// one whose size cannot be read.
std::uintmax_t fileSizeOrZero(const std::filesystem::path& path);
// Exists, is not a folder and holds at least one byte.
inline bool isNonEmptyFile(const std::filesystem::path& path) { return fileSizeOrZero(path) > 0; }

// Permission bits the program gives what it creates, where the system has them.
inline constexpr unsigned kFileMode = 0644;
inline constexpr unsigned kFolderMode = 0755;
// The data folder, and the settings file with the controller's secret: for their owner alone.
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

}  // namespace tarnwick::base
