/*
 * Reads, sets and clears process environment variables through the wide Win32 calls, converting
 * names and values between UTF-8 and UTF-16, and finds the home folder from USERPROFILE.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/win32/win32_error.h"

namespace tarnwick::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  std::wstring key = win32::wide(name);
  DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  // Zero comes back both for a missing variable and for other cases; only the not-found error
  // yields nullopt, and anything else gives an empty string.
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // size counts the terminating null, and the second call returns the length without it, so the
  // resize trims it off.
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), size);
  value.resize(length);
  return win32::narrow(value);
}

// Both the Win32 block and the C runtime's copy are updated, so getenv and child
// processes see the same value.
void setEnvironmentVariable(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(win32::wide(name).c_str(), win32::wide(value).c_str());
  _wputenv_s(win32::wide(name).c_str(), win32::wide(value).c_str());
}

void unsetEnvironmentVariable(const std::string& name) {
  SetEnvironmentVariableW(win32::wide(name).c_str(), nullptr);
  _wputenv_s(win32::wide(name).c_str(), L"");
}

base::Result<std::filesystem::path> homeDirectory() {
  auto profile = environmentVariable("USERPROFILE");
  if (!profile || profile->empty()) return base::fail("%USERPROFILE% is not defined");
  return std::filesystem::path(win32::wide(*profile));
}

}  // namespace tarnwick::platform
