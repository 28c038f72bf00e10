#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"

// One running instance per signed-in user.
namespace tarnwick::app {

// Scoped to the log-on session where the system has such a scope.
inline constexpr std::string_view kSingleInstanceName = "Tarnwick-single-instance";

// true when this process now holds the lock, false when another instance holds it.
base::Result<bool> AcquireSingleInstance();
// The same, but while another instance holds the lock it tries again until `patience` has
// passed: an elevated relaunch starts while the instance that launched it is still on its
// way out.
base::Result<bool> AcquireSingleInstance(std::chrono::milliseconds patience);
// Safe to call from any quit path and more than once.
void ReleaseSingleInstance();

}  // namespace tarnwick::app
