/*
 * Finds the D-Bus session bus address, preferring DBUS_SESSION_BUS_ADDRESS and falling back to the
 * bus socket in the runtime folder.
 */
#include "platform/session_bus.h"

#include <sys/stat.h>

#include "platform/environment.h"

namespace tarnwick::platform {

base::Result<std::string> sessionBusAddress() {
  if (auto address = environmentVariable("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return *address;
  if (auto runtime = environmentVariable("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    std::string socket = *runtime + "/bus";
    struct stat status {};
    // The fallback is used only when the path exists and is a socket, not a plain file or folder.
    if (::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return "unix:path=" + socket;
  }
  return base::fail("no session bus: DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus does not exist");
}

}  // namespace tarnwick::platform
