#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::desktop::win32 {

// The lower-case hexadecimal MD5 digest of `bytes` (32 digits), from the system's
// cryptography provider.
base::Result<std::string> md5Hex(std::string_view bytes);

// The icon's bytes as a file in the temporary folder, named after their digest so that the
// same image is written once and reused by every later run: "tarnwick-tray-<md5>.ico".
base::Result<std::filesystem::path> iconFileFor(std::string_view icoBytes);

// Loads an icon file at the system's default icon size; null on failure (see GetLastError).
HICON loadIconFile(const std::filesystem::path& path);

}  // namespace tarnwick::desktop::win32
