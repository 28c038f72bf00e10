/*
 * Fills a string with count bytes from BCrypt's system-preferred generator. Counts beyond ULONG
 * are refused because the call takes a ULONG length; a negative NTSTATUS marks failure.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <limits>

#include "base/format.h"
#include "platform/random.h"

namespace tarnwick::platform {

base::Result<std::string> secureRandomBytes(std::size_t count) {
  if (count > std::numeric_limits<ULONG>::max()) return base::fail("random bytes: too many asked for");
  std::string bytes(count, '\0');
  NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(count),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return base::fail(base::format("BCryptGenRandom failed: status %d", static_cast<long long>(status)));
  return bytes;
}

}  // namespace tarnwick::platform
