/*
 * Manages the user's configuration files in the data folder: naming, listing, deleting and
 * importing them. A managed name starts with "config" and ends with ".json"; the listing keeps
 * only such names and sorts them. Deletion and import take lockFileForEdit on the target file
 * before removing or writing it, release it, and then point AppSettings::ActiveConfig at a file
 * and save the settings. Import checks that the picked file holds a non-empty JSON object, derives
 * a cleaned stem from its name, picks the first name not yet taken, and turns inspectEmptyGroups'
 * findings into notes for the user.
 */
#include "config/config_files.h"
#include "config/config_files_internal.h"
#include "config/groups_internal.h"

#include <algorithm>

#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "config/document_access.h"
#include "config/file_lock.h"
#include "config/groups.h"
#include "paths/paths.h"

namespace tarnwick::config {
namespace {

// The settings file, which is never treated as a configuration.
constexpr std::string_view kSettingsFileName = "app.json";
// The highest numbered suffix tried for an import name; candidates run from -2 to -99.
constexpr int kMaxImportNumber = 99;

// Characters a stored name keeps: ASCII letters and digits, ".", "_", "-" and the letters
// of every script.
bool keepsInName(char32_t codePoint) {
  // In the ASCII range only the listed characters are kept, so blanks, brackets and slashes are
  // not; above it only letters are kept, so digits of other scripts and symbols are replaced.
  if (codePoint < 0x80) {
    char c = static_cast<char>(codePoint);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  }
  return base::isLetter(codePoint);
}

// Each run of characters that a name cannot keep becomes one "_".
std::string cleanName(std::string_view text) {
  std::string out;
  bool inRun = false;
  while (!text.empty()) {
    auto decoded = base::utf8::decode(text);
    // A byte that is not valid UTF-8 is skipped on its own and counts as a character the name
    // cannot keep.
    std::size_t length = decoded ? decoded->length : 1;
    if (decoded && keepsInName(decoded->codePoint)) {
      // The original bytes are copied, not re-encoded from the code point.
      out.append(text.substr(0, length));
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
    text.remove_prefix(length);
  }
  return out;
}

// Joins the group labels with ", "; the wording depends on whether a fallback outbound exists to
// fill them.
std::string importNote(const EmptyGroupReport& report) {
  std::string labels;
  for (const auto& label : report.labels) {
    if (!labels.empty()) labels += ", ";
    labels += label;
  }
  if (report.hasFallback) {
    return base::format(
        "Empty groups %s: the file is stored unchanged and they are filled with the fallback outbound at start.",
        labels);
  }
  return base::format(
      "Empty groups %s: there is no outbound to fill them with; add nodes (for example through a subscription) "
      "before starting.",
      labels);
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as an existing file; an error
  // while checking counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

base::Result<std::filesystem::path> ActiveConfigPath(const AppSettings& settings) {
  auto home = paths::HomeDir();
  if (!home) return base::fail(home.error());
  return *home / base::pathFromUtf8(settings.ActiveConfig);
}

bool IsDefaultConfigName(std::string_view name) {
  // For example " Config.JSON " counts as the default name.
  return base::equalsIgnoreCaseAscii(base::trimSpace(name), kDefaultConfigName);
}

bool isManagedConfigName(std::string_view name) {
  // The test is case-sensitive: "config.work.json", "config-old.json" and "configs.json" are
  // managed, "Config.json" is not.
  return name != kSettingsFileName && name.starts_with("config") && name.ends_with(".json");
}

base::Result<std::vector<std::string>> listConfigFilesIn(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return base::fail(base::Error::system("read folder " + base::pathToUtf8(folder), error));
  std::vector<std::string> names;
  // An error while advancing ends the loop and is reported after it.
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(error)) {
    if (error) break;
    std::error_code kindError;
    // An entry whose kind cannot be read is not skipped and is judged by its name alone.
    if (it->is_directory(kindError)) continue;
    std::string name = base::pathToUtf8(it->path().filename());
    if (isManagedConfigName(name)) names.push_back(std::move(name));
  }
  if (error) return base::fail(base::Error::system("read folder " + base::pathToUtf8(folder), error));
  // Byte order puts "config-x.json" before "config.a.json" before "config.json", since '-' < '.'
  // and 'a' < 'j'.
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<std::vector<std::string>> ListConfigFiles() {
  auto home = paths::HomeDir();
  if (!home) return base::fail(home.error());
  return listConfigFilesIn(*home);
}

base::Status DeleteConfigFile(AppSettings* settings, std::string_view rawName) {
  std::string name(base::trimSpace(rawName));
  // The name is checked after trimming, so " config.a.json " deletes "config.a.json".
  if (name.empty() || name == kSettingsFileName) return base::fail("invalid config name");
  if (!name.starts_with("config") || !name.ends_with(".json")) {
    return base::fail(base::format("not a managed config file: %s", name));
  }
  std::filesystem::path asPath = base::pathFromUtf8(name);
  // A name with folder parts, such as "config/../config.json", is refused, so only a file directly
  // in the data folder can be removed.
  if (asPath.filename() != asPath || asPath.has_root_name() || asPath.has_root_directory()) {
    return base::fail("invalid config name");
  }
  auto home = paths::HomeDir();
  if (!home) return base::fail(home.error());
  std::filesystem::path target = *home / asPath;
  {
    auto lock = lockFileForEdit(target);
    if (!lock) return base::fail(lock.error());
    std::error_code error;
    bool removed = std::filesystem::remove(target, error);
    // remove reports false without an error when there was nothing to remove; that is turned into
    // a not-found error, so deleting an absent file fails and the settings are left alone.
    if (!error && !removed) error = std::make_error_code(std::errc::no_such_file_or_directory);
    if (error) return base::fail(base::Error::system("remove " + base::pathToUtf8(target), error));
  }
  // The comparison uses the trimmed name and is exact, so an active name differing in case keeps
  // the settings unchanged.
  if (settings == nullptr || settings->ActiveConfig != name) return {};

  // When the listing fails or is empty, "config.json" becomes active even if no such file exists.
  // Otherwise a default-named file is preferred: with "config.a.json" and "config.json" left,
  // "config.json" is chosen; without one, the first in byte order is.
  std::string next(kDefaultConfigName);
  if (auto remaining = ListConfigFiles(); remaining && !remaining->empty()) {
    auto preferred = std::find_if(remaining->begin(), remaining->end(), IsDefaultConfigName);
    next = preferred != remaining->end() ? *preferred : remaining->front();
  }
  settings->ActiveConfig = next;
  (void)SaveAppSettings(*settings);
  return {};
}

std::string importStem(std::string_view pickedPath) {
  // Trace for "my nodes (1).json": the extension is dropped to "my nodes (1)", cleanName gives
  // "my_nodes_1_", and trimming gives "my_nodes_1".
  std::string last = base::pathToUtf8(base::pathFromUtf8(pickedPath).filename());
  // The extension is the part from the last "." of the file name on.
  if (auto dot = last.rfind('.'); dot != std::string::npos) last.erase(dot);
  std::string stem(base::trimChars(cleanName(last), "._-"));
  // A stem that trims to nothing, as "().json" does, or that is "app" in any case, becomes
  // "imported".
  if (stem.empty() || base::equalsIgnoreCaseAscii(stem, "app")) stem = "imported";
  return stem;
}

base::Result<ImportedConfig> ImportConfigFile(AppSettings& settings, std::string_view rawPath) {
  std::string_view pickedPath = base::trimSpace(rawPath);
  if (pickedPath.empty()) return base::fail("empty path");
  auto text = base::readFile(base::pathFromUtf8(pickedPath));
  if (!text) return base::fail(base::errorf("read: %w", text.error()));
  auto parsed = base::parseJson(*text);
  if (!parsed) return base::fail(base::errorf("not valid JSON: %w", parsed.error()));
  // A file holding the literal null is reported as empty rather than as the wrong kind.
  if (parsed->is_null()) return base::fail("empty config object");
  if (!parsed->is_object()) {
    return base::fail(base::errorf("not valid JSON: %w", base::Error("json: the top level is not an object")));
  }
  // "{}" is rejected, so an import always stores a configuration with at least one entry.
  if (parsed->empty()) return base::fail("empty config object");

  ImportedConfig result;
  EmptyGroupReport report = inspectEmptyGroups(*parsed);
  // Empty groups give only a note; the import goes on.
  if (!report.labels.empty()) result.notes.push_back(importNote(report));

  auto home = paths::HomeDir();
  if (!home) return base::fail(home.error());

  std::string stem = importStem(pickedPath);
  std::string name = "config." + stem + ".json";
  // Picking a file named "config.json" gives the stem "config"; the doubled name is replaced by
  // "config.imported.json".
  if (name == "config.config.json") name = "config.imported.json";
  // For example, importing "nodes.json" while "config.nodes.json" and "config.nodes-2.json" exist
  // stores "config.nodes-3.json".
  if (fileExists(*home / base::pathFromUtf8(name))) {
    // Numbered names up to 99; an existing file is never replaced.
    std::string free;
    for (int number = 2; number <= kMaxImportNumber && free.empty(); ++number) {
      std::string candidate = base::format("config.%s-%d.json", stem, number);
      if (!fileExists(*home / base::pathFromUtf8(candidate))) free = std::move(candidate);
    }
    if (free.empty()) {
      return base::fail(
          base::format("no free name for the imported config: %s and config.%s-2.json to config.%s-%d.json "
                       "are all taken",
                       name, stem, stem, kMaxImportNumber));
    }
    name = std::move(free);
  }

  std::filesystem::path target = *home / base::pathFromUtf8(name);
  {
    // The free name was chosen before the lock was taken, so it is checked again under it.
    auto lock = lockFileForEdit(target);
    if (!lock) return base::fail(lock.error());
    // Another import may have taken the name since it was chosen.
    if (fileExists(target)) return base::fail(base::format("config name already taken: %s", name));
    // The parsed document is written again, not the original text, and is freed by the rvalue
    // overload of saveUserFile.
    if (auto written = document::saveUserFile(target, std::move(*parsed)); !written) return base::fail(written.error());
  }
  result.name = name;
  // The caller's record names the new file even when saving the settings fails; the import still
  // succeeds and reports the failure in settingsError.
  settings.ActiveConfig = name;
  if (auto saved = SaveAppSettings(settings); !saved) result.settingsError = saved.error();
  return result;
}

}  // namespace tarnwick::config
