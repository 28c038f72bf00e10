#pragma once

#include <chrono>

#include "base/error.h"

// One running instance per signed-in user.
namespace tarnwick::app {

inline constexpr const char* kSingleInstanceName = "Local\\Tarnwick-single-instance";

// true when this process now holds the lock, false when another instance holds it.
base::Result<bool> AcquireSingleInstance();
// The same, but while another instance holds the lock it tries again until `patience` has
// passed: an elevated relaunch starts while the instance that launched it is still on its
// way out.
base::Result<bool> AcquireSingleInstance(std::chrono::milliseconds patience);
// Safe to call from any quit path and more than once.
void ReleaseSingleInstance();

}  // namespace tarnwick::app
