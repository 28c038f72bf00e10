#pragma once

#include <string>

#include "base/error.h"
#include "update/integrity.h"
#include "update/options.h"

namespace tarnwick::update {

class ReleaseClient;

struct AppCheckResult {
  std::string Current;
  std::string Latest;
  bool HasUpdate = false;
  std::string DownloadURL;
  bool IsZip = false;
  // "manual" when no release repository is set; the check's error text; empty on success.
  std::string Message;
  AssetIntegrity Integrity;
};

// The program's own updates: the newest release of the application repository compared
// with the running version, then downloaded, verified, unpacked and handed over to.
class AppUpdater {
 public:
  // `client` outlives the updater.
  explicit AppUpdater(ReleaseClient& client);

  AppCheckResult CheckApp();
  base::Status ApplyAppUpdate(const std::string& url, bool isZip, const AssetIntegrity& integrity,
                              const StopCallback& beforeHandOver = {});

 private:
  ReleaseClient& client_;
};

}  // namespace tarnwick::update
