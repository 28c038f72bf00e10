/*
 * Tests applyCoreOverride, which copies TARNWICK_CORE into AppSettings::CorePath. A relative value
 * is resolved against the current folder, and an unset or empty variable changes nothing.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/environment.h"

namespace tarnwick::app {
namespace {

class CoreOverrideTest : public ::testing::Test {
 protected:
  // Unsetting after each test keeps one test's value from reaching the next test or other suites.
  void TearDown() override { platform::unsetEnvironmentVariable("TARNWICK_CORE"); }
};

TEST_F(CoreOverrideTest, RelativePathBecomesAbsolute) {
  platform::setEnvironmentVariable("TARNWICK_CORE", "engines/sing-box");
  config::AppSettings settings;
  applyCoreOverride(settings);
  auto expected = std::filesystem::current_path() / "engines" / "sing-box";
  EXPECT_EQ(base::pathFromUtf8(settings.CorePath), expected);
  EXPECT_TRUE(base::pathFromUtf8(settings.CorePath).is_absolute());
}

TEST_F(CoreOverrideTest, UnsetOrEmptyLeavesTheSettingAlone) {
  config::AppSettings settings;
  settings.CorePath = "kept";
  applyCoreOverride(settings);
  EXPECT_EQ(settings.CorePath, "kept");
  platform::setEnvironmentVariable("TARNWICK_CORE", "");
  applyCoreOverride(settings);
  EXPECT_EQ(settings.CorePath, "kept");
}

}  // namespace
}  // namespace tarnwick::app
