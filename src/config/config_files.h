#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/app_settings.h"

// The user's configuration files: "config*.json" directly in the data folder, one of them
// active (`AppSettings::ActiveConfig`).
namespace tarnwick::config {

// The data folder joined with the active file's name.
base::Result<std::filesystem::path> ActiveConfigPath(const AppSettings& settings);

// "config.json" in any letter case, surrounding blanks ignored.
bool IsDefaultConfigName(std::string_view name);

// The managed files of the data folder in ascending byte order of their names.
base::Result<std::vector<std::string>> ListConfigFiles();
// Deletes one managed file. When it was the active one and `settings` is given, another
// file becomes active (the default one first) and the settings are saved.
base::Status DeleteConfigFile(AppSettings* settings, std::string_view name);

struct ImportedConfig {
  // The managed name the copy was stored under; it is now the active configuration.
  std::string name;
  // Remarks for the user, such as groups that are still empty.
  std::vector<std::string> notes;
  // Set when the copy was stored but the settings naming it active could not be saved.
  std::optional<base::Error> settingsError;
};

// Stores a copy of the configuration file at `pickedPath` (a UTF-8 path) under a managed
// name in the data folder and makes it active. Never overwrites an existing file.
base::Result<ImportedConfig> ImportConfigFile(AppSettings& settings, std::string_view pickedPath);

}  // namespace tarnwick::config
