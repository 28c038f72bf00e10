/*
 * Works out the absolute path of the sing-box executable a TUN start would use, by asking a fresh
 * engine manager after deciding whether the settings' CorePath may apply.
 */
#include "app/tun_engine.h"

#include "base/text.h"
#include "core/manager.h"
#include "engines/engines.h"
#include "paths/paths.h"

namespace tarnwick::app {

base::Result<std::filesystem::path> tunEnginePath(const config::AppSettings& settings) {
  core::Manager manager;
  manager.Engine = engines::Engine::SingBox;
  // "bin" wins over CorePath, as it does when the engine starts.
  bool inBin = false;
  if (auto bin = paths::BinDir()) {
    std::error_code code;
    auto candidate = *bin / engines::executableName(engines::Engine::SingBox);
    // Only a non-empty regular file counts; an error from either check leaves inBin false.
    inBin =
        std::filesystem::is_regular_file(candidate, code) && std::filesystem::file_size(candidate, code) > 0 && !code;
  }
  if (!inBin && !base::trimSpace(settings.CorePath).empty()) manager.CorePath = settings.CorePath;
  auto resolved = manager.ResolveBinary();
  if (!resolved) return resolved;
  std::error_code code;
  auto absolute = std::filesystem::absolute(*resolved, code);
  // If the path cannot be made absolute, the resolved path is returned as it came.
  return code ? *resolved : absolute;
}

}  // namespace tarnwick::app
