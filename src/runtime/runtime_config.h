#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "runtime/network_probe.h"

// The runtime configuration for sing-box: derived afresh from the active configuration on
// every start, written to "runtime/config.runtime.json" in the data folder. The active
// file is only read.
namespace tarnwick::runtime {

inline constexpr std::string_view kDefaultControllerAddress = "127.0.0.1:9090";
inline constexpr std::int64_t kDefaultApiPort = 9091;
inline constexpr std::string_view kApiListenAddress = "127.0.0.1";
inline constexpr std::string_view kCacheFileName = "cache.db";
inline constexpr std::string_view kTunCacheFileName = "cache-tun.db";
inline constexpr std::string_view kHttpClientTag = "tarnwick-http-client";
inline constexpr std::string_view kTunInboundTag = "tarnwick-tun";

// The data folder joined with "runtime" and "config.runtime.json".
base::Result<std::filesystem::path> RuntimeConfigPath();

// Reads the active file, derives the runtime document and writes it to `runtimePath`.
// `apiPort` of 0 or less means 9091. With `tun`, the outgoing interface comes from `probe`.
base::Status PrepareRuntimeConfig(const std::filesystem::path& activePath, const std::filesystem::path& runtimePath,
                                  std::int64_t apiPort, bool tun);
base::Status PrepareRuntimeConfig(const std::filesystem::path& activePath, const std::filesystem::path& runtimePath,
                                  std::int64_t apiPort, bool tun, const NetworkProbe& probe);

// The runtime document for the active file, without writing it.
base::Result<base::Json> BuildRuntimeConfig(const std::filesystem::path& activePath, std::int64_t apiPort, bool tun,
                                            const NetworkProbe& probe);
// The same steps on a document already in memory (changed in place).
base::Status deriveRuntimeDocument(base::Json& document, std::int64_t apiPort, bool tun, const NetworkProbe& probe);

// The individual steps, in the order the preparation runs them. Each changes the document
// in place; an entry of an unexpected kind counts as absent.
void ensureAPIService(base::Json& document, std::int64_t port);
void ensureClashAPI(base::Json& document);
void ensureCacheFile(base::Json& document, bool tun);
void preferLocalRuleSets(base::Json& document);
std::string pickProxyOutboundTag(const base::Json& document);
void ensureHTTPClient(base::Json& document);
void stripDirectDNSDetour(base::Json& document);
// (Group repairs: see groups.h.)
void applyTunMode(base::Json& document, bool tun, const NetworkProbe& probe);
void bindDirectOutbounds(base::Json& document, const std::string& interfaceName);
void disableAAAAInject(base::Json& document);
// sing-box 1.13 no longer accepts outbounds of type "wireguard"; each one becomes an entry
// of "endpoints" under the same tag, so groups and rules that name it keep working.
void moveWireGuardToEndpoints(base::Json& document);

}  // namespace tarnwick::runtime
