#pragma once

#include <windows.h>

#include <string>
#include <system_error>

#include "base/error.h"

namespace tarnwick::platform::win32 {

// The calling thread's last Win32 error as an error code; the common file errors are
// given their portable meaning so callers can test them the same way on every system.
std::error_code lastError();
std::error_code errorCode(DWORD code);

inline base::Error systemError(std::string_view operation, DWORD code = GetLastError()) {
  return base::Error::system(operation, errorCode(code));
}

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace tarnwick::platform::win32
