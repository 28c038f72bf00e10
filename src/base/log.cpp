#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace tarnwick::base::log {

void line(std::string_view text) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::time_t now = std::time(nullptr);
  // localtime shares one buffer per process; the mutex above guards it too.
  const std::tm* local = std::localtime(&now);
  char prefix[32] = "";
  if (local != nullptr) std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", local);
  std::string out = prefix;
  out.append(text);
  if (out.empty() || out.back() != '\n') out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tarnwick::base::log
