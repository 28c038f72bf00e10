// Engine updates from a release service on 127.0.0.1.
#ifndef _WIN32
#include <sys/stat.h>

#include "../update/archives.h"
#include "../update/fake_release_service.h"
#include "i18n/i18n.h"
#include "tray_fixture.h"

namespace tarnwick::tray::testing {
namespace {

using i18n::T;
using i18n::TF;
using tarnwick::testing::readFile;
using update::testing::FakeReleaseService;

// Fixture in which the installed engine reports 1.12.0 and the fake release service offers 1.12.4,
// so a stable-channel check finds an update to install.
class TrayEngineUpdateTest : public TrayTest {
 protected:
  void SetUp() override {
    TrayTest::SetUp();
    // The installed engine: the stand-in behind a script that makes it report an older
    // version, so that the release below is newer.
    auto installed = dataDir() / "bin" / "sing-box";
    // The wrapper script sets FAKE_ENGINE_VERSION=1.12.0 on the exec line, which overrides the
    // switch set below for this file only; once the wrapper is replaced by the plain build, the
    // engine reports 1.12.4.
    tarnwick::testing::writeFile(
        installed, "#!/bin/sh\nFAKE_ENGINE_VERSION=1.12.0 exec '" + fakeEngineBuild().string() + "' \"$@\"\n");
    ::chmod(installed.c_str(), 0755);
    setSwitch("FAKE_ENGINE_VERSION", "1.12.4");
    std::string engineBytes = readFile(fakeEngineBuild());
    std::string zip = update::testing::makeZip({{"sing-box-1.12.4-linux-amd64/sing-box", engineBytes}});
    auto asset = service.asset("v1.12.4", "sing-box-1.12.4-linux-amd64.zip", zip);
    // The latest-release JSON lists only the Linux amd64 zip, and its single entry holds the fake
    // engine's bytes under a versioned folder.
    service.setJson("/api/repos/SagerNet/sing-box/releases/latest", FakeReleaseService::release("v1.12.4", {asset}));
    auto options = service.options();
    // programPath returns a path under home/nowhere that no test creates.
    options.programPath = [this]() -> base::Result<std::filesystem::path> { return home() / "nowhere" / "tarnwick"; };
    updates = std::make_unique<update::UpdateServices>(options);
    // Matches the update_core_stable menu entry the tests click.
    settings.CoreChannel = "stable";
  }

  FakeReleaseService service;
};

// After the update, the wrapper script is gone and the fake build's bytes are in its place, the
// engine runs again, and both the snapshot's CorePath and app.json name bin/sing-box.
TEST_F(TrayEngineUpdateTest, UpdateWhileRunningReplacesTheExecutableAndRestartsTheEngine) {
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::start));
  ASSERT_TRUE(eventually([&] { return status() == T(i18n::Key::status_running); })) << status();
  // Confirms the wrapper script is still installed, so the byte comparison after the update shows
  // a real replacement.
  ASSERT_NE(readFile(dataDir() / "bin" / "sing-box").find("#!/bin/sh"), std::string::npos);

  ASSERT_TRUE(clickKey(i18n::Key::update_core_stable));
  // Waits up to 20 seconds, because the download, unpacking and engine restart all happen before
  // the success notice.
  ASSERT_TRUE(waitNotified(TF(i18n::Key::upd_core_ok, "1.12.4"), false, std::chrono::seconds(20)));
  // upd_core_avail takes the offered version first and then the installed one.
  EXPECT_TRUE(notified(TF(i18n::Key::upd_core_avail, "1.12.4", "1.12.0")));
  EXPECT_EQ(readFile(dataDir() / "bin" / "sing-box"), readFile(fakeEngineBuild()));
  EXPECT_TRUE(eventually([&] { return manager.Running() && status() == T(i18n::Key::status_running); }));
  EXPECT_EQ(shared->snapshot().CorePath, (dataDir() / "bin" / "sing-box").string());
  EXPECT_NE(readFile(dataDir() / "app.json").find("bin/sing-box"), std::string::npos);
}

// With the 1.12.4 build copied straight over the wrapper, the check reports "latest" with the
// installed path and never fetches the archive (zero hits).
TEST_F(TrayEngineUpdateTest, AnUpToDateEngineIsLeftAloneWithItsPathShown) {
  setSwitch("FAKE_ENGINE_VERSION", "1.12.4");
  auto installed = dataDir() / "bin" / "sing-box";
  std::filesystem::copy_file(fakeEngineBuild(), installed, std::filesystem::copy_options::overwrite_existing);
  startController();
  ASSERT_TRUE(clickKey(i18n::Key::update_core_stable));
  ASSERT_TRUE(eventually([&] {
    // The trailing newline makes the match stop at the end of the message, so a longer
    // notification that starts with the same text does not count.
    return notifications().find(TF(i18n::Key::upd_core_latest, "1.12.4") + "\n") != std::string::npos;
  })) << notifications();
  EXPECT_NE(notifications().find(installed.string()), std::string::npos) << notifications();
  EXPECT_EQ(service.hits("/dl/v1.12.4/sing-box-1.12.4-linux-amd64.zip"), 0);
}

}  // namespace
}  // namespace tarnwick::tray::testing
#endif
