/*
 * Talks to the notification server over a D-Bus connection that this object owns. connect opens
 * it, serverAvailable asks the bus daemon whether the server's name is running or can be started,
 * and show sends Notify calls without waiting. openDesktopNotifications chains connect and
 * serverAvailable, so the caller gets a backend only when a server was found. The destructor
 * flushes pending calls before it closes and releases the connection.
 */
#include "notify/linux/desktop_notifications.h"

#include <gio/gio.h>

#include "platform/linux/gio_bus.h"

namespace tarnwick::notify {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
// How long the server shows a notification.
constexpr gint32 kExpireMs = 5000;
constexpr int kQueryTimeoutMs = 5000;

// Reads the (as) reply through an iterator over borrowed strings and stops at the first name equal
// to `wanted`; the iterator is freed on both outcomes.
bool listHolds(GVariant* reply, std::string_view wanted) {
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  const char* name = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &name)) found = wanted == name;
  g_variant_iter_free(names);
  return found;
}

}  // namespace

base::Result<std::shared_ptr<DesktopNotifications>> DesktopNotifications::connect(const std::string& busAddress) {
  auto connection = platform::connectToBus(busAddress);
  if (!connection) return base::fail(connection.error());
  // Keeps a closing bus connection from ending this process.
  g_dbus_connection_set_exit_on_close(*connection, FALSE);
  return std::make_shared<DesktopNotifications>(*connection);
}

DesktopNotifications::DesktopNotifications(GDBusConnection* connection) : connection_(connection) {}

DesktopNotifications::~DesktopNotifications() {
  // Calls still queued go out before the connection closes.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

void DesktopNotifications::show(std::string_view appName, const Notification& notification) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Without an image path the hints stay empty and the icon argument is an empty string.
  if (!notification.iconPath.empty()) {
    g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(notification.iconPath.c_str()));
  }
  // Notify takes the application name, 0 as the id to replace (a new notification), icon, summary,
  // body, no actions, the hints and the expiry in milliseconds.
  std::string app(appName);
  // Without a callback the call expects no answer: nothing here waits for the server.
  g_dbus_connection_call(
      connection_, kServerName, kServerPath, kServerName, "Notify",
      g_variant_new("(susss@asa{sv}i)", app.c_str(), 0u, notification.iconPath.c_str(), notification.title.c_str(),
                    notification.message.c_str(), g_variant_new_strv(nullptr, 0), &hints, kExpireMs),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

base::Result<bool> DesktopNotifications::serverAvailable() {
  // ListNames covers servers already running and ListActivatableNames those the bus can start. A
  // failed query ends the search with an error; the other list is not tried.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kQueryTimeoutMs, nullptr, &error);
    if (reply == nullptr)
      return base::fail("ask the session bus for a notification server: " + platform::takeErrorMessage(error));
    bool found = listHolds(reply, kServerName);
    g_variant_unref(reply);
    if (found) return true;
  }
  return false;
}

base::Result<std::shared_ptr<Backend>> openDesktopNotifications(const std::string& busAddress) {
  auto backend = DesktopNotifications::connect(busAddress);
  if (!backend) return base::fail(backend.error());
  auto available = (*backend)->serverAvailable();
  if (!available) return base::fail(available.error());
  // A working bus without the server still fails, with a reason the caller can log.
  if (!*available) return base::fail("no notification server on the session bus");
  return std::shared_ptr<Backend>(std::move(*backend));
}

}  // namespace tarnwick::notify
