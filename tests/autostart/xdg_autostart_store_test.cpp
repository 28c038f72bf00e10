/*
 * Tests the XDG autostart store. XDG_CONFIG_HOME points into the sandbox, so the entry lands in
 * "config home/autostart/tarnwick.desktop". The written file is checked three ways: by GLib's own
 * loader and launcher, by the external validator when it is installed, and by reading it back
 * through the store. The registered program is a shell script that writes a mark file, which
 * proves that launching the entry really runs it.
 */
#include "autostart/linux/xdg_autostart_store.h"

#include <sys/stat.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "autostart/autostart.h"
#include "base/files.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace tarnwick::autostart {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::waitFor;
using testing::writeFile;

class XdgAutostartTest : public testing::SandboxedTest {
 protected:
  // The previous XDG_CONFIG_HOME is saved so TearDown can restore it, or unset it if it was unset.
  // The space in the folder name exercises paths with spaces.
  void SetUp() override {
    SandboxedTest::SetUp();
    savedConfigHome_ = platform::environmentVariable("XDG_CONFIG_HOME");
    configHome_ = home() / "config home";
    platform::setEnvironmentVariable("XDG_CONFIG_HOME", base::pathToUtf8(configHome_));
  }
  void TearDown() override {
    if (savedConfigHome_) {
      platform::setEnvironmentVariable("XDG_CONFIG_HOME", *savedConfigHome_);
    } else {
      platform::unsetEnvironmentVariable("XDG_CONFIG_HOME");
    }
    SandboxedTest::TearDown();
  }

  fs::path entryFile() const { return configHome_ / "autostart" / "tarnwick.desktop"; }

  // A program at `path` that leaves a mark beside the test's home when it runs.
  fs::path markingProgram(const fs::path& path) {
    // The script writes to whatever file MARK names, and the launch test sets MARK just before
    // launching. owner_all makes the script executable.
    writeFile(path, "#!/bin/sh\necho started > \"$MARK\"\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Each call uses a fresh Linux store whose executable path is always program.
  Autostart autostartFor(const fs::path& program) {
    return Autostart(makeLinuxStore(), [program]() -> base::Result<fs::path> { return program; });
  }

  std::optional<std::string> savedConfigHome_;
  fs::path configHome_;
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryThatTheDesktopsOwnLauncherRuns) {
  // The characters the Exec quoting has to get right, in one folder name. Not "%": GLib
  // looks for the program before it turns "%%" back into "%", so it never finds such a
  // path (the validator test below covers "%").
  auto folder = home() / "My Programs" / "a \"quoted\" $HOME `id` back\\slash it's";
  fs::create_directories(folder);
  auto program = markingProgram(folder / "tarnwick");
  auto autostart = autostartFor(program);

  ASSERT_FALSE(autostart.Enabled());
  ASSERT_TRUE(autostart.Enable().has_value());
  ASSERT_TRUE(fs::exists(entryFile()));
  EXPECT_TRUE(autostart.Enabled());

  // GLib reads the file as session managers do, and runs exactly our program.
  auto mark = home() / "started";
  platform::setEnvironmentVariable("MARK", base::pathToUtf8(mark));
  // GLib parses the file itself and returns nullptr when it rejects the entry. The file's text is
  // printed to help diagnose that.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(base::pathToUtf8(entryFile()).c_str());
  ASSERT_NE(info, nullptr) << readFile(entryFile());
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Tarnwick");
  GError* error = nullptr;
  // A successful launch only means the program was started; the mark file shows that it actually
  // ran.
  bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  // The message is copied before g_clear_error frees the error.
  std::string reason = error ? error->message : "";
  g_clear_error(&error);
  g_object_unref(info);
  ASSERT_TRUE(launched) << reason << "\n" << readFile(entryFile());
  // The launch doesn't wait for the child, so this polls for the mark for up to 20 seconds.
  EXPECT_TRUE(waitFor([&] { return fs::exists(mark); }, std::chrono::seconds(20))) << readFile(entryFile());
  // Unsetting MARK keeps it from reaching later tests.
  platform::unsetEnvironmentVariable("MARK");
}

TEST_F(XdgAutostartTest, TheEntryPassesTheDesktopFileValidator) {
  auto validator = platform::findOnSearchPath("desktop-file-validate");
  // The test is skipped, not failed, when the validator isn't on the search path.
  if (!validator) GTEST_SKIP() << "desktop-file-validate is not installed (scripts/setup.sh installs it)";
  // This folder name includes "%", which the launcher test has to leave out.
  auto folder = home() / "Program Files" / "the \"best\" 100% $one";
  fs::create_directories(folder);
  auto autostart = autostartFor(markingProgram(folder / "tarnwick"));
  ASSERT_TRUE(autostart.Enable().has_value());

  // The validator runs with a 60-second limit. It must exit with zero and also print nothing.
  auto run = platform::runProcess({.program = *validator, .arguments = {base::pathToUtf8(entryFile())}},
                                  std::chrono::seconds(60));
  ASSERT_TRUE(run.has_value()) << run.error().text();
  EXPECT_EQ(run->exitCode, 0) << run->output << readFile(entryFile());
  // Warnings and hints count too: the file should be clean.
  EXPECT_EQ(run->output, "") << readFile(entryFile());
}

TEST_F(XdgAutostartTest, ReadGivesTheQuotedPathBackAndDisableRemovesTheFile) {
  auto program = markingProgram(home() / "dir with spaces" / "tarnwick");
  auto store = makeLinuxStore();
  Autostart autostart(store, [program]() -> base::Result<fs::path> { return program; });
  ASSERT_TRUE(autostart.Enable().has_value());

  // A store session is read directly, bypassing Autostart, to see the raw entry value: the path in
  // double quotes.
  auto session = store->open();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ((*session)->read(kEntryName), "\"" + base::pathToUtf8(program) + "\"");

  ASSERT_TRUE(autostart.Disable().has_value());
  EXPECT_FALSE(fs::exists(entryFile()));
  EXPECT_FALSE(autostart.Enabled());
  // Nothing to remove is no failure.
  EXPECT_TRUE(autostart.Disable().has_value());
  EXPECT_TRUE(autostart.Set(false).has_value());
}

// Hand-written entries: Hidden=true counts as switched off and Hidden=false as on.
TEST_F(XdgAutostartTest, AnEntryTheUserSwitchedOffCountsAsAbsent) {
  writeFile(entryFile(), "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/usr/bin/tarnwick\nHidden=true\n");
  EXPECT_FALSE(autostartFor("/usr/bin/tarnwick").Enabled());
  writeFile(entryFile(), "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=/usr/bin/tarnwick\nHidden=false\n");
  EXPECT_TRUE(autostartFor("/usr/bin/tarnwick").Enabled());
}

// An unset or relative XDG_CONFIG_HOME is ignored, and the folder falls back to .config/autostart
// under the home.
TEST_F(XdgAutostartTest, WithoutAnAbsoluteConfigHomeTheFolderIsInTheHome) {
  for (std::optional<std::string> configHome : {std::optional<std::string>{}, std::optional<std::string>{"relative"}}) {
    if (configHome) {
      platform::setEnvironmentVariable("XDG_CONFIG_HOME", *configHome);
    } else {
      platform::unsetEnvironmentVariable("XDG_CONFIG_HOME");
    }
    auto folder = xdgAutostartFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, home() / ".config" / "autostart");
  }
  auto autostart = autostartFor(markingProgram(home() / "tarnwick"));
  ASSERT_TRUE(autostart.Enable().has_value());
  EXPECT_TRUE(fs::exists(home() / ".config" / "autostart" / "tarnwick.desktop"));
  // No folder named relative is created in the home either.
  EXPECT_FALSE(fs::exists(home() / "relative"));
}

}  // namespace
}  // namespace tarnwick::autostart
