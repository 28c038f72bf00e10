#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engines/engines.h"

namespace tarnwick::config {

inline constexpr std::string_view kDefaultConfigName = "config.json";
inline constexpr std::int64_t kDefaultDashboardPort = 9091;

// The program's own preferences, kept in "app.json" in the data folder.
struct AppSettings {
  std::string ActiveConfig{kDefaultConfigName};
  std::string CorePath;
  std::int64_t DashboardPort = kDefaultDashboardPort;
  bool AutoStartProxy = false;
  bool SystemProxy = true;
  bool TunMode = false;
  std::string CoreChannel = "pre";
  std::string Language = "zh";
  std::string CoreEngine{engines::kSingBoxName};
  std::string ShoesConfig;
  std::string ShoesSecret{engines::kShoesDefaultSecret};

  // The engine to run and its secret, with the defaults for a record that was not loaded.
  // The engine name is kept as text in the file and read here.
  engines::Engine engine() const { return engines::engineFromName(CoreEngine); }
  std::string shoesSecret() const {
    return ShoesSecret.empty() ? std::string(engines::kShoesDefaultSecret) : ShoesSecret;
  }

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

AppSettings DefaultAppSettings();

// Reads "app.json"; when there is none, writes and returns the defaults.
base::Result<AppSettings> LoadAppSettings();
base::Status SaveAppSettings(const AppSettings& settings);

// The one settings record of the running program, shared between the tray loop and its
// background tasks. Each change-and-save runs under one lock, so a save never writes a
// half-changed record.
class SharedSettings {
 public:
  explicit SharedSettings(AppSettings initial) : settings_(std::move(initial)) {}

  AppSettings snapshot() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }

  // Applies `change` to the record and saves it, under the lock.
  template <class Change>
  base::Status update(Change&& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
    return SaveAppSettings(settings_);
  }

 private:
  mutable std::mutex mutex_;
  AppSettings settings_;
};

}  // namespace tarnwick::config
