#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "desktop/menu_layer.h"
#include "desktop/shell.h"
#include "notify/notify.h"

// What the program's entry builds on Windows. This header stays free of system headers so
// that the portable entry can include it.
namespace tarnwick::desktop::win32 {

struct TrayDesktop {
  // The notification-area icon with its menu.
  std::shared_ptr<MenuLayer> menu;
  // Balloon notifications from that icon (written to the diagnostic log as well); while the
  // icon is not in the notification area they only go to the log. Safe to keep after the
  // menu layer has gone.
  std::shared_ptr<notify::Backend> notifications;
};

TrayDesktop makeTrayDesktop();

// Message boxes near the notification area, elevation, the open-file dialog, and opening
// web pages, files and folders.
std::unique_ptr<Shell> makeShell();

// For a process without a tray of its own (a second instance): shows the notice as a
// balloon from a short-lived icon with the given ICO image, keeps it up for `visibleFor`
// and removes the icon again. Blocks the calling thread for that time; false when the
// notification area took no icon. The notice also goes to the diagnostic log.
bool showStandaloneNotice(std::string_view title, std::string_view message, std::string_view icoBytes,
                          std::chrono::milliseconds visibleFor = std::chrono::seconds(3));

}  // namespace tarnwick::desktop::win32
