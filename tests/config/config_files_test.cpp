/*
 * Tests the library of configuration files in the data folder: the path of the active file,
 * recognising the default name, listing, deleting and importing. A managed file is named
 * config.json or config.<name>.json. Deleting the active file picks another one and saves that
 * choice in app.json. Importing copies a picked file from outside the folder under a name derived
 * from its own, never over an existing file, makes it active, and returns notes about groups with
 * no members.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "config/app_settings.h"
#include "config/config_files.h"
#include "support/sandbox.h"

namespace tarnwick::config {
namespace {

class ConfigFilesTest : public testing::SandboxedTest {
 protected:
  // The folder is created here because the tests write into it directly, before any settings are
  // loaded.
  void SetUp() override {
    SandboxedTest::SetUp();
    std::filesystem::create_directories(dataDir());
  }
  // The default text is the smallest configuration that counts as non-empty.
  void put(std::string_view name, std::string_view text = "{\"log\":{}}") const {
    testing::writeFile(dataDir() / base::pathFromUtf8(name), text);
  }
  bool has(std::string_view name) const { return std::filesystem::exists(dataDir() / base::pathFromUtf8(name)); }
  // Reloads app.json to check what was saved; a failed load is recorded and an empty AppSettings
  // is returned.
  AppSettings savedSettings() const {
    auto loaded = LoadAppSettings();
    EXPECT_TRUE(loaded.has_value());
    return loaded.value_or(AppSettings{});
  }
  // A picked file outside the data folder.
  std::string pick(std::string_view fileName, std::string_view text) const {
    auto path = home() / "Downloads" / base::pathFromUtf8(fileName);
    testing::writeFile(path, text);
    return base::pathToUtf8(path);
  }
};

TEST_F(ConfigFilesTest, ActivePathAndDefaultName) {
  AppSettings settings;
  settings.ActiveConfig = "config.work.json";
  // The path is the data folder joined with the ActiveConfig name.
  auto path = ActiveConfigPath(settings);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, dataDir() / "config.work.json");
  // The default name is matched after trimming and without regard to case.
  for (const char* name : {"config.json", " CONFIG.JSON ", "Config.Json"})
    EXPECT_TRUE(IsDefaultConfigName(name)) << name;
  for (const char* name : {"config.a.json", "config.json.bak", ""}) EXPECT_FALSE(IsDefaultConfigName(name)) << name;
}

// Only the exact forms config.json and config.<x>.json are listed: app.json, notes.json,
// "Config.json" and folders are dropped. The listing is in byte order, so "config.a.json" and
// "config.b.json" come before "config.json" because 'a' and 'b' sort before 'j'.
TEST_F(ConfigFilesTest, ListingKeepsOnlyManagedFilesInByteOrder) {
  for (const char* name : {"config.json", "config.b.json", "config.a.json", "app.json", "Config.json", "notes.json"}) {
    put(name);
  }
  std::filesystem::create_directories(dataDir() / "configs.json");
  std::filesystem::create_directories(dataDir() / "configs");
  auto names = ListConfigFiles();
  ASSERT_TRUE(names.has_value()) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"config.a.json", "config.b.json", "config.json"}));
}

// Names are trimmed before checking. Empty names, app.json and names with path parts are invalid;
// other unmanaged names are quoted in the error after trimming; a managed but missing file yields
// the system's removal error. With null settings no settings are touched.
TEST_F(ConfigFilesTest, DeleteRefusesNamesOutsideTheLibrary) {
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid config name"},
      {"  ", "invalid config name"},
      {"app.json", "invalid config name"},
      {"settings.json", "not a managed config file: settings.json"},
      {" notes.txt ", "not a managed config file: notes.txt"},
      {"config/../app.json", "invalid config name"},
      {"config.missing.json", nullptr},  // a removal error of the system
  };
  put("app.json");
  for (const auto& c : cases) {
    auto status = DeleteConfigFile(nullptr, c.name);
    ASSERT_FALSE(status.has_value()) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(status.error().text(), c.error) << c.name;
    } else {
      EXPECT_TRUE(status.error().is(std::errc::no_such_file_or_directory)) << status.error().text();
    }
  }
  EXPECT_TRUE(has("app.json"));
}

TEST_F(ConfigFilesTest, DeletingTheActiveFileChoosesAnother) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* deleted;
    const char* nextActive;
  };
  // After the active file goes, config.json is preferred if it exists, otherwise the first
  // remaining file in listing order, otherwise "config.json" even though no such file is there.
  const Case cases[] = {
      {"default file preferred", {"config.a.json", "config.json", "config.old.json"}, "config.old.json", "config.json"},
      {"else the first remaining",
       {"config.b.json", "config.c.json", "config.old.json"},
       "config.old.json",
       "config.b.json"},
      {"nothing left: default name", {"config.old.json"}, "config.old.json", "config.json"},
  };
  for (const auto& c : cases) {
    // The folder is emptied between cases, which also removes the app.json saved by the previous
    // case.
    for (const auto& entry : std::filesystem::directory_iterator(dataDir())) std::filesystem::remove(entry.path());
    for (const auto& file : c.files) put(file);
    AppSettings settings;
    settings.ActiveConfig = c.deleted;
    // Surrounding spaces and tabs are trimmed from the name.
    auto status = DeleteConfigFile(&settings, std::string(" ") + c.deleted + "\t");
    ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error().text();
    EXPECT_FALSE(has(c.deleted)) << c.name;
    EXPECT_EQ(settings.ActiveConfig, c.nextActive) << c.name;
    // The new choice is saved to app.json, not only set in memory.
    EXPECT_EQ(savedSettings().ActiveConfig, c.nextActive) << c.name;
  }

  // Deleting another file leaves the settings alone.
  put("config.x.json");
  AppSettings settings;
  settings.ActiveConfig = "config.json";
  ASSERT_TRUE(DeleteConfigFile(&settings, "config.x.json").has_value());
  // Deleting a file that isn't active leaves ActiveConfig as it was.
  EXPECT_EQ(settings.ActiveConfig, "config.json");
}

TEST_F(ConfigFilesTest, ImportNamesFollowThePickedFile) {
  struct Case {
    const char* picked;
    const char* stored;
  };
  // From the rows: the extension is dropped; runs of spaces, brackets or dashes become one
  // underscore and trailing ones vanish; dots and non-ASCII letters stay. A stem that leaves
  // nothing, or is "app", becomes "imported".
  const Case cases[] = {
      {"my nodes (1).json", "config.my_nodes_1.json"},
      {"节点.json", "config.节点.json"},
      {"app.json", "config.imported.json"},
      {".json", "config.imported.json"},
      {"--__.json", "config.imported.json"},
      {"work.backup.json", "config.work.backup.json"},
      {"Ünïcode—dash.txt", "config.Ünïcode_dash.json"},
  };
  for (const auto& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(dataDir())) std::filesystem::remove(entry.path());
    AppSettings settings;
    // The picked path is trimmed before it is opened.
    auto imported = ImportConfigFile(settings, "  " + pick(c.picked, R"({"log":{"level":"warn"}})") + " ");
    ASSERT_TRUE(imported.has_value()) << c.picked << ": " << imported.error().text();
    EXPECT_EQ(imported->name, c.stored) << c.picked;
    EXPECT_TRUE(imported->notes.empty());
    EXPECT_FALSE(imported->settingsError.has_value());
    EXPECT_TRUE(has(c.stored)) << c.picked;
    EXPECT_EQ(settings.ActiveConfig, c.stored);
    EXPECT_EQ(savedSettings().ActiveConfig, c.stored);
  }
}

TEST_F(ConfigFilesTest, ImportStoresTheParsedDocumentNeverOverwriting) {
  // The picked file is named config.json: the first copy is stored as config.imported.json and the
  // later ones as config.config-2.json and config.config-3.json.
  std::string picked = pick("config.json", "{\"z\": 1,\n\"a\": \"<&>\"}");
  AppSettings settings;
  const char* expected[] = {"config.imported.json", "config.config-2.json", "config.config-3.json"};
  for (const char* name : expected) {
    auto imported = ImportConfigFile(settings, picked);
    ASSERT_TRUE(imported.has_value()) << imported.error().text();
    EXPECT_EQ(imported->name, name);
  }
  // The stored copy is the parsed document written again: keys sorted, two-space indentation, <, &
  // and > escaped, and no final newline.
  EXPECT_EQ(testing::readFile(dataDir() / "config.config-2.json"),
            "{\n  \"a\": \"\\u003c\\u0026\\u003e\",\n  \"z\": 1\n}");

  // With the plain name and every numbered name up to 99 taken, the import fails and
  // no file changes.
  std::string other = pick("full.json", R"({"new":true})");
  put("config.full.json", "plain");
  for (int n = 2; n <= 99; ++n) put("config.full-" + std::to_string(n) + ".json", "numbered");
  settings.ActiveConfig = "config.json";
  auto full = ImportConfigFile(settings, other);
  ASSERT_FALSE(full.has_value());
  // The error names the plain target name, not the last numbered one tried.
  EXPECT_NE(full.error().text().find("config.full.json"), std::string::npos) << full.error().text();
  EXPECT_EQ(testing::readFile(dataDir() / "config.full.json"), "plain");
  EXPECT_EQ(testing::readFile(dataDir() / "config.full-99.json"), "numbered");
  // A failed import leaves the active file unchanged.
  EXPECT_EQ(settings.ActiveConfig, "config.json");
}

TEST_F(ConfigFilesTest, ImportRefusesUnusableFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    const char* prefix;
  };
  // Error prefixes by cause: a missing file gives "read: ", bad JSON or a list gives "not valid
  // JSON: ", and an empty object or null gives "empty config object".
  const Case cases[] = {
      {"missing", std::nullopt, "read: "},
      {"not JSON", std::string("{oops"), "not valid JSON: "},
      {"a list", std::string("[1]"), "not valid JSON: "},
      {"empty object", std::string("{ }"), "empty config object"},
      {"null", std::string("null"), "empty config object"},
  };
  for (const auto& c : cases) {
    std::string path = c.content ? pick("x.json", *c.content) : base::pathToUtf8(home() / "nowhere.json");
    AppSettings settings;
    auto imported = ImportConfigFile(settings, path);
    ASSERT_FALSE(imported.has_value()) << c.name;
    EXPECT_TRUE(imported.error().text().starts_with(c.prefix)) << c.name << ": " << imported.error().text();
    EXPECT_FALSE(has("config.x.json")) << c.name;
  }
  AppSettings settings;
  // A path of only whitespace is trimmed to nothing and refused before any read.
  auto empty = ImportConfigFile(settings, " \t");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "empty path");
}

TEST_F(ConfigFilesTest, ImportNotesEmptyGroupsAndStoresTheFileUnchanged) {
  const char* text =
      R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":[]},{"type":"direct","tag":"direct"}]})";
  AppSettings settings;
  auto imported = ImportConfigFile(settings, pick("template.json", text));
  ASSERT_TRUE(imported.has_value()) << imported.error().text();
  // One note names the empty group by type and tag, as "selector[proxy]".
  ASSERT_EQ(imported->notes.size(), 1u);
  EXPECT_NE(imported->notes[0].find("selector[proxy]"), std::string::npos);
  auto stored = base::parseDocument(testing::readFile(dataDir() / "config.template.json"));
  ASSERT_TRUE(stored.has_value());
  // Compared as parsed documents because the stored text is written again; the content itself is
  // unchanged.
  EXPECT_EQ(*stored, *base::parseDocument(text));

  // Without any fallback the note says something else.
  auto bare = ImportConfigFile(settings, pick("bare.json", R"({"outbounds":[{"type":"urltest","tag":"auto"}]})"));
  ASSERT_TRUE(bare.has_value());
  ASSERT_EQ(bare->notes.size(), 1u);
  EXPECT_NE(bare->notes[0], imported->notes[0]);
  EXPECT_NE(bare->notes[0].find("urltest[auto]"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::config
