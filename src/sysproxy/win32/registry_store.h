#pragma once

#include <memory>

#include "sysproxy/store.h"

namespace tarnwick::sysproxy::win32 {

inline constexpr const wchar_t* kInternetSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The current user's Internet Settings in the registry; `refresh` tells WinINet (and the
// programs that follow it) to read them again.
std::shared_ptr<Store> makeStore();

}  // namespace tarnwick::sysproxy::win32
