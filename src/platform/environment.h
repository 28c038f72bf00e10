#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// Environment variables as UTF-8 text.
std::optional<std::string> environmentVariable(const std::string& name);
void setEnvironmentVariable(const std::string& name, const std::string& value);
void unsetEnvironmentVariable(const std::string& name);

// The signed-in user's home folder: $HOME on Linux (falling back to the password
// database), %USERPROFILE% on Windows.
base::Result<std::filesystem::path> homeDirectory();

}  // namespace tarnwick::platform
