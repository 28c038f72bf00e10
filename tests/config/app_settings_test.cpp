/*
 * Tests how the application settings file app.json in the sandbox data folder is loaded,
 * normalised, saved and given a controller secret. LoadAppSettings writes the defaults only when
 * the file is missing. parseAppSettings matches keys without regard to case, replaces out-of-range
 * values with defaults and refuses wrongly typed ones. Saving replaces the file through a
 * temporary and leaves a lock file beside it. EnsureControllerSecret makes a random secret once
 * and merges it into what the file holds at that moment, and SharedSettings saves every update.
 */
#include "config/app_settings_internal.h"

#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "support/sandbox.h"

namespace tarnwick::config {
namespace {

using testing::readFile;
using testing::writeFile;

class SettingsTest : public testing::SandboxedTest {
 protected:
  // The file that LoadAppSettings and SaveAppSettings read and write, inside the sandbox's data
  // folder.
  std::filesystem::path appJson() const { return dataDir() / "app.json"; }
};

TEST_F(SettingsTest, FirstRunWritesTheDefaults) {
  auto loaded = LoadAppSettings();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, DefaultAppSettings());
  // The exact text pins the format: two-space indentation, keys in this fixed order rather than
  // sorted, and no newline after the closing brace; core_path and controller_secret do not appear
  // in the default file.
  EXPECT_EQ(readFile(appJson()),
            "{\n"
            "  \"active_config\": \"config.json\",\n"
            "  \"dashboard_port\": 9091,\n"
            "  \"auto_start_proxy\": false,\n"
            "  \"system_proxy\": true,\n"
            "  \"tun_mode\": false,\n"
            "  \"core_channel\": \"pre\",\n"
            "  \"language\": \"zh\",\n"
            "  \"core_engine\": \"sing-box\",\n"
            "  \"shoes_secret\": \"quorvane\"\n"
            "}");
}

// Missing keys take their defaults in memory (system proxy on, port 9091), yet the file keeps its
// own text: loading never fills it in.
TEST_F(SettingsTest, LoadDoesNotRewriteAnExistingFile) {
  writeFile(appJson(), R"({"language":"en"})");
  auto loaded = LoadAppSettings();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->Language, "en");
  EXPECT_TRUE(loaded->SystemProxy);
  EXPECT_EQ(loaded->DashboardPort, 9091);
  EXPECT_EQ(readFile(appJson()), R"({"language":"en"})");
}

// One table row: the file text to parse, the settings key to inspect, and the value expected after
// parsing, written as text.
struct NormaliseCase {
  const char* file;
  const char* field;
  std::string expected;
};

// Renders one setting as text so that rows of different types can share one comparison; an unknown
// key gives "?", which no expected value equals.
std::string fieldValue(const AppSettings& settings, std::string_view field) {
  if (field == "language") return settings.Language;
  if (field == "core_channel") return settings.CoreChannel;
  if (field == "core_engine") return settings.CoreEngine;
  if (field == "dashboard_port") return std::to_string(settings.DashboardPort);
  if (field == "active_config") return settings.ActiveConfig;
  if (field == "shoes_secret") return settings.ShoesSecret;
  if (field == "core_path") return settings.CorePath;
  if (field == "system_proxy") return settings.SystemProxy ? "true" : "false";
  return "?";
}

// The rows show that values are case-sensitive while keys are not: "EN" falls back to "zh" but the
// key "LANGUAGE" still sets "en". Ports of zero or below, empty names, a null value and unknown
// channels or engines fall back to the defaults, and unknown keys are ignored.
TEST(AppSettingsParseTest, NormalisesOutOfRangeValues) {
  const NormaliseCase cases[] = {
      {R"({"language":"fr"})", "language", "zh"},
      {R"({"language":"EN"})", "language", "zh"},
      {R"({"language":"en"})", "language", "en"},
      {R"({"core_channel":"Stable"})", "core_channel", "pre"},
      {R"({"core_channel":"stable"})", "core_channel", "stable"},
      {R"({"core_engine":"Sing-Box"})", "core_engine", "sing-box"},
      {R"({"core_engine":"shoes"})", "core_engine", "shoes"},
      {R"({"dashboard_port":-1})", "dashboard_port", "9091"},
      {R"({"dashboard_port":0})", "dashboard_port", "9091"},
      {R"({"dashboard_port":19091})", "dashboard_port", "19091"},
      {R"({"active_config":""})", "active_config", "config.json"},
      {R"({"shoes_secret":""})", "shoes_secret", "quorvane"},
      {R"({"LANGUAGE":"en"})", "language", "en"},
      {R"({"Core_Path":"C:\\sb.exe"})", "core_path", "C:\\sb.exe"},
      {R"({"language":null})", "language", "zh"},
      {R"({"system_proxy":false,"unknown":[1,2]})", "system_proxy", "false"},
  };
  for (const auto& c : cases) {
    auto parsed = parseAppSettings(c.file);
    ASSERT_TRUE(parsed) << c.file << ": " << parsed.error().text();
    EXPECT_EQ(fieldValue(*parsed, c.field), c.expected) << c.file;
  }
}

TEST(AppSettingsParseTest, RefusesBrokenFiles) {
  // Refused are files that are not a JSON object (empty, cut short, an array or a string) and
  // known keys of the wrong type: a quoted or fractional port, a string for a flag, a number for
  // text. A null for language, by contrast, is accepted above.
  for (const char* file : {"", "{", "[]", "\"text\"", R"({"dashboard_port":"9091"})", R"({"dashboard_port":9091.5})",
                           R"({"tun_mode":"yes"})", R"({"language":1})"}) {
    EXPECT_FALSE(parseAppSettings(file)) << file;
  }
}

TEST_F(SettingsTest, WronglyTypedValueFailsTheLoad) {
  writeFile(appJson(), R"({"dashboard_port":"9091"})");
  auto loaded = LoadAppSettings();
  ASSERT_FALSE(loaded);
  // The load error has to name the offending key so the user can find it in the file.
  EXPECT_NE(loaded.error().text().find("dashboard_port"), std::string::npos) << loaded.error().text();
}

TEST_F(SettingsTest, SaveRoundTripsAndEscapesHtmlCharacters) {
  AppSettings settings = DefaultAppSettings();
  settings.CorePath = "C:\\tools\\a&b<c>.exe";
  settings.ShoesConfig = "/home/me/shoes.yaml";
  settings.TunMode = true;
  ASSERT_TRUE(SaveAppSettings(settings));

  std::string text = readFile(appJson());
  EXPECT_NE(text.find(R"("core_path": "C:\\tools\\a\u0026b\u003cc\u003e.exe")"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  auto reloaded = LoadAppSettings();
  ASSERT_TRUE(reloaded) << reloaded.error().text();
  // Comparing the whole struct proves CorePath, ShoesConfig and TunMode all come back unchanged.
  EXPECT_EQ(*reloaded, settings);

  // Only the file and the lock file of its edits are left in the folder: the temporary
  // file was renamed over it.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dataDir())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{".app.json.lock", "app.json"}));
}

// Exactly 32 lowercase hexadecimal characters; an uppercase digit or any other length fails.
bool isHexSecret(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(SettingsTest, ControllerSecretIsMadeOnceAndKept) {
  auto first = LoadAppSettings();
  ASSERT_TRUE(first) << first.error().text();
  // The first load writes the defaults without a secret; only EnsureControllerSecret makes one.
  EXPECT_TRUE(first->ControllerSecret.empty());
  ASSERT_TRUE(EnsureControllerSecret(*first));
  const std::string secret = first->ControllerSecret;
  EXPECT_TRUE(isHexSecret(secret)) << secret;
  // Stored at once, after the other keys, which keep their values.
  auto stored = parseAppSettings(readFile(appJson()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *first);
  // controller_secret is the last key, and the file still ends with the brace and no newline.
  EXPECT_TRUE(readFile(appJson()).ends_with("\"controller_secret\": \"" + secret + "\"\n}")) << readFile(appJson());

  // The next run finds it.
  auto second = LoadAppSettings();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ControllerSecret, secret);
  // Calling it again with a secret already present keeps that secret.
  ASSERT_TRUE(EnsureControllerSecret(*second));
  EXPECT_EQ(second->ControllerSecret, secret);

  // Another installation gets another one.
  std::filesystem::remove(appJson());
  auto fresh = LoadAppSettings();
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(EnsureControllerSecret(*fresh));
  EXPECT_TRUE(isHexSecret(fresh->ControllerSecret)) << fresh->ControllerSecret;
  // A fresh file gets a new random secret, so two installations don't share one.
  EXPECT_NE(fresh->ControllerSecret, secret);
}

#ifndef _WIN32
TEST_F(SettingsTest, FileWithTheSecretIsForItsOwnerAlone) {
  namespace fs = std::filesystem;
  // Masked to the permission bits, so file type bits don't affect the comparison.
  auto mode = [this] { return fs::status(appJson()).permissions() & fs::perms::mask; };
  const auto ownerReadWrite = fs::perms::owner_read | fs::perms::owner_write;

  auto fresh = LoadAppSettings();
  ASSERT_TRUE(fresh);
  // The first load already creates the file as 0600, even though it holds no secret yet.
  EXPECT_EQ(mode(), ownerReadWrite);

  // A file an older version left readable by everyone is closed when the secret goes in.
  std::filesystem::remove(appJson());
  writeFile(appJson(), R"({"language":"en"})");
  fs::permissions(appJson(), ownerReadWrite | fs::perms::group_read | fs::perms::others_read);
  auto older = LoadAppSettings();
  ASSERT_TRUE(older);
  ASSERT_TRUE(EnsureControllerSecret(*older));
  EXPECT_EQ(mode(), ownerReadWrite);
}
#endif

// EnsureControllerSecret reads the file again before writing, so a change made after this load
// (tun_mode here) survives, and the older file's keys keep their values.
TEST_F(SettingsTest, ControllerSecretJoinsAnOlderFileAndTakesOneStoredMeanwhile) {
  writeFile(appJson(), R"({"language":"en","core_path":"/opt/sb"})");
  auto loaded = LoadAppSettings();
  ASSERT_TRUE(loaded);
  // Another process stored a change after this one loaded the file.
  writeFile(appJson(), R"({"language":"en","core_path":"/opt/sb","tun_mode":true})");
  ASSERT_TRUE(EnsureControllerSecret(*loaded));
  auto stored = parseAppSettings(readFile(appJson()));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->TunMode);
  EXPECT_EQ(stored->CorePath, "/opt/sb");
  EXPECT_EQ(stored->ControllerSecret, loaded->ControllerSecret);

  // A secret that is there already is taken, not replaced.
  writeFile(appJson(), R"({"controller_secret":"chosen-elsewhere"})");
  AppSettings other = DefaultAppSettings();
  // The file already holds a secret, so it is adopted and the file is left byte for byte as it
  // was.
  ASSERT_TRUE(EnsureControllerSecret(other));
  EXPECT_EQ(other.ControllerSecret, "chosen-elsewhere");
  EXPECT_EQ(readFile(appJson()), R"({"controller_secret":"chosen-elsewhere"})");
}

TEST_F(SettingsTest, SharedSettingsSavesEachChange) {
  SharedSettings shared(DefaultAppSettings());
  // update applies the change under the object's control and saves it, so a separate load sees
  // "en" at once.
  ASSERT_TRUE(shared.update([](AppSettings& s) { s.Language = "en"; }));
  EXPECT_EQ(shared.snapshot().Language, "en");
  auto reloaded = LoadAppSettings();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->Language, "en");
}

}  // namespace
}  // namespace tarnwick::config
