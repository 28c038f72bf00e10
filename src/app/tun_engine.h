#pragma once

#include <filesystem>

#include "base/error.h"
#include "config/app_settings.h"

namespace tarnwick::app {

// The sing-box executable a start in TUN mode would run: the one in "bin", else the
// settings' CorePath, else where the engine manager finds one. The shell checks and grants
// the network rights of this file.
base::Result<std::filesystem::path> tunEnginePath(const config::AppSettings& settings);

}  // namespace tarnwick::app
