#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "autostart/store.h"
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

// `sessionTray` and `sessionNotifications` are what the desktop session offers (see
// desktop_session.h), null where it offers nothing; a system with a tray of its own ignores them.
DesktopServices makeDesktopServices(std::unique_ptr<desktop::MenuLayer> sessionTray,
                                    std::shared_ptr<notify::Backend> sessionNotifications);

// The notice of an instance that finds another one running (it has no tray of its own);
// returns once the notice has had its time on screen.
void showAlreadyRunning(std::string_view message);

// How long a starting instance waits for another one to give up the single-instance lock.
// An elevated relaunch starts while the instance that launched it is still quitting.
std::chrono::milliseconds instanceLockPatience();

}  // namespace tarnwick::app
