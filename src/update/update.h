#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "update/updater.h"

// The update operations as the rest of the program calls them: each runs on the
// program's one Updater (build-time endpoints, one probe cache).
namespace tarnwick::update {

inline bool InstallBundledCore() { return sharedUpdater().InstallBundledCore(); }
inline bool CorePresentFor(std::string_view engine) { return sharedUpdater().CorePresentFor(engine); }
inline base::Result<std::string> EnsureCoreForEngine(std::string_view engine, std::string_view channel,
                                                     const ProgressCallback& progress = {}) {
  return sharedUpdater().EnsureCoreForEngine(engine, channel, progress);
}
inline CoreCheck CheckCoreForEngine(std::string_view engine, std::string_view channel) {
  return sharedUpdater().CheckCoreForEngine(engine, channel);
}
inline base::Result<std::string> UpdateCoreForEngine(std::string_view engine, std::string_view channel,
                                                     const StopCallback& stop = {}) {
  return sharedUpdater().UpdateCoreForEngine(engine, channel, stop);
}
inline std::string InstalledCoreVersionFor(std::string_view engine) {
  return sharedUpdater().InstalledCoreVersionFor(engine);
}
inline base::Result<std::filesystem::path> ResolvedCorePathFor(std::string_view engine) {
  return sharedUpdater().ResolvedCorePathFor(engine);
}
inline base::Status UpdateGeoRules() { return sharedUpdater().UpdateGeoRules(); }
inline AppCheckResult CheckApp() { return sharedUpdater().CheckApp(); }
inline base::Status ApplyAppUpdate(const std::string& url, bool isZip, const AssetIntegrity& integrity,
                                   const StopCallback& beforeHandOver = {}) {
  return sharedUpdater().ApplyAppUpdate(url, isZip, integrity, beforeHandOver);
}

}  // namespace tarnwick::update
