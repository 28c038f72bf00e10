// How the program finds and checks its desktop module: the folder rule, and every way a
// module can be unusable, each refused with the reason.
#include "app/linux/desktop_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

TEST(DesktopModulePath, IsTheLibFolderBesideTheProgramsBinFolder) {
  EXPECT_EQ(desktopModulePath("/usr/local/bin/tarnwick"), fs::path("/usr/local/lib/tarnwick/tarnwick-desktop.so"));
  EXPECT_EQ(desktopModulePath("/opt/My Apps/bin/tarnwick"), fs::path("/opt/My Apps/lib/tarnwick/tarnwick-desktop.so"));
  // The build tree follows the same rule: the module of this build lies where a program in
  // this folder looks.
  auto self = platform::currentExecutablePath();
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(fs::exists(desktopModulePath(*self))) << desktopModulePath(*self);
}

struct RefusedModule {
  const char* name;
  fs::path file;
  std::string reason;
};

class DesktopModuleLoad : public testing::SandboxedTest {};

TEST_F(DesktopModuleLoad, AnUnusableModuleIsRefusedWithTheReason) {
  auto missing = home() / "lib" / "tarnwick" / "tarnwick-desktop.so";
  const RefusedModule cases[] = {
      {"missing", missing, base::pathToUtf8(missing)},
      {"another version", TARNWICK_STALE_MODULE,
       std::string(TARNWICK_STALE_MODULE) + " is version " + std::to_string(kDesktopModuleVersion + 1) +
           ", this program needs version " + std::to_string(kDesktopModuleVersion)},
      {"no entry", TARNWICK_ENTRYLESS_MODULE,
       std::string(TARNWICK_ENTRYLESS_MODULE) + " has no tarnwick_desktop_module"},
      // The real module needs the program's exported symbols, which a test program lacks.
      {"symbols the program lacks", TARNWICK_DESKTOP_MODULE, "undefined symbol"},
  };
  for (const auto& refused : cases) {
    auto loaded = loadDesktopModule(refused.file);
    ASSERT_FALSE(loaded.has_value()) << refused.name;
    EXPECT_NE(loaded.error().text().find(refused.reason), std::string::npos)
        << refused.name << ": " << loaded.error().text();
  }
}

}  // namespace
}  // namespace tarnwick::app
