#pragma once

#include "base/error.h"

// One running instance per signed-in user.
namespace tarnwick::app {

inline constexpr const char* kSingleInstanceName = "Local\\Tarnwick-single-instance";

// true when this process now holds the lock, false when another instance holds it.
base::Result<bool> AcquireSingleInstance();
// Safe to call from any quit path and more than once.
void ReleaseSingleInstance();

}  // namespace tarnwick::app
