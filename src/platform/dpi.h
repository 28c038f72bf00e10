#pragma once

namespace tarnwick::platform {

// Makes the process aware of per-monitor scaling where the system knows about it.
void enableDpiAwareness();

}  // namespace tarnwick::platform
