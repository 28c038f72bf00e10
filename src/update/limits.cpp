/*
 * Formats byte limits for error texts and builds the error raised when a download or an unpacked
 * file goes past one.
 */
#include "update/limits.h"

#include <system_error>

#include "base/format.h"

namespace tarnwick::update {

std::string sizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  // The largest unit that divides exactly is used: 3145728 gives "3 MiB", while 1536 gives "1536
  // bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return base::format("%d MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return base::format("%d KiB", bytes / kKiB);
  return base::format("%d bytes", bytes);
}

base::Error sizeLimitError(std::string_view what, std::uint64_t limit) {
  return base::Error(base::format("%s exceeds the %s limit", what, sizeText(limit)),
                     std::make_error_code(std::errc::file_too_large));
}

}  // namespace tarnwick::update
