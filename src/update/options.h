#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engines/engines.h"
#include "platform/http_client.h"
#include "update/integrity.h"
#include "update/limits.h"
#include "update/release.h"

namespace tarnwick::update {

// Addresses of the release service. The program uses the build-time values; tests point
// them at servers on the loopback interface.
struct Endpoints {
  // Root of the REST API, without a final "/".
  std::string apiBase;
  // Host name (with ":port" when not the default) of release downloads.
  std::string releaseHost;
  // Scheme and host of raw repository files, without a final "/".
  std::string rawContentBase;
  std::vector<std::string> mirrors;
  std::string shoesRepository;
  std::string appReleaseRepository;
  std::string appVersion;

  static Endpoints builtIn();
};

inline constexpr std::string_view kLocalProxyCandidates[] = {"http://127.0.0.1:7890", "http://127.0.0.1:7080"};

struct Options {
  Endpoints endpoints = Endpoints::builtIn();
  // Local proxies that downloads go through while one of them listens, in order.
  std::vector<std::string> localProxyCandidates{std::begin(kLocalProxyCandidates), std::end(kLocalProxyCandidates)};
  // Reads the clock for the probe cache; default: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  // Waits (between download attempts, after stopping an engine); default: sleeps.
  std::function<void(std::chrono::milliseconds)> pause{};
  // Reads the proxy variables; default: the process environment.
  platform::EnvironmentLookup environment{};
  // The running program's executable; default: the system's answer.
  std::function<base::Result<std::filesystem::path>()> programPath{};
  DownloadLimits limits{};
};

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

// Receives "bundle", "downloading" and "fallback-stable".
using ProgressCallback = std::function<void(std::string_view step)>;
// Stops whatever runs the engine (or the program) about to be replaced.
using StopCallback = std::function<void()>;

inline constexpr std::chrono::seconds kProbeCacheTime{2};
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{200};
inline constexpr std::chrono::seconds kRetryPause{2};
inline constexpr std::chrono::milliseconds kStopSettleTime{500};
inline constexpr std::size_t kMinimumDownloadBytes = 1024;

// The update package: release lookups, downloads, engine installation and update,
// rule-set update and self-update. Its only state is the local-proxy probe cache; the
// program uses sharedUpdater(), tests make their own.
class Updater {
 public:
  explicit Updater(Options options = {});
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const Options& options() const { return options_; }

  // Release service and downloads.
  base::Result<std::string> httpGet(const std::string& url);
  base::Result<ghRelease> fetchJSON(const std::string& url);
  base::Result<std::vector<ghRelease>> fetchJSONList(const std::string& url);
  // At most `maxBytes` (default: the engine and program limit); a larger file fails at
  // once with std::errc::file_too_large, without trying further addresses.
  base::Status downloadFile(const std::string& url, const std::filesystem::path& target);
  base::Status downloadFile(const std::string& url, const std::filesystem::path& target, std::uint64_t maxBytes);
  std::vector<std::string> downloadURLCandidates(const std::string& url) const;
  base::Status downloadFileOnce(const std::string& url, const std::filesystem::path& target);
  base::Status downloadFileOnce(const std::string& url, const std::filesystem::path& target, std::uint64_t maxBytes);
  // A small file (a checksum file) with the same candidates, without the size minimum.
  base::Result<std::string> downloadSmall(const std::string& url);
  std::optional<std::string> downloadProxy(std::string_view url);
  std::optional<std::string> liveLocalMixedProxy();
  // How many times the local proxies were probed (each probe tries every candidate).
  int probeCount() const;

  // Engines.
  bool InstallBundledCore();
  bool CorePresentFor(std::string_view engine);
  base::Result<std::string> EnsureCoreForEngine(std::string_view engine, std::string_view channel,
                                                const ProgressCallback& progress = {});
  CoreCheck CheckCoreForEngine(std::string_view engine, std::string_view channel);
  base::Result<std::string> UpdateCoreForEngine(std::string_view engine, std::string_view channel,
                                                const StopCallback& stop = {});
  std::string InstalledCoreVersionFor(std::string_view engine);
  base::Result<std::filesystem::path> ResolvedCorePathFor(std::string_view engine);
  base::Result<std::filesystem::path> findBundledBinary(std::string_view fileName);
  void removeBundledSeedFor(engines::Engine engine);
  base::Result<ghRelease> fetchNewestReleaseForRepo(
      const std::string& repository, bool includePrerelease,
      const std::function<base::Result<ghAsset>(const std::vector<ghAsset>&)>& picker);

  // Rule sets.
  base::Status UpdateGeoRules();

  // The program itself.
  AppCheckResult CheckApp();
  base::Status ApplyAppUpdate(const std::string& url, bool isZip, const AssetIntegrity& integrity,
                              const StopCallback& beforeHandOver = {});

 private:
  platform::HttpRequest makeRequest(const std::string& url, std::chrono::milliseconds timeout);
  void pause(std::chrono::milliseconds duration) const;
  std::chrono::steady_clock::time_point now() const;
  base::Result<std::filesystem::path> programPath() const;
  std::string userAgent() const;
  std::string releaseApi(std::string_view repository, std::string_view suffix) const;
  std::string repositoryFor(engines::Engine engine) const;
  bool installBundledEngine(engines::Engine engine);
  base::Status verifyDownload(const std::filesystem::path& file, const AssetIntegrity& integrity);

  Options options_;
  mutable std::mutex probeMutex_;
  std::optional<std::chrono::steady_clock::time_point> lastProbe_;
  std::optional<std::string> lastProbeResult_;
  int probes_ = 0;
};

// The program's one instance, with the build-time settings.
Updater& sharedUpdater();

// Present: exists, is not a folder, larger than 0 bytes.
bool filePresent(const std::filesystem::path& path);
// Both made absolute and compared without regard to letter case; the cleaned paths
// exactly when either cannot be made absolute.
bool sameFilePath(const std::filesystem::path& a, const std::filesystem::path& b);
// Every "*.dll" file (any case) of `source` copied into `target` (mode 0644); per-file
// errors are ignored, an unreadable source folder is an error.
base::Status copySidecars(const std::filesystem::path& source, const std::filesystem::path& target);
// Deletes a shipped engine unless it is the installed one; for sing-box also its
// "cronet" and "sing" DLL files in that folder. Errors are ignored.
void removeSeedAtFor(const std::filesystem::path& seed, engines::Engine engine);

}  // namespace tarnwick::update
