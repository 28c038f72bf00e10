/*
 * Always fails: Windows has no session bus, so callers take the error path.
 */
#include "platform/session_bus.h"

namespace tarnwick::platform {

base::Result<std::string> sessionBusAddress() { return base::fail("no session bus on Windows"); }

}  // namespace tarnwick::platform
