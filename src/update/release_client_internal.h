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
#include "platform/http_client.h"
#include "update/integrity.h"
#include "update/options.h"
#include "update/release.h"

// The release client the engine installer, the rule-set updater and the application updater
// share: release lookups, downloads with retries and mirrors, the size limits and the proxy
// choice with its probe cache. Only the update package and its tests use it directly; the
// program builds one inside `update::UpdateServices`.
namespace tarnwick::update {

inline constexpr std::chrono::seconds kProbeCacheTime{2};
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{200};
inline constexpr std::chrono::seconds kRetryPause{2};
inline constexpr std::chrono::milliseconds kStopSettleTime{500};
inline constexpr std::size_t kMinimumDownloadBytes = 1024;

using AssetPicker = std::function<base::Result<ghAsset>(const std::vector<ghAsset>&)>;

class ReleaseClient {
 public:
  explicit ReleaseClient(Options options = {});
  ReleaseClient(const ReleaseClient&) = delete;
  ReleaseClient& operator=(const ReleaseClient&) = delete;

  const Options& options() const { return options_; }

  // One request to the release service's API.
  base::Result<std::string> httpGet(const std::string& url);
  base::Result<ghRelease> fetchJSON(const std::string& url);
  base::Result<std::vector<ghRelease>> fetchJSONList(const std::string& url);
  // The newest of the repository's last twenty releases (drafts never, pre-releases when
  // asked) with an asset `picker` accepts.
  base::Result<ghRelease> fetchNewestReleaseForRepo(const std::string& repository, bool includePrerelease,
                                                    const AssetPicker& picker);
  // "<API root>/repos/<repository><suffix>".
  std::string releaseApi(std::string_view repository, std::string_view suffix) const;

  // At most `maxBytes` (default: the engine and program limit); a larger file fails at
  // once with std::errc::file_too_large, without trying further addresses.
  base::Status downloadFile(const std::string& url, const std::filesystem::path& target);
  base::Status downloadFile(const std::string& url, const std::filesystem::path& target, std::uint64_t maxBytes);
  std::vector<std::string> downloadURLCandidates(const std::string& url) const;
  base::Status downloadFileOnce(const std::string& url, const std::filesystem::path& target);
  base::Status downloadFileOnce(const std::string& url, const std::filesystem::path& target, std::uint64_t maxBytes);
  // A small file (a checksum file) with the same candidates, without the size minimum.
  base::Result<std::string> downloadSmallFile(const std::string& url);
  // The file's SHA-256 against the one the release publishes for it.
  base::Status verifyDownload(const std::filesystem::path& file, const AssetIntegrity& integrity);

  std::optional<std::string> downloadProxy(std::string_view url);
  std::optional<std::string> liveLocalMixedProxy();
  // How many times the local proxies were probed (each probe tries every candidate).
  int probeCount() const;

  // The injected surroundings (see Options).
  void pause(std::chrono::milliseconds duration) const;
  base::Result<std::filesystem::path> programPath() const;

 private:
  platform::HttpRequest makeRequest(const std::string& url, std::chrono::milliseconds timeout);
  std::chrono::steady_clock::time_point now() const;
  std::string userAgent() const;

  Options options_;
  mutable std::mutex probeMutex_;
  std::optional<std::chrono::steady_clock::time_point> lastProbe_;
  std::optional<std::string> lastProbeResult_;
  int probes_ = 0;
};

}  // namespace tarnwick::update
