#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engines/engines.h"
#include "update/integrity.h"
#include "update/options.h"

namespace tarnwick::update {

class ReleaseClient;

// `CoreInfo`: the result of an engine update check.
struct CoreInfo {
  std::string Installed;
  std::string Latest;
  std::string AssetURL;
  std::string AssetName;
  std::string Channel;
  bool Prerelease = false;
  // Where the archive's expected SHA-256 comes from.
  AssetIntegrity Integrity;
};

// The check's record comes back partly filled with most errors too.
struct CoreCheck {
  CoreInfo info;
  base::Status status;
};

// Receives "bundle", "downloading" and "fallback-stable".
using ProgressCallback = std::function<void(std::string_view step)>;

// The engines in the data folder's "bin": shipped ones copied in, versions asked, updates
// checked, downloaded, verified and installed over the running one.
class EngineInstaller {
 public:
  // `client` outlives the installer.
  explicit EngineInstaller(ReleaseClient& client);

  bool InstallBundledCore();
  bool CorePresentFor(engines::Engine engine);
  base::Result<std::string> EnsureCoreForEngine(engines::Engine engine, std::string_view channel,
                                                const ProgressCallback& progress = {});
  CoreCheck CheckCoreForEngine(engines::Engine engine, std::string_view channel);
  base::Result<std::string> UpdateCoreForEngine(engines::Engine engine, std::string_view channel,
                                                const StopCallback& stop = {});
  std::string InstalledCoreVersionFor(engines::Engine engine);
  base::Result<std::filesystem::path> ResolvedCorePathFor(engines::Engine engine);

 private:
  std::string repositoryFor(engines::Engine engine) const;
  bool installBundledEngine(engines::Engine engine);

  ReleaseClient& client_;
};

}  // namespace tarnwick::update
