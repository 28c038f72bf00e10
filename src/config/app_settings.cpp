/*
 * Reads, writes and normalises the program's preferences record kept in app.json. parseAppSettings
 * starts from the defaults, applies each key of the top-level JSON object through applyKey in
 * document order, then lets normalize replace values outside the accepted sets.
 * serializeAppSettings gives the matching text, and writeSettings replaces the file whole with the
 * private file mode. LoadAppSettings, SaveAppSettings and EnsureControllerSecret get the path from
 * paths::AppConfigPath and write only while holding lockFileForEdit. LoadAppSettings and
 * EnsureControllerSecret read the file again after taking the lock, so a file another process
 * stored in the meantime is used instead of being overwritten.
 */
#include "config/app_settings.h"
#include "config/app_settings_internal.h"

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "config/file_lock.h"
#include "paths/paths.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace tarnwick::config {
namespace {

// Applies one key of the file to the record. Keys match without regard to letter case;
// null leaves the default in place; any other value of the wrong kind is an error.
base::Status applyKey(AppSettings& settings, const std::string& key, const base::OrderedJson& value) {
  // The message quotes the key as it is spelled in the file, not the lower-cased form used for
  // matching.
  auto typeError = [&key](const char* expected) { return base::fail("app.json: \"" + key + "\" must be " + expected); };
  auto setString = [&](std::string& field) -> base::Status {
    if (value.is_null()) return {};
    if (!value.is_string()) return typeError("a string");
    field = value.get<std::string>();
    return {};
  };
  auto setBool = [&](bool& field) -> base::Status {
    if (value.is_null()) return {};
    if (!value.is_boolean()) return typeError("true or false");
    field = value.get<bool>();
    return {};
  };

  // Keys differing only in case, such as "Language" and "language", are distinct JSON keys; both
  // are applied in document order, so the later one wins.
  std::string name = base::toLowerAscii(key);
  if (name == "active_config") return setString(settings.ActiveConfig);
  if (name == "core_path") return setString(settings.CorePath);
  if (name == "dashboard_port") {
    if (value.is_null()) return {};
    // Both signed and unsigned integers count as integers here, so signed values take this branch;
    // floats such as 9091.0 fall through to the type error. Zero or negative ports are accepted
    // here and replaced later by normalize.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      settings.DashboardPort = value.get<std::int64_t>();
      return {};
    }
    // An unsigned value above INT64_MAX would not fit the field, so it is reported as a type error
    // rather than wrapped.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) {
      settings.DashboardPort = static_cast<std::int64_t>(value.get<std::uint64_t>());
      return {};
    }
    return typeError("a whole number");
  }
  if (name == "auto_start_proxy") return setBool(settings.AutoStartProxy);
  if (name == "system_proxy") return setBool(settings.SystemProxy);
  if (name == "tun_mode") return setBool(settings.TunMode);
  if (name == "core_channel") return setString(settings.CoreChannel);
  if (name == "language") return setString(settings.Language);
  if (name == "core_engine") return setString(settings.CoreEngine);
  if (name == "shoes_config") return setString(settings.ShoesConfig);
  if (name == "shoes_secret") return setString(settings.ShoesSecret);
  if (name == "controller_secret") return setString(settings.ControllerSecret);
  // Unknown keys are ignored, so a file with extra entries still loads.
  return {};
}

// The comparisons are exact: "EN" becomes "zh", "Stable" becomes "pre", and any unknown engine
// name becomes sing-box. CorePath, ShoesConfig and ControllerSecret are left as they are, even
// when empty.
void normalize(AppSettings& settings) {
  if (settings.ActiveConfig.empty()) settings.ActiveConfig = kDefaultConfigName;
  if (settings.DashboardPort <= 0) settings.DashboardPort = kDefaultDashboardPort;
  if (settings.Language != "en" && settings.Language != "zh") settings.Language = "zh";
  if (settings.CoreChannel != "stable" && settings.CoreChannel != "pre") settings.CoreChannel = "pre";
  if (settings.CoreEngine != engines::kShoesName && settings.CoreEngine != engines::kSingBoxName) {
    settings.CoreEngine = engines::kSingBoxName;
  }
  if (settings.ShoesSecret.empty()) settings.ShoesSecret = engines::kShoesDefaultSecret;
}

// 16 random bytes: guessing is out of reach, and hexadecimal digits pass unescaped through
// JSON, YAML, HTTP headers and query strings.
constexpr std::size_t kControllerSecretBytes = 16;

// Stores the record; the caller holds the file's edit lock.
base::Status writeSettings(const std::filesystem::path& path, const AppSettings& settings) {
  // Writes the file whole through replaceFile, so a reader sees either the old record or the new
  // one.
  return platform::replaceFile(path, serializeAppSettings(settings), base::kPrivateFileMode);
}

}  // namespace

// The defaults are the member initialisers of AppSettings.
AppSettings DefaultAppSettings() { return AppSettings{}; }

base::Result<AppSettings> parseAppSettings(std::string_view text) {
  auto document = base::parseOrderedJson(text);
  if (!document) return base::fail(document.error());
  // Valid JSON of another kind, such as "[]" or "3", is rejected here.
  if (!document->is_object()) return base::fail("app.json: the top level must be an object");
  AppSettings settings = DefaultAppSettings();
  for (auto it = document->begin(); it != document->end(); ++it) {
    // The first bad key ends the parse with its error; no partly applied record is returned.
    if (auto applied = applyKey(settings, it.key(), it.value()); !applied) return base::fail(applied.error());
  }
  normalize(settings);
  return settings;
}

// ActiveConfig and the flags are always written; an empty optional string is left out, and parsing
// it back then yields the member default (sing-box for an empty CoreEngine).
std::string serializeAppSettings(const AppSettings& settings) {
  base::OrderedJson document = base::OrderedJson::object();
  document["active_config"] = settings.ActiveConfig;
  if (!settings.CorePath.empty()) document["core_path"] = settings.CorePath;
  document["dashboard_port"] = settings.DashboardPort;
  document["auto_start_proxy"] = settings.AutoStartProxy;
  document["system_proxy"] = settings.SystemProxy;
  document["tun_mode"] = settings.TunMode;
  document["core_channel"] = settings.CoreChannel;
  document["language"] = settings.Language;
  if (!settings.CoreEngine.empty()) document["core_engine"] = settings.CoreEngine;
  if (!settings.ShoesConfig.empty()) document["shoes_config"] = settings.ShoesConfig;
  if (!settings.ShoesSecret.empty()) document["shoes_secret"] = settings.ShoesSecret;
  if (!settings.ControllerSecret.empty()) document["controller_secret"] = settings.ControllerSecret;
  return base::writeDocument(document);
}

base::Result<AppSettings> LoadAppSettings() {
  auto path = paths::AppConfigPath();
  if (!path) return base::fail(path.error());
  auto text = base::readFile(*path);
  // A file that exists but does not parse is reported as an error, not replaced by the defaults.
  if (text) return parseAppSettings(*text);
  // Read errors other than a missing file, such as a denied permission, are passed on.
  if (!text.error().is(std::errc::no_such_file_or_directory)) return base::fail(text.error());

  // The defaults are stored unless another process stored a file in the meantime.
  AppSettings defaults = DefaultAppSettings();
  // Storing the defaults is best effort: when the folder or the lock cannot be had, the defaults
  // are still returned.
  if (!platform::createDirectories(path->parent_path(), base::kFolderMode)) return defaults;
  auto lock = lockFileForEdit(*path);
  if (!lock) return defaults;
  // Read again under the lock, because another process may have stored the file between the first
  // read and the lock.
  auto again = base::readFile(*path);
  if (again) return parseAppSettings(*again);
  // The defaults are written only when the file is still missing; a write failure is ignored and
  // the defaults are returned anyway.
  if (again.error().is(std::errc::no_such_file_or_directory)) (void)writeSettings(*path, defaults);
  return defaults;
}

// Replaces the whole file with the caller's record; values another process stored meanwhile are
// overwritten.
base::Status SaveAppSettings(const AppSettings& settings) {
  auto path = paths::AppConfigPath();
  if (!path) return base::fail(path.error());
  if (auto created = platform::createDirectories(path->parent_path(), base::kFolderMode); !created) return created;
  auto lock = lockFileForEdit(*path);
  if (!lock) return base::fail(lock.error());
  return writeSettings(*path, settings);
}

base::Status EnsureControllerSecret(AppSettings& settings) {
  // A record that already has a secret needs no file access at all.
  if (!settings.ControllerSecret.empty()) return {};
  auto path = paths::AppConfigPath();
  if (!path) return base::fail(path.error());
  if (auto created = platform::createDirectories(path->parent_path(), base::kFolderMode); !created) return created;
  auto lock = lockFileForEdit(*path);
  if (!lock) return base::fail(lock.error());
  // The file as it is now, so that nothing another process saved meanwhile is lost.
  AppSettings stored = settings;
  if (auto text = base::readFile(*path)) {
    auto parsed = parseAppSettings(*text);
    if (!parsed) return base::fail(parsed.error());
    // When the file exists, its record is what gets written back, so the caller's other unsaved
    // fields are not stored here.
    stored = std::move(*parsed);
    if (!stored.ControllerSecret.empty()) {
      // A secret found in the file is adopted, so every process ends up with the same one.
      settings.ControllerSecret = stored.ControllerSecret;
      return {};
    }
  } else if (!text.error().is(std::errc::no_such_file_or_directory)) {
    return base::fail(text.error());
  }
  // The secret is the hexadecimal text of kControllerSecretBytes random bytes.
  auto secret = platform::secureRandomHex(kControllerSecretBytes);
  if (!secret) return base::fail(base::errorf("controller secret: %w", secret.error()));
  stored.ControllerSecret = *secret;
  // Kept for this run even when it cannot be stored; the next save tries again.
  settings.ControllerSecret = std::move(*secret);
  // On a write failure the caller's record keeps the new secret, but the file does not.
  if (auto written = writeSettings(*path, stored); !written) return written;
  // A file made by an older version may be readable by everyone; the secret is not.
  std::error_code ignored;
  std::filesystem::permissions(*path, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                               std::filesystem::perm_options::remove, ignored);
  return {};
}

}  // namespace tarnwick::config
