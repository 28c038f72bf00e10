#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

// The xdg-desktop-portal services the Linux shell uses, over the session bus: they work
// the same on every desktop that runs a portal, sandboxed or not.
namespace tarnwick::desktop::portal {

// The portal's file chooser for one JSON file; an empty path when the user cancels. An
// error when no portal answers, so that the caller can try another way.
base::Result<std::filesystem::path> pickJsonFile(std::string_view title);

// Asks the portal to open a web address with the user's browser.
base::Status openUri(std::string_view uri);

}  // namespace tarnwick::desktop::portal
