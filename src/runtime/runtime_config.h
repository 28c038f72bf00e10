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

// What a runtime file is derived with.
struct RuntimeOptions {
  // The engine's API service port; 0 or less means 9091.
  std::int64_t apiPort = kDefaultApiPort;
  bool tun = false;
  // The controller's secret for a configuration that sets none; empty adds none.
  std::string controllerSecret;
};

// What the clients of a derived runtime file need to know.
struct PreparedRuntime {
  // The secret its controller asks for: the configuration's own when it sets one, else the
  // one of the options (empty: none).
  std::string controllerSecret;
};

// The data folder joined with "runtime" and "config.runtime.json".
base::Result<std::filesystem::path> RuntimeConfigPath();

// Reads the active file, derives the runtime document and writes it to `runtimePath`.
// `apiPort` of 0 or less means 9091. With `tun`, the outgoing interface comes from `probe`.
base::Status PrepareRuntimeConfig(const std::filesystem::path& activePath, const std::filesystem::path& runtimePath,
                                  std::int64_t apiPort, bool tun);
base::Status PrepareRuntimeConfig(const std::filesystem::path& activePath, const std::filesystem::path& runtimePath,
                                  std::int64_t apiPort, bool tun, const NetworkProbe& probe);

base::Result<PreparedRuntime> PrepareRuntimeConfig(const std::filesystem::path& activePath,
                                                   const std::filesystem::path& runtimePath,
                                                   const RuntimeOptions& options, const NetworkProbe& probe);

// The runtime document for the active file, without writing it.
base::Result<base::Json> BuildRuntimeConfig(const std::filesystem::path& activePath, std::int64_t apiPort, bool tun,
                                            const NetworkProbe& probe);

}  // namespace tarnwick::runtime
