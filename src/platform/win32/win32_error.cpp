/*
 * Converts Win32 error codes to std::error_code, and text between UTF-8 and UTF-16.
 */
#include "platform/win32/win32_error.h"

namespace tarnwick::platform::win32 {

// The not-found, access, exists and disk-full codes map to the generic std::errc values so they
// compare equal to them; any other code keeps its number under the system category.
std::error_code errorCode(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    default: return std::error_code(static_cast<int>(code), std::system_category());
  }
}

std::error_code lastError() { return errorCode(GetLastError()); }

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures the UTF-16 length, and the second fills a string of exactly that
  // size. The sizes are passed explicitly, so no terminating null is counted or added.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // This uses the same two calls as wide, measuring the UTF-8 byte count first.
  int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace tarnwick::platform::win32
