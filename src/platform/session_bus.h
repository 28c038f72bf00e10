#pragma once

#include "base/error.h"

namespace tarnwick::platform {

// The address of the desktop session's message bus (D-Bus): $DBUS_SESSION_BUS_ADDRESS, else
// the "bus" socket in $XDG_RUNTIME_DIR when it exists. Never starts a bus of its own, so a
// program without a desktop session leaves nothing running behind it. Windows has none.
base::Result<std::string> sessionBusAddress();

}  // namespace tarnwick::platform
