#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "autostart/store.h"
#include "base/error.h"
#include "desktop/menu_layer.h"
#include "desktop/shell.h"
#include "notify/notify.h"
#include "sysproxy/store.h"

// The desktop the program runs on, as the entry hands it to the tray: one implementation
// per system (win32/, linux/).
namespace tarnwick::app {

struct DesktopServices {
  std::shared_ptr<desktop::MenuLayer> menu;
  // Where the program's notifications appear; outlives the menu layer safely.
  std::shared_ptr<notify::Backend> notifications;
  std::unique_ptr<desktop::Shell> shell;
  // Null where the system has no proxy setting or log-on list the program can change.
  std::shared_ptr<sysproxy::Store> proxyStore;
  std::shared_ptr<autostart::Store> logonStore;
};

// What a system's services may ask of the program; a system uses what it needs.
struct DesktopNeeds {
  // Shows a notice through the program's notifier.
  std::function<void(std::string_view title, std::string_view text)> notify;
  // The engine executable TUN mode would run (its network rights, on Linux).
  std::function<base::Result<std::filesystem::path>()> enginePath;
};

// `sessionTray` and `sessionNotifications` are what the desktop session offers (see
// desktop_session.h), null where it offers nothing; a system with a tray of its own ignores them.
DesktopServices makeDesktopServices(std::unique_ptr<desktop::MenuLayer> sessionTray,
                                    std::shared_ptr<notify::Backend> sessionNotifications, DesktopNeeds needs);

// The notice of an instance that finds another one running (it has no tray of its own),
// through `sessionNotifications` where the session has them; returns once the notice has had
// its time on screen.
void showAlreadyRunning(std::string_view message, std::shared_ptr<notify::Backend> sessionNotifications);

// How long a starting instance waits for another one to give up the single-instance lock.
// An elevated relaunch starts while the instance that launched it is still quitting.
std::chrono::milliseconds instanceLockPatience();

}  // namespace tarnwick::app
