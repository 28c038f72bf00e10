/*
 * Fills a string with count bytes from getrandom, blocking until the kernel's pool is ready; count
 * 0 gives an empty string without any call.
 */
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "platform/random.h"

namespace tarnwick::platform {

base::Result<std::string> secureRandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked, so the loop continues from the filled offset.
    ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::Error::system("getrandom", std::error_code(errno, std::generic_category())));
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace tarnwick::platform
