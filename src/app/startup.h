#pragma once

#include "config/app_settings.h"

namespace tarnwick::app {

// Makes the process aware of per-monitor display scaling where the system supports it.
void EnableDPIAwareness();

// The program from start to quit: single instance, data folder, settings, then the tray
// until the user quits. Returns the process exit status.
int RunProgram();

// TARNWICK_CORE names a sing-box executable to use; a relative value is resolved against
// the folder the program was started in. Only the record in memory changes.
void applyCoreOverride(config::AppSettings& settings);

}  // namespace tarnwick::app
