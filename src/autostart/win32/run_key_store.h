#pragma once

#include <memory>

#include "autostart/store.h"

namespace tarnwick::autostart::win32 {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The current user's Run key: each value a name and the command line started at log-on.
std::shared_ptr<Store> makeStore();

}  // namespace tarnwick::autostart::win32
