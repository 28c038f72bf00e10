/*
 * Runs GnomeStore against real dconf: a private dbus-daemon session bus inside the sandbox home,
 * with XDG directories redirected there. The gsettings tool runs in separate processes, reading
 * and writing keys as other programs would. SetUp starts the bus and waits for its printed address
 * before exporting it. TearDown takes the bus down and reaps dconf-service, which the bus started.
 * The test sets a user proxy, enables the engine's address, checks that other processes see it,
 * then checks that Restore brings the user's values back.
 */
#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/sandbox.h"
#include "sysproxy/linux/gnome_store.h"
#include "sysproxy/system_proxy.h"

namespace tarnwick::sysproxy {
namespace {

namespace fs = std::filesystem;
using testing::waitFor;

// GNOME's settings as the desktop has them: dconf on a private session bus, with the
// gsettings tool in other processes playing the user's settings panel and the programs
// that read the proxy.
class GnomeStoreDconfTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // Every variable changed below is saved first so TearDown can put the environment back for
    // later tests.
    saved_.save({"DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND"});
    auto daemon = platform::findOnSearchPath("dbus-daemon");
    gsettings_ = platform::findOnSearchPath("gsettings");
    // Missing tools skip the test rather than fail it, while a missing schema is a failure.
    if (!daemon || !gsettings_ || !fs::exists("/usr/libexec/dconf-service")) {
      GTEST_SKIP() << "dbus-daemon, gsettings or dconf-service is missing (scripts/setup.sh installs them)";
    }
    ASSERT_TRUE(GnomeStore::schemaInstalled()) << "install gsettings-desktop-schemas (scripts/setup.sh does)";
    auto runtime = home() / "runtime";
    fs::create_directories(runtime);
    // The runtime directory is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    fs::permissions(runtime, fs::perms::owner_all);
    platform::setEnvironmentVariable("XDG_RUNTIME_DIR", base::pathToUtf8(runtime));
    platform::setEnvironmentVariable("XDG_CONFIG_HOME", base::pathToUtf8(home() / "config"));
    // Forcing the dconf back end makes GSettings writes go through dconf-service on the bus, where
    // the gsettings processes can read them.
    platform::setEnvironmentVariable("GSETTINGS_BACKEND", "dconf");
    // The bus starts dconf-service; once the bus is gone it is this process's to collect.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // --print-address=1 writes the bus address to standard output, captured in bus.txt. --nofork
    // keeps the daemon as the process started here instead of a detached one.
    bus_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{base::pathToUtf8(*daemon), "--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + base::pathToUtf8(home() / "bus")},
        home() / "bus.txt");
    // The printed address ends with a newline, so its presence means the address is complete.
    ASSERT_TRUE(waitFor([&] { return bus_->output().find('\n') != std::string::npos; }, std::chrono::seconds(20)))
        << bus_->output();
    // Trimming drops that newline before the address is exported for GLib and the gsettings
    // children.
    platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", std::string(base::trimSpace(bus_->output())));
  }

  void TearDown() override {
    if (bus_) {
      // GLib ends a process whose shared session bus goes away; this one outlives its bus.
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // The reference from g_bus_get_sync is released once the flag is cleared.
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
      }
      bus_.reset();
      // dconf-service leaves when its bus does.
      waitFor(
          [] {
            // Reaps every child that has already exited without blocking. It reports done only
            // when waitpid fails with ECHILD, meaning no children remain, including dconf-service
            // inherited through the subreaper setting.
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
          },
          std::chrono::seconds(20));
    }
    saved_.restore();
    SandboxedTest::TearDown();
  }

  // Runs gsettings with standard error kept apart. A failed start or a nonzero exit records a
  // non-fatal failure showing the error text. Returns trimmed standard output, or "" when the
  // process could not run.
  std::string gsettings(std::vector<std::string> arguments) {
    auto run =
        platform::runProcess({.program = *gsettings_, .arguments = std::move(arguments), .separateErrorOutput = true},
                             std::chrono::seconds(60));
    EXPECT_TRUE(run.has_value() && run->exitCode == 0) << (run ? run->errorOutput : run.error().text());
    return run ? std::string(base::trimSpace(run->output)) : "";
  }

  testing::SavedEnvironment saved_;
  std::optional<fs::path> gsettings_;
  std::unique_ptr<testing::ChildProcess> bus_;
};

TEST_F(GnomeStoreDconfTest, OtherProgramsSeeTheEnginesProxyAndThenTheUsersAgain) {
  gsettings({"set", "org.gnome.system.proxy", "mode", "manual"});
  gsettings({"set", "org.gnome.system.proxy.http", "host", "proxy.corp.example"});
  gsettings({"set", "org.gnome.system.proxy.http", "port", "3128"});
  gsettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['*.corp.example']"});

  // The store writes through dconf, so the gsettings processes below see its changes as any other
  // program would.
  SystemProxy proxy(std::make_shared<GnomeStore>());
  ASSERT_TRUE(proxy.Enable("127.0.0.1:7890").has_value());
  // gsettings prints GVariant text, so strings come back quoted ("'manual'") and integers bare
  // ("7890").
  EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
  for (const char* protocol : {"http", "https", "socks"}) {
    std::string schema = std::string("org.gnome.system.proxy.") + protocol;
    EXPECT_EQ(gsettings({"get", schema, "host"}), "'127.0.0.1'") << protocol;
    EXPECT_EQ(gsettings({"get", schema, "port"}), "7890") << protocol;
  }

  // After Restore, the user's http proxy and ignore list are back, and socks, which the user never
  // set, reads empty again.
  ASSERT_TRUE(proxy.Restore().has_value());
  EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
  EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "host"}), "'proxy.corp.example'");
  EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.http", "port"}), "3128");
  EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy.socks", "host"}), "''");
  EXPECT_EQ(gsettings({"get", "org.gnome.system.proxy", "ignore-hosts"}), "['*.corp.example']");
}

}  // namespace
}  // namespace tarnwick::sysproxy
