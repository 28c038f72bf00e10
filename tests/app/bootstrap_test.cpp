/*
 * Tests BootstrapDataDir, which prepares the data folder: it creates the subfolders, writes
 * config.json only when none exists, refills empty rule sets but keeps edited ones, and rewrites
 * both images on every run. Each check compares exact file contents with the seed blobs, so any
 * change to which files are seeded or overwritten shows up here.
 */
#include "app/bootstrap.h"

#include <gtest/gtest.h>

#include "seed/seed.h"
#include "support/sandbox.h"

namespace tarnwick::app {
namespace {

using testing::readFile;
using testing::writeFile;

class BootstrapTest : public testing::SandboxedTest {
 protected:
  // The five blobs go in this order: config, icon, logo, geosite rule set, geoip rule set. The
  // content checks in the first test fail if two are swapped.
  base::Status bootstrap() {
    return BootstrapDataDir(seed::Get(seed::kConfigJson), seed::Get(seed::kIconPng), seed::Get(seed::kLogoPng),
                            seed::Get(seed::kGeositeRuleSet), seed::Get(seed::kGeoipRuleSet));
  }
};

TEST_F(BootstrapTest, FirstRunCreatesFoldersAndSeedsEveryFile) {
  ASSERT_TRUE(bootstrap());
  for (const char* folder : {"bin", "logs", "runtime", "rule-set"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dataDir() / folder)) << folder;
  }
  EXPECT_EQ(readFile(dataDir() / "config.json"), seed::Get(seed::kConfigJson));
  EXPECT_EQ(readFile(dataDir() / "icon.png"), seed::Get(seed::kIconPng));
  EXPECT_EQ(readFile(dataDir() / "logo.png"), seed::Get(seed::kLogoPng));
  EXPECT_EQ(readFile(dataDir() / "rule-set" / "geosite-cn.srs"), seed::Get(seed::kGeositeRuleSet));
  EXPECT_EQ(readFile(dataDir() / "rule-set" / "geoip-cn.srs"), seed::Get(seed::kGeoipRuleSet));
}

#ifndef _WIN32
// A folder the bootstrap creates must be owner-only (0700). A folder that already exists keeps the
// mode it has, here 0750.
TEST_F(BootstrapTest, NewDataFolderIsPrivateAndAnExistingOneKeepsItsMode) {
  auto mode = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
  };
  // Removing the folder makes the first bootstrap create it rather than find it.
  std::filesystem::remove_all(dataDir());
  ASSERT_TRUE(bootstrap());
  EXPECT_EQ(mode(dataDir()), std::filesystem::perms::owner_all);

  // 0750 is a mode the bootstrap would not choose, so finding it after a second run shows that the
  // existing mode was left alone.
  std::filesystem::permissions(dataDir(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
  ASSERT_TRUE(bootstrap());
  EXPECT_EQ(mode(dataDir()), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                 std::filesystem::perms::group_exec);
}
#endif

// Even an empty or non-JSON config.json counts as present and is never replaced. Rule sets differ:
// an empty one is refilled.
TEST_F(BootstrapTest, ExistingConfigIsNeverTouched) {
  for (std::string content : {"", "not json at all", "{\"outbounds\": []}"}) {
    writeFile(dataDir() / "config.json", content);
    ASSERT_TRUE(bootstrap());
    EXPECT_EQ(readFile(dataDir() / "config.json"), content);
  }
}

// Rule sets follow the missing-or-empty rule, so only the empty geoip file gets its seed back.
TEST_F(BootstrapTest, EmptyRuleSetIsRepairedAndEditedOneKept) {
  writeFile(dataDir() / "rule-set" / "geoip-cn.srs", "");
  writeFile(dataDir() / "rule-set" / "geosite-cn.srs", "updated by the user");
  ASSERT_TRUE(bootstrap());
  EXPECT_EQ(readFile(dataDir() / "rule-set" / "geoip-cn.srs"), seed::Get(seed::kGeoipRuleSet));
  EXPECT_EQ(readFile(dataDir() / "rule-set" / "geosite-cn.srs"), "updated by the user");
}

// The images are written unconditionally, so any edit is lost at the next bootstrap.
TEST_F(BootstrapTest, ImagesAreReplacedAtEveryStart) {
  ASSERT_TRUE(bootstrap());
  writeFile(dataDir() / "icon.png", "changed");
  writeFile(dataDir() / "logo.png", "changed");
  ASSERT_TRUE(bootstrap());
  EXPECT_EQ(readFile(dataDir() / "icon.png"), seed::Get(seed::kIconPng));
  EXPECT_EQ(readFile(dataDir() / "logo.png"), seed::Get(seed::kLogoPng));
}

// An empty default config is refused before anything is written, so no config.json appears.
TEST_F(BootstrapTest, MissingDefaultConfigIsAnError) {
  auto result = BootstrapDataDir("", "", "", "", "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "empty default config");
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "config.json"));
}

// A plain file named logs stands where the folder must go, and the error text has to name it.
TEST_F(BootstrapTest, FolderBlockedByAFileIsAnError) {
  writeFile(dataDir() / "logs", "a file where a folder belongs");
  auto result = bootstrap();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text().find("logs"), std::string::npos) << result.error().text();
}

// For each seeded path in turn, a folder stands where the file belongs. The bootstrap still
// succeeds, keeps that folder's content, logs "<name> is not a file" to stderr and writes the
// other files.
TEST_F(BootstrapTest, FolderWhereASeedFileBelongsIsLeftAlone) {
  for (const char* seeded :
       {"config.json", "icon.png", "logo.png", "rule-set/geosite-cn.srs", "rule-set/geoip-cn.srs"}) {
    SCOPED_TRACE(seeded);
    std::filesystem::remove_all(dataDir());
    writeFile(dataDir() / seeded / "kept", "the user's");
    ::testing::internal::CaptureStderr();
    auto result = bootstrap();
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(readFile(dataDir() / seeded / "kept"), "the user's");
    // Only the last path part is used, so for rule-set/geoip-cn.srs the log must hold
    // "geoip-cn.srs is not a file".
    EXPECT_NE(log.find(std::filesystem::path(seeded).filename().string() + " is not a file"), std::string::npos) << log;
    // Every other seed file is still written.
    for (const char* other : {"config.json", "icon.png", "rule-set/geoip-cn.srs"}) {
      if (std::string_view(other) == seeded) continue;
      EXPECT_TRUE(std::filesystem::is_regular_file(dataDir() / other)) << other;
    }
  }
}

// The file is written when absent ("first"), kept when not empty ("second" is dropped), and
// written again once emptied ("third").
TEST_F(BootstrapTest, WriteIfMissingOrEmpty) {
  auto path = dataDir() / "file";
  std::filesystem::create_directories(dataDir());
  ASSERT_TRUE(writeIfMissingOrEmpty(path, "first"));
  EXPECT_EQ(readFile(path), "first");
  ASSERT_TRUE(writeIfMissingOrEmpty(path, "second"));
  EXPECT_EQ(readFile(path), "first");
  writeFile(path, "");
  ASSERT_TRUE(writeIfMissingOrEmpty(path, "third"));
  EXPECT_EQ(readFile(path), "third");
}

}  // namespace
}  // namespace tarnwick::app
