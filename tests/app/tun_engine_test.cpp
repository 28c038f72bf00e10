/*
 * Tests tunEnginePath, which picks the engine executable. A non-empty file in the data folder's
 * bin wins over CorePath. PATH points at an empty folder, so no installed engine is found.
 */
#include "app/tun_engine.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "engines/engines.h"
#include "platform/environment.h"
#include "support/sandbox.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

class TunEngineTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // PATH is saved here and restored in TearDown, but only when it was set.
    savedPath_ = platform::environmentVariable("PATH");
    // No engine on the search path unless a test puts one there.
    platform::setEnvironmentVariable("PATH", base::pathToUtf8(home() / "empty"));
  }
  void TearDown() override {
    if (savedPath_) platform::setEnvironmentVariable("PATH", *savedPath_);
    SandboxedTest::TearDown();
  }
  fs::path binEngine() const { return dataDir() / "bin" / engines::executableName(engines::Engine::SingBox); }

  std::optional<std::string> savedPath_;
};

// With only CorePath set, that file is returned. Once bin holds a non-empty engine, the bin file
// is returned instead, as an absolute path.
TEST_F(TunEngineTest, TheEngineInBinWinsOverCorePathAsAtEveryStart) {
  auto own = home() / "my engines" / "sing-box";
  writeFile(own, "engine");
  config::AppSettings settings;
  settings.CorePath = base::pathToUtf8(own);

  auto found = tunEnginePath(settings);
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_EQ(*found, own);

  writeFile(binEngine(), "engine");
  found = tunEnginePath(settings);
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_EQ(*found, binEngine());
  EXPECT_TRUE(found->is_absolute());
}

// An empty file in bin doesn't count. A CorePath naming a missing file, or holding only spaces,
// gives no path either.
TEST_F(TunEngineTest, AnEmptyFileInBinOrAMissingCorePathIsNoEngine) {
  writeFile(binEngine(), "");
  config::AppSettings settings;
  settings.CorePath = base::pathToUtf8(home() / "gone" / "sing-box");
  EXPECT_FALSE(tunEnginePath(settings).has_value());
  settings.CorePath = "  ";
  EXPECT_FALSE(tunEnginePath(settings).has_value());
}

}  // namespace
}  // namespace tarnwick::app
