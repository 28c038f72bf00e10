#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "notify/notify.h"

typedef struct _GDBusConnection GDBusConnection;

namespace tarnwick::notify {

// Notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). `show` hands the Notify call to the connection's own I/O thread and
// returns at once without waiting for an answer; a notification the server cannot show is
// lost silently. The image (the program's PNG) goes as the application icon and as the
// "image-path" hint; the server closes the notification after a few seconds.
class DesktopNotifications : public Backend {
 public:
  // Opens a connection of its own to the bus (empty: the session bus).
  static base::Result<std::shared_ptr<DesktopNotifications>> connect(const std::string& busAddress = {});
  explicit DesktopNotifications(GDBusConnection* connection);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void show(std::string_view appName, const Notification& notification) override;

  // Whether a notification server runs on the bus or can be started there.
  base::Result<bool> serverAvailable();

 private:
  GDBusConnection* connection_;
};

// The backend when the session bus has a notification server; otherwise why not, for the
// caller to log before it falls back to another backend.
base::Result<std::shared_ptr<Backend>> openDesktopNotifications(const std::string& busAddress = {});

}  // namespace tarnwick::notify
