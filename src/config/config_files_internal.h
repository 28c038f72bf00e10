#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config_files.h"

// The naming rules of the configuration library.
namespace tarnwick::config {

// Whether a file name is one of the managed configuration files.
bool isManagedConfigName(std::string_view name);

// The managed files of any folder, as ListConfigFiles gives them.
base::Result<std::vector<std::string>> listConfigFilesIn(const std::filesystem::path& folder);

// The stem an imported file's name gives: "my nodes (1).json" gives "my_nodes_1".
std::string importStem(std::string_view pickedPath);

}  // namespace tarnwick::config
