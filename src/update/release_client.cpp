/*
 * Talks to the release service for the update package: API requests for release lists, downloads
 * of assets and checksum files, and checks of those downloads. Every request is built by
 * makeRequest, which sets the user agent and the stall limit and picks a proxy through
 * downloadProxy. Loopback addresses get no proxy; otherwise a local proxy found by a cached TCP
 * probe is used, and failing that, the environment's proxy. Downloads try the original address
 * and, for files on the release or raw-content hosts, each mirror prefix in turn. The probe cache
 * is guarded by probeMutex_.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/process.h"
#include "platform/tcp_probe.h"
#include "update/build_info.h"
#include "update/release_client_internal.h"

namespace tarnwick::update {
namespace {

constexpr std::chrono::seconds kApiTimeLimit{45};
constexpr std::chrono::seconds kDownloadTimeLimit{600};
// Answers from the API may be up to 8 MiB; checksum files and other small downloads may be up to 1
// MiB.
constexpr std::size_t kApiBodyLimit = std::size_t{8} << 20;
constexpr std::size_t kSmallFileLimit = std::size_t{1} << 20;
// Error bodies are cut to 200 bytes so that a long error page does not flood the message.
constexpr std::size_t kErrorBodyShown = 200;

bool isLoopbackName(std::string_view host) {
  std::string lower = base::toLowerAscii(host);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "::1";
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

Endpoints Endpoints::builtIn() {
  Endpoints endpoints;
  endpoints.apiBase = std::string(ReleaseApiBase);
  endpoints.releaseHost = std::string(ReleaseHost);
  endpoints.rawContentBase = "https://" + std::string(RawContentHost);
  for (std::string_view mirror : DownloadMirrors) {
    // Empty mirror entries are dropped, so a blank slot adds no candidate address.
    if (!mirror.empty()) endpoints.mirrors.emplace_back(mirror);
  }
  endpoints.shoesRepository = std::string(ShoesReleaseRepo);
  endpoints.appReleaseRepository = std::string(AppReleaseRepo);
  endpoints.appVersion = std::string(AppVersion);
  return endpoints;
}

ReleaseClient::ReleaseClient(Options options) : options_(std::move(options)) {}

void ReleaseClient::pause(std::chrono::milliseconds duration) const {
  if (options_.pause) {
    options_.pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::chrono::steady_clock::time_point ReleaseClient::now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

base::Result<std::filesystem::path> ReleaseClient::programPath() const {
  return options_.programPath ? options_.programPath() : platform::currentExecutablePath();
}

std::string ReleaseClient::userAgent() const { return "Tarnwick/" + options_.endpoints.appVersion; }

std::string ReleaseClient::releaseApi(std::string_view repository, std::string_view suffix) const {
  return options_.endpoints.apiBase + "/repos/" + std::string(repository) + std::string(suffix);
}

int ReleaseClient::probeCount() const {
  std::lock_guard lock(probeMutex_);
  return probes_;
}

std::optional<std::string> ReleaseClient::liveLocalMixedProxy() {
  std::lock_guard lock(probeMutex_);
  auto current = now();
  // A probe result, including finding no listening proxy, is reused until kProbeCacheTime has
  // passed since the last probe.
  if (lastProbe_ && current - *lastProbe_ < kProbeCacheTime) return lastProbeResult_;
  // The time is recorded before probing, under the lock, so the cache window starts when the probe
  // starts and concurrent callers wait for that result instead of probing again.
  lastProbe_ = current;
  lastProbeResult_.reset();
  ++probes_;
  for (const std::string& candidate : options_.localProxyCandidates) {
    auto url = base::parseUrl(candidate);
    // Candidates without a host or port, or with a port outside 1..65535, are skipped rather than
    // failing the probe.
    if (!url || url->host.empty() || url->port.empty()) continue;
    auto port = base::parseInt64(url->port);
    if (!port || *port <= 0 || *port > 65535) continue;
    // The first candidate that accepts a TCP connection is used, so the order of
    // localProxyCandidates is the order of preference.
    if (platform::tcpConnects(url->host, static_cast<std::uint16_t>(*port), kProbeConnectTimeout)) {
      lastProbeResult_ = candidate;
      break;
    }
  }
  return lastProbeResult_;
}

std::optional<std::string> ReleaseClient::downloadProxy(std::string_view url) {
  auto parsed = base::parseUrl(url);
  // Loopback targets are never proxied. A URL that cannot be parsed falls through to the normal
  // proxy choice.
  if (parsed && isLoopbackName(parsed->host)) return std::nullopt;
  // A listening local proxy takes precedence over the proxy environment variables.
  if (auto local = liveLocalMixedProxy()) return local;
  return platform::proxyFromEnvironment(url, options_.environment);
}

platform::HttpRequest ReleaseClient::makeRequest(const std::string& url, std::chrono::milliseconds timeout) {
  platform::HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.headers.push_back({"User-Agent", userAgent()});
  auto proxy = downloadProxy(url);
  request.proxy = proxy ? platform::HttpProxy::through(*proxy) : platform::HttpProxy::direct();
  request.stallLimit = options_.limits.stall;
  return request;
}

base::Result<std::string> ReleaseClient::httpGet(const std::string& url) {
  platform::HttpRequest request = makeRequest(url, kApiTimeLimit);
  request.headers.push_back({"Accept", "application/vnd.github+json"});
  request.maxBodyBytes = kApiBodyLimit;
  auto response = platform::sendHttpRequest(request);
  if (!response) return base::fail(response.error());
  if (response->status == 200) {
    // A 200 reply with an empty body counts as a failure, since no release can be decoded from it.
    if (response->body.empty()) return base::fail("github api empty body");
    return std::move(response->body);
  }
  std::string_view shown = base::trimSpace(response->body);
  shown = shown.substr(0, kErrorBodyShown);
  std::string text(shown);
  // With an empty error body, the status line is shown instead, for example "github api http 403:
  // 403 Forbidden".
  if (text.empty()) text = base::format("%d %s", response->status, response->reason);
  return base::fail(base::format("github api http %d: %s", response->status, text));
}

base::Result<ghRelease> ReleaseClient::fetchJSON(const std::string& url) {
  auto body = httpGet(url);
  if (!body) return base::fail(body.error());
  return decodeRelease(*body);
}

base::Result<std::vector<ghRelease>> ReleaseClient::fetchJSONList(const std::string& url) {
  auto body = httpGet(url);
  if (!body) return base::fail(body.error());
  return decodeReleaseList(*body);
}

std::vector<std::string> ReleaseClient::downloadURLCandidates(const std::string& url) const {
  std::vector<std::string> candidates{url};
  const Endpoints& endpoints = options_.endpoints;
  std::string rawContentHost;
  if (auto raw = base::parseUrl(endpoints.rawContentBase)) {
    rawContentHost = raw->host + (raw->port.empty() ? "" : ":" + raw->port);
  }
  // A host counts when the URL contains it followed by "/". The raw-content host keeps its port,
  // so a server on a non-default port still matches.
  auto mentions = [&](const std::string& host) { return !host.empty() && url.find(host + "/") != std::string::npos; };
  bool onReleaseHosts = mentions(endpoints.releaseHost) || mentions(rawContentHost);
  if (onReleaseHosts) {
    for (const std::string& mirror : endpoints.mirrors) candidates.push_back(mirror + url);
  }
  return candidates;
}

base::Status ReleaseClient::downloadFile(const std::string& url, const std::filesystem::path& target) {
  return downloadFile(url, target, options_.limits.programBytes);
}

base::Status ReleaseClient::downloadFile(const std::string& url, const std::filesystem::path& target,
                                         std::uint64_t maxBytes) {
  std::optional<base::Error> last;
  for (const std::string& candidate : downloadURLCandidates(url)) {
    // Each candidate gets two tries, with a pause only after the first. With two mirrors, that is
    // three candidates and at most six attempts.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto done = downloadFileOnce(candidate, target, maxBytes);
      if (done) return {};
      last = done.error();
      // Whatever part of the file arrived is removed after each failure, so the next attempt
      // starts from an empty target.
      removeQuietly(target);
      // Mirrors serve the same file, and another try would bring the same bytes again.
      if (last->is(std::errc::file_too_large)) return base::fail(*last);
      if (attempt == 0) pause(kRetryPause);
    }
  }
  base::Error cause = last ? *last : base::Error("download failed");
  return base::fail(base::errorf("%w (network slow/blocked? try proxy or manual install of sing-box)", cause));
}

base::Status ReleaseClient::downloadFileOnce(const std::string& url, const std::filesystem::path& target) {
  return downloadFileOnce(url, target, options_.limits.programBytes);
}

base::Status ReleaseClient::downloadFileOnce(const std::string& url, const std::filesystem::path& target,
                                             std::uint64_t maxBytes) {
  platform::HttpRequest request = makeRequest(url, kDownloadTimeLimit);
  // maxBytes is clamped to what size_t can hold, which matters only where size_t is 32 bits.
  request.maxBodyBytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, std::numeric_limits<std::size_t>::max()));
  std::size_t received = 0;
  bool writeFailed = false;
  std::ofstream out;
  // The file is made when the first bytes arrive, the body of a failed reply included;
  // every failure removes it again.
  out.open(target, std::ios::binary | std::ios::trunc);
  if (!out) {
    return base::fail(
        base::Error::system("create " + base::pathToUtf8(target), std::make_error_code(std::errc::permission_denied)));
  }
  // Each chunk is written straight to disk. A write error makes the sink return false and sets
  // writeFailed, which is checked before the response, so the disk error is the one reported.
  request.bodySink = [&](std::string_view chunk) {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      writeFailed = true;
      return false;
    }
    received += chunk.size();
    return true;
  };
  auto response = platform::sendHttpRequest(request);
  auto failWith = [&](base::Error error) -> base::Status {
    out.close();
    removeQuietly(target);
    return base::fail(std::move(error));
  };
  if (writeFailed) {
    return failWith(
        base::Error::system("write " + base::pathToUtf8(target), std::make_error_code(std::errc::io_error)));
  }
  if (!response) return failWith(response.error());
  // A non-200 body may already be on disk through the sink; failWith removes it.
  if (response->status != 200) return failWith(base::Error(base::format("download http %d", response->status)));
  // truncated means the body went past maxBytes. The error carries file_too_large, which makes
  // downloadFile stop trying other candidates.
  if (response->truncated) return failWith(sizeLimitError("download", maxBytes));
  // Even with status 200, a reply shorter than kMinimumDownloadBytes is refused, so an empty or
  // stub reply is not taken for the file.
  if (received < kMinimumDownloadBytes) {
    return failWith(base::Error(base::format("download too small (%d bytes)", received)));
  }
  out.close();
  // Closing flushes buffered data, which can fail; fail() after close catches that, and the
  // partial file is removed.
  if (out.fail()) {
    removeQuietly(target);
    return base::fail(
        base::Error::system("close " + base::pathToUtf8(target), std::make_error_code(std::errc::io_error)));
  }
  return {};
}

base::Result<std::string> ReleaseClient::downloadSmallFile(const std::string& url) {
  std::optional<base::Error> last;
  // Unlike downloadFile, each candidate is tried only once and without a pause; the first 200
  // reply is returned as text.
  for (const std::string& candidate : downloadURLCandidates(url)) {
    platform::HttpRequest request = makeRequest(candidate, kApiTimeLimit);
    request.maxBodyBytes = kSmallFileLimit;
    auto response = platform::sendHttpRequest(request);
    if (!response) {
      last = response.error();
      continue;
    }
    if (response->status != 200) {
      last = base::Error(base::format("download http %d", response->status));
      continue;
    }
    return std::move(response->body);
  }
  return base::fail(last ? *last : base::Error("download failed"));
}

base::Status ReleaseClient::verifyDownload(const std::filesystem::path& file, const AssetIntegrity& integrity) {
  // Checksum files are fetched with downloadSmallFile, so they also go through the mirrors and the
  // 1 MiB limit.
  auto expected = expectedSha256(integrity, [this](const std::string& url) { return downloadSmallFile(url); });
  if (!expected) return base::fail(expected.error());
  return verifySha256(file, *expected, integrity.assetName);
}

base::Result<ghRelease> ReleaseClient::fetchNewestReleaseForRepo(const std::string& repository, bool includePrerelease,
                                                                 const AssetPicker& picker) {
  // Only the first page of 20 releases is examined; a suitable release beyond it is not found.
  auto releases = fetchJSONList(releaseApi(repository, "/releases?per_page=20"));
  if (!releases) return base::fail(releases.error());
  for (ghRelease& release : *releases) {
    // Drafts are always skipped, and prereleases are skipped unless asked for. The first remaining
    // release whose assets the picker accepts is returned.
    if (release.Draft || (release.Prerelease && !includePrerelease)) continue;
    if (picker(release.Assets)) return std::move(release);
  }
  return base::fail(base::format("no suitable %s release found", repository));
}

}  // namespace tarnwick::update
