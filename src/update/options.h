#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/http_client.h"
#include "update/limits.h"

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

// Everything the update package takes from its surroundings.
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

// Stops whatever runs the engine (or the program) about to be replaced.
using StopCallback = std::function<void()>;

}  // namespace tarnwick::update
