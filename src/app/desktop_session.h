#pragma once

#include <memory>

#include "desktop/menu_layer.h"
#include "notify/notify.h"

// What the user's desktop session offers the program: a tray host and a notification
// server. Each is looked up once at start; without one the entry falls back to its own.
namespace tarnwick::app {

// The session's tray as a menu layer; null when there is none, after one log line saying
// why. Windows builds have their own tray and always get null here.
std::unique_ptr<desktop::MenuLayer> openSessionTray();

// The session's notification server as a backend (each notification also goes to the
// diagnostic log); null when there is none.
std::shared_ptr<notify::Backend> openSessionNotifications();

}  // namespace tarnwick::app
