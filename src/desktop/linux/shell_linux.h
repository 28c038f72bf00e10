#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "desktop/file_capabilities.h"
#include "desktop/linux/session_shell.h"
#include "desktop/shell.h"

namespace tarnwick::desktop {

// The shell services on Linux desktops.
//
// Boxes and questions come from the desktop's dialog tool (kdialog on KDE Plasma, zenity
// elsewhere); without either, or without a display, a box becomes a notification and a
// question, which cannot be asked, is answered no. The file picker is the xdg-desktop-portal file chooser, else
// the dialog tool's. Web addresses, files and folders open with xdg-open, a text file in
// the desktop's default application for plain text. The portal and the default
// application come from the session's services (`Options::session`); without them the
// dialog tool and xdg-open do it all. Every program runs from an argument
// vector, never through a shell.
//
// The program runs as the user; TUN mode needs the engine, not the program, to hold
// network rights. So "elevated" means that the engine's executable carries the file
// capabilities cap_net_admin, cap_net_bind_service and cap_net_raw (or that the program
// runs as root), and "relaunch elevated" grants them once through pkexec and setcap with
// the user's authentication; the running program goes on. An updated engine is a new
// file without them, so the question comes again.
class LinuxShell : public Shell {
 public:
  struct Options {
    // Shows a box as a notification when no dialog tool is installed.
    std::function<void(std::string_view title, std::string_view text)> notify;
    // The engine executable TUN mode runs (sing-box), resolved at each call.
    std::function<base::Result<std::filesystem::path>()> enginePath;
    // The portal and the desktop's default editor; null without a desktop session.
    std::shared_ptr<SessionShellServices> session;
    // Whether the file picker asks the xdg-desktop-portal before the dialog tool.
    bool usePortal = true;
  };

  explicit LinuxShell(Options options);

  void AlertInfo(std::string_view title, std::string_view text) override;
  bool ConfirmYesNo(std::string_view title, std::string_view text) override;
  bool IsElevated() override;
  base::Status RelaunchElevated() override;
  bool elevationRestartsProgram() const override { return false; }
  base::Result<std::filesystem::path> PickJSONFile(std::string_view title) override;
  base::Status OpenURL(std::string_view url) override;
  base::Status OpenPath(const std::filesystem::path& path) override;
  base::Status OpenInNotepad(const std::filesystem::path& path) override;

 private:
  Options options_;
};

// The capabilities a file carries; nothing when it carries none.
base::Result<std::optional<capabilities::FileCapabilities>> readFileCapabilities(const std::filesystem::path& file);
// Whether the executable carries what a TUN inbound needs (false when unreadable).
bool holdsTunRights(const std::filesystem::path& executable);

}  // namespace tarnwick::desktop
