#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace tarnwick::desktop {

// What a desktop session adds to the Linux shell: the xdg-desktop-portal and the desktop's
// own choice of applications. These need GLib, so the program takes them from the desktop
// module, and only when the session has a bus; without them the shell uses the dialog tools
// and xdg-open alone.
class SessionShellServices {
 public:
  virtual ~SessionShellServices() = default;

  // The portal's file chooser for one JSON file; an empty path when the user cancels, an
  // error when no portal answers.
  virtual base::Result<std::filesystem::path> pickJsonFile(std::string_view title) = 0;
  // Asks the portal to open a web address with the user's browser.
  virtual base::Status openUri(std::string_view uri) = 0;
  // Opens `file` in the desktop's default application for plain text: false when the
  // desktop names none, an error when it did not start.
  virtual base::Result<bool> openInTextEditor(const std::filesystem::path& file) = 0;
};

// The services over GIO (defined with the GLib code, not in the program itself).
std::shared_ptr<SessionShellServices> makeSessionShellServices();

}  // namespace tarnwick::desktop
