#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tarnwick::app {

// Creates the data folder and its sub-folders and seeds it: the notification images are
// rewritten every time, the rule sets only when missing or empty, the default
// configuration only when there is no "config.json" at all. Anything but a file standing
// where one of these files belongs is logged and left alone.
base::Status BootstrapDataDir(std::string_view configJson, std::string_view iconPng, std::string_view logoPng,
                              std::string_view geositeRuleSet, std::string_view geoipRuleSet);

// Writes `data` when the file is missing, unreadable or empty; leaves any other file, and
// anything that is not a file, alone.
base::Status writeIfMissingOrEmpty(const std::filesystem::path& path, std::string_view data);

}  // namespace tarnwick::app
