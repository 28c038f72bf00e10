#pragma once

#include <string_view>

#include "base/error.h"

// One running instance per signed-in user.
namespace tarnwick::app {

// Scoped to the log-on session where the system has such a scope.
inline constexpr std::string_view kSingleInstanceName = "Tarnwick-single-instance";

// true when this process now holds the lock, false when another instance holds it.
base::Result<bool> AcquireSingleInstance();
// Safe to call from any quit path and more than once.
void ReleaseSingleInstance();

}  // namespace tarnwick::app
