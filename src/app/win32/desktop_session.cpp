/*
 * On this target neither a session tray nor session notifications exist; both return null.
 */
#include "app/desktop_session.h"

namespace tarnwick::app {

std::unique_ptr<desktop::MenuLayer> openSessionTray() { return nullptr; }
std::shared_ptr<notify::Backend> openSessionNotifications() { return nullptr; }

}  // namespace tarnwick::app
