/*
 * Requests Winsock 2.2 under call_once; a nonzero WSAStartup result, itself the error code,
 * becomes a system-category error for this and every later call.
 */
#include "platform/win32/guards.h"

#include <mutex>
#include <system_error>

namespace tarnwick::platform::win32 {

base::Status startWinsock() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    result = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (result != 0)
    return base::fail(base::Error::system("WSAStartup", std::error_code(result, std::system_category())));
  return {};
}

}  // namespace tarnwick::platform::win32
