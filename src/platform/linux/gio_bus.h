#pragma once

// GDBus connections for the desktop module's code, which links GLib (the program itself
// does not): header-only, so every part of the module that talks to a bus shares it.
#include <gio/gio.h>

#include <string>

#include "base/error.h"
#include "platform/session_bus.h"

namespace tarnwick::platform {

// The message of `error` ("unknown error" for none), freeing it.
inline std::string takeErrorMessage(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A connection of its own to the bus at `address`, or to the session's own bus when
// `address` is empty (never one started on the spot, which would outlive us). The caller
// owns it (g_object_unref).
inline base::Result<GDBusConnection*> connectToBus(const std::string& address = {}) {
  std::string target = address;
  if (target.empty()) {
    auto session = sessionBusAddress();
    if (!session) return base::fail(session.error());
    target = *session;
  }
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      target.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return base::fail("connect to the session bus: " + takeErrorMessage(error));
  return connection;
}

}  // namespace tarnwick::platform
