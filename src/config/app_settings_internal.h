#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/app_settings.h"

// The form of "app.json".
namespace tarnwick::config {

// The file's content for a record: fixed key order, "core_path" and "shoes_config" only
// when set.
std::string serializeAppSettings(const AppSettings& settings);
// Parses the file's content over the defaults and normalises the result.
base::Result<AppSettings> parseAppSettings(std::string_view text);

}  // namespace tarnwick::config
