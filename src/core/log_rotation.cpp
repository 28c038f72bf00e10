/*
 * Rotates the core log once it reaches `limit` bytes. The log becomes path.1, replacing any older
 * backup, and when `keep` is positive the last `keep` bytes of that backup are written back as the
 * start of a new log, so recent output survives.
 */
#include <fstream>
#include <iterator>

#include "base/files.h"
#include "core/manager.h"
#include "core/manager_internal.h"
#include "platform/file_system.h"

namespace tarnwick::core {

void rotateLogIfNeeded(const std::filesystem::path& path, std::int64_t limit, std::int64_t keep) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  // A file that is missing, cannot be sized, or is under the limit is left alone.
  if (error || static_cast<std::int64_t>(size) < limit) return;

  std::filesystem::path backup = path;
  backup += ".1";
  std::filesystem::remove(backup, error);
  std::filesystem::rename(path, backup, error);
  if (keep <= 0) return;

  std::ifstream in(backup, std::ios::binary);
  if (!in) return;
  // With size 5242880 and keep 1048576, the copy starts at offset 4194304. When keep exceeds the
  // size, the offset is clamped to 0 and the whole backup is copied.
  std::int64_t offset = static_cast<std::int64_t>(size) - keep;
  if (offset < 0) offset = 0;
  in.seekg(offset);
  if (!in) return;
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  (void)platform::writeFile(path, tail, base::kFileMode);
}

}  // namespace tarnwick::core
