/*
 * Tests KdeStore against KDE's own kreadconfig5/kwriteconfig5 tools. SetUp points XDG_CONFIG_HOME
 * at a sandboxed folder and points DBUS_SESSION_BUS_ADDRESS at a socket nothing listens on;
 * TearDown puts both variables back. Each test drives a SystemProxy built on the store through
 * Enable, Restore and ClearLeftover, then reads the kioslaverc keys back with the same read tool
 * KDE uses. The last test starts a private dbus-daemon and checks that refresh emits the KIO
 * reparse signal on it. Tests skip when the tools or the daemon are not installed.
 */
#include "sysproxy/linux/kde_store.h"

#include <gio/gio.h>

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
#include "support/sandbox.h"
#include "sysproxy/system_proxy.h"

namespace tarnwick::sysproxy {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::waitFor;
using testing::writeFile;

constexpr std::string_view kOurs = "127.0.0.1:7890";

// KDE's own tools on a kioslaverc in a sandboxed configuration folder.
class KdeStoreTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // findTools locates both tools at once. An empty result skips the test instead of failing it,
    // so machines without the KDE config binaries still pass.
    auto tools = KdeStore::findTools();
    if (!tools) GTEST_SKIP() << "kreadconfig5/kwriteconfig5 are not installed (libkf5config-bin; scripts/setup.sh)";
    tools_ = *tools;
    // The previous value, or nullopt when unset, is kept so TearDown can choose between putting a
    // value back and removing the variable.
    savedConfigHome_ = platform::environmentVariable("XDG_CONFIG_HOME");
    // The folder must exist before the write tool runs. With XDG_CONFIG_HOME set to it, the tools
    // read and write kioslaverc only inside the sandbox.
    fs::create_directories(configHome());
    platform::setEnvironmentVariable("XDG_CONFIG_HOME", base::pathToUtf8(configHome()));
    // KDE's tools start a session bus on the spot when none is given, and leave it behind.
    savedBus_ = platform::environmentVariable("DBUS_SESSION_BUS_ADDRESS");
    // The comment above gives the reason: a path inside the sandbox where nothing listens means
    // the tools find an address but no bus, so they start none of their own.
    platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + base::pathToUtf8(home() / "no-bus"));
    // The store is shared: the fixture keeps store_ for direct calls such as refresh, while
    // SystemProxy holds the other reference.
    store_ = std::make_shared<KdeStore>(tools_);
    proxy_ = std::make_unique<SystemProxy>(store_);
  }
  void TearDown() override {
    // Each variable is restored before the sandbox itself is torn down. A variable that was unset
    // before the test is removed rather than set to an empty string.
    if (savedBus_) {
      platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", *savedBus_);
    } else {
      platform::unsetEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    }
    if (savedConfigHome_) {
      platform::setEnvironmentVariable("XDG_CONFIG_HOME", *savedConfigHome_);
    } else {
      platform::unsetEnvironmentVariable("XDG_CONFIG_HOME");
    }
    SandboxedTest::TearDown();
  }

  fs::path configHome() const { return home() / "config"; }
  // key() passes only the file name to the read tool, which resolves it under XDG_CONFIG_HOME.
  // That is why this path and the tool's reads refer to the same file.
  fs::path file() const { return configHome() / "kioslaverc"; }

  // A key as KDE itself reads it.
  std::string key(const std::string& name) {
    // Runs the read tool with a 30 second limit, asking for a single key in the "Proxy Settings"
    // group.
    auto run = platform::runProcess(
        {.program = tools_.read, .arguments = {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", name}},
        std::chrono::seconds(30));
    // A failed run records a non-fatal failure and yields an empty string, so the test goes on and
    // the caller's comparison reports the value.
    EXPECT_TRUE(run.has_value());
    // trimSpace strips the tool's trailing newline so comparisons see bare values.
    return run ? std::string(base::trimSpace(run->output)) : "";
  }

  KdeStore::Tools tools_;
  std::optional<std::string> savedConfigHome_;
  std::optional<std::string> savedBus_;
  std::shared_ptr<KdeStore> store_;
  std::unique_ptr<SystemProxy> proxy_;
};

// A user's manual proxy next to an unrelated [Cache] group and a ReversedException key. The test
// after Restore checks that those survive untouched.
const std::string kUsersFile =
    "[Cache]\nMaxCacheSize=5120\n\n"
    "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp.example 3128\n"
    "httpsProxy=http://proxy.corp.example 3128\nsocksProxy=\nNoProxyFor=.corp.example,localhost\n"
    "ReversedException=false\n";

TEST_F(KdeStoreTest, EnableWritesKdesOwnFormAndRestorePutsTheUsersProxyBack) {
  writeFile(file(), kUsersFile);

  // Enable switches ProxyType to 1 (manual) and writes all three scheme keys at the local address.
  ASSERT_TRUE(proxy_->Enable(kOurs).has_value());
  EXPECT_EQ(key("ProxyType"), "1");
  EXPECT_EQ(key("httpProxy"), "http://127.0.0.1 7890");
  EXPECT_EQ(key("httpsProxy"), "http://127.0.0.1 7890");
  EXPECT_EQ(key("socksProxy"), "socks://127.0.0.1 7890");
  // NoProxyFor is replaced by the program's own bypass list, in KDE's comma-separated form.
  EXPECT_EQ(key("NoProxyFor"), "localhost,127.0.0.0/8,10.0.0.0/8,192.168.0.0/16,*.local");

  // Restore writes back each captured key, including the empty socksProxy and the user's own
  // NoProxyFor.
  ASSERT_TRUE(proxy_->Restore().has_value());
  EXPECT_EQ(key("ProxyType"), "1");
  EXPECT_EQ(key("httpProxy"), "http://proxy.corp.example 3128");
  EXPECT_EQ(key("httpsProxy"), "http://proxy.corp.example 3128");
  EXPECT_EQ(key("socksProxy"), "");
  EXPECT_EQ(key("NoProxyFor"), ".corp.example,localhost");
  // The rest of the file is KDE's business and stays.
  auto text = readFile(file());
  // The whole file text is printed on failure to show what the writes left behind.
  EXPECT_NE(text.find("MaxCacheSize=5120"), std::string::npos) << text;
  EXPECT_NE(text.find("ReversedException=false"), std::string::npos) << text;
}

TEST_F(KdeStoreTest, WithoutAnyFileTheProxyIsOffAgainAfterRestore) {
  // No kioslaverc exists yet, so nothing of the user's is captured. After Restore the read tool
  // reports ProxyType 0.
  ASSERT_FALSE(fs::exists(file()));
  ASSERT_TRUE(proxy_->Enable(kOurs).has_value());
  EXPECT_EQ(key("ProxyType"), "1");
  ASSERT_TRUE(proxy_->Restore().has_value());
  EXPECT_EQ(key("ProxyType"), "0");
}

TEST_F(KdeStoreTest, AnAutomaticTypeReplacedByEnableComesBack) {
  // ProxyType 2 with a script URL. Enable switches to manual (1), and Restore has to bring back
  // both the type and the script key.
  writeFile(file(), "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.corp.example/wpad.dat\n");
  ASSERT_TRUE(proxy_->Enable(kOurs).has_value());
  EXPECT_EQ(key("ProxyType"), "1");
  ASSERT_TRUE(proxy_->Restore().has_value());
  EXPECT_EQ(key("ProxyType"), "2");
  EXPECT_EQ(key("Proxy Config Script"), "http://wpad.corp.example/wpad.dat");
}

TEST_F(KdeStoreTest, ALeftoverOfOursIsSwitchedOffAndAForeignProxyIsLeftAlone) {
  // Colon-form addresses at the program's port, switched on. ClearLeftover treats these as its own
  // leftover.
  writeFile(file(),
            "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1:7890\nhttpsProxy=http://127.0.0.1:7890\n"
            "socksProxy=socks://127.0.0.1:7890\n");
  ASSERT_TRUE(proxy_->ClearLeftover().has_value());
  EXPECT_EQ(key("ProxyType"), "0");
  // Only ProxyType changes; the leftover address is kept as written.
  EXPECT_EQ(key("httpProxy"), "http://127.0.0.1:7890");

  // A foreign proxy. The file text is compared byte for byte, so ClearLeftover must not rewrite
  // the file at all.
  writeFile(file(), kUsersFile);
  auto before = readFile(file());
  ASSERT_TRUE(proxy_->ClearLeftover().has_value());
  EXPECT_EQ(readFile(file()), before);
}

TEST_F(KdeStoreTest, RefreshTellsKioOnTheSessionBusToReadTheFileAgain) {
  auto daemon = platform::findOnSearchPath("dbus-daemon");
  if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
  auto log = home() / "bus.txt";
  // A private session bus on a socket in the sandbox. --print-address=1 writes its address to
  // stdout, which ChildProcess captures to the log.
  testing::ChildProcess bus({base::pathToUtf8(*daemon), "--session", "--nofork", "--print-address=1",
                             "--address=unix:path=" + base::pathToUtf8(home() / "bus")},
                            log);
  ASSERT_TRUE(bus.started());
  std::string address;
  ASSERT_TRUE(waitFor(
      [&] {
        address = std::string(base::trimSpace(bus.output()));
        // The trailing newline shows the address has been printed in full, so a half-written line
        // is not taken.
        return address.find("unix:") != std::string::npos && bus.output().ends_with('\n');
      },
      std::chrono::seconds(20)))
      << bus.output();

  auto savedBus = platform::environmentVariable("DBUS_SESSION_BUS_ADDRESS");
  // Overrides the dead address from SetUp so that refresh reaches this bus. The saved value is put
  // back at the end of the test.
  platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", address);

  // The test uses a context of its own and pushes it as the thread default. The subscription
  // callback is then dispatched only when the loop below iterates this context.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  // The authentication-client and message-bus flags make a client connection that registers with
  // the bus, which is what lets it add match rules.
  GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(listener, nullptr) << (error ? error->message : "");
  int received = 0;
  // Matches any sender on the KIO Scheduler interface, signal and object path. Each delivery
  // increments received through the user-data pointer.
  guint subscription = g_dbus_connection_signal_subscribe(
      listener, nullptr, "org.kde.KIO.Scheduler", "reparseSlaveConfiguration", "/KIO/Scheduler", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer count) {
        ++*static_cast<int*>(count);
      },
      &received, nullptr);
  // A round trip after the subscription: the bus has the match rule before the signal goes.
  GVariant* id =
      g_dbus_connection_call_sync(listener, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  // Only the round trip matters; the reply itself is dropped.
  if (id) g_variant_unref(id);

  store_->refresh();
  EXPECT_TRUE(waitFor(
      [&] {
        // Drains every pending event without blocking, so callbacks run on this thread between
        // waitFor's checks.
        while (g_main_context_iteration(context, FALSE)) {
        }
        return received > 0;
      },
      std::chrono::seconds(20)));

  // Cleanup runs in reverse order of setup: unsubscribe, close, unref, then pop and release the
  // context that the connection was created under.
  g_dbus_connection_signal_unsubscribe(listener, subscription);
  g_dbus_connection_close_sync(listener, nullptr, nullptr);
  g_object_unref(listener);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (savedBus) {
    platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", *savedBus);
  } else {
    platform::unsetEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace tarnwick::sysproxy
