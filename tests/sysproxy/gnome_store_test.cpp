/*
 * Tests GnomeStore through SystemProxy against GSettings' in-memory back end. Each test writes a
 * user's proxy setting directly with GSettings, calls Enable, Restore or ClearLeftover, then
 * compares the whole setting read back. GnomeSetting is the compact view that set() writes and
 * now() reads, with each protocol as "host:port" or empty. SetUp resets every key of the proxy
 * schema and its http, https and socks children, so no test sees another's writes.
 */
#include "sysproxy/linux/gnome_store.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "sysproxy/system_proxy.h"

namespace tarnwick::sysproxy {
namespace {

// The address handed to Enable as the engine's proxy; ClearLeftover tests expect settings pointing
// at it to be switched off.
constexpr std::string_view kOurs = "127.0.0.1:7890";

// GNOME's proxy setting as the desktop shows it: mode, the three protocols' proxies and
// the bypass hosts.
struct GnomeSetting {
  std::string mode;
  std::string http;  // "host:port", "" for none
  std::string https;
  std::string socks;
  std::vector<std::string> ignoreHosts;
  // Defaulted equality compares every field, including the ignore list in order. operator<< lets
  // gtest print both sides of a failed comparison.
  bool operator==(const GnomeSetting&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const GnomeSetting& s) {
    out << "{" << s.mode << ", http " << s.http << ", https " << s.https << ", socks " << s.socks << ", ignore [";
    for (const auto& host : s.ignoreHosts) out << host << " ";
    return out << "]}";
  }
};

// The settings live in GSettings' memory back end of this process, so nothing reaches
// the user's real desktop; every test starts from the schema's defaults.
class GnomeStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set once before the suite creates any GSettings object, so each one uses the memory back
    // end.
    platform::setEnvironmentVariable("GSETTINGS_BACKEND", "memory");
    // No session bus for these tests: without one, a bus would be started on the spot and
    // left behind.
    platform::setEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus");
  }

  void SetUp() override {
    ASSERT_TRUE(GnomeStore::schemaInstalled()) << "install gsettings-desktop-schemas (scripts/setup.sh does)";
    proxy_ = g_settings_new("org.gnome.system.proxy");
    // Each child is a new reference. The order http, https, socks matches the value arrays in
    // set() and now().
    for (const char* child : {"http", "https", "socks"}) protocols_.push_back(g_settings_get_child(proxy_, child));
    for (GSettings* settings : all()) {
      GSettingsSchema* schema = nullptr;
      // The schema is taken from the object to list its keys. Each key is reset to its default,
      // then the key list and schema reference are freed.
      g_object_get(settings, "settings-schema", &schema, nullptr);
      gchar** keys = g_settings_schema_list_keys(schema);
      for (gchar** key = keys; *key; ++key) g_settings_reset(settings, *key);
      g_strfreev(keys);
      g_settings_schema_unref(schema);
    }
  }

  void TearDown() override {
    // Drops the references taken in SetUp.
    for (GSettings* settings : all()) g_object_unref(settings);
  }

  std::vector<GSettings*> all() const {
    std::vector<GSettings*> list{proxy_};
    list.insert(list.end(), protocols_.begin(), protocols_.end());
    return list;
  }

  // Writes a GnomeSetting. Each protocol value is split at its last colon, so
  // "proxy.corp.example:3128" gives host "proxy.corp.example" and port 3128. An empty value writes
  // host "" and port 0.
  void set(const GnomeSetting& setting) {
    g_settings_set_string(proxy_, "mode", setting.mode.c_str());
    std::vector<const gchar*> hosts;
    for (const auto& host : setting.ignoreHosts) hosts.push_back(host.c_str());
    // g_settings_set_strv expects a null-terminated array, and the pointers stay valid because
    // setting outlives the call.
    hosts.push_back(nullptr);
    g_settings_set_strv(proxy_, "ignore-hosts", hosts.data());
    const std::string* values[] = {&setting.http, &setting.https, &setting.socks};
    for (std::size_t i = 0; i < 3; ++i) {
      auto colon = values[i]->rfind(':');
      std::string host = colon == std::string::npos ? "" : values[i]->substr(0, colon);
      int port = colon == std::string::npos ? 0 : std::stoi(values[i]->substr(colon + 1));
      g_settings_set_string(protocols_[i], "host", host.c_str());
      g_settings_set_int(protocols_[i], "port", port);
    }
  }

  GnomeSetting now() const {
    GnomeSetting setting;
    gchar* mode = g_settings_get_string(proxy_, "mode");
    setting.mode = mode;
    g_free(mode);
    std::string* values[] = {&setting.http, &setting.https, &setting.socks};
    for (std::size_t i = 0; i < 3; ++i) {
      gchar* host = g_settings_get_string(protocols_[i], "host");
      int port = g_settings_get_int(protocols_[i], "port");
      // A protocol with an empty host reads as "" whatever port is stored, so a reset protocol
      // compares equal to "none".
      if (*host) *values[i] = std::string(host) + ":" + std::to_string(port);
      g_free(host);
    }
    gchar** hosts = g_settings_get_strv(proxy_, "ignore-hosts");
    for (gchar** host = hosts; *host; ++host) setting.ignoreHosts.emplace_back(*host);
    g_strfreev(hosts);
    return setting;
  }

  GSettings* proxy_ = nullptr;
  std::vector<GSettings*> protocols_;
  std::shared_ptr<GnomeStore> store_ = std::make_shared<GnomeStore>();
  // Declared after store_, so the store exists when SystemProxy is built from it. Tests also use
  // store_ directly to open a session.
  SystemProxy proxy{store_};
};

// The ignore list expected while the engine's proxy is on; it replaces the user's own list.
const std::vector<std::string> kOurIgnoreHosts = {"localhost", "127.0.0.0/8", "10.0.0.0/8", "192.168.0.0/16",
                                                  "*.local"};

TEST_F(GnomeStoreTest, EnablePointsEveryProtocolAtTheEngineAndRestorePutsTheUsersProxyBack) {
  const GnomeSetting users{
      "manual", "proxy.corp.example:3128", "proxy.corp.example:3128", "", {"*.corp.example", "localhost"}};
  set(users);

  ASSERT_TRUE(proxy.Enable(kOurs).has_value());
  EXPECT_EQ(now(), (GnomeSetting{"manual", "127.0.0.1:7890", "127.0.0.1:7890", "127.0.0.1:7890", kOurIgnoreHosts}));

  ASSERT_TRUE(proxy.Restore().has_value());
  EXPECT_EQ(now(), users);
}

TEST_F(GnomeStoreTest, RestoreSwitchesTheProxyOffWhenTheUserHadNone) {
  // After the reset in SetUp, mode starts at its default "none", which Restore has to return to.
  ASSERT_EQ(now().mode, "none");
  ASSERT_TRUE(proxy.Enable(kOurs).has_value());
  ASSERT_EQ(now().mode, "manual");
  ASSERT_TRUE(proxy.Restore().has_value());
  EXPECT_EQ(now().mode, "none");
}

TEST_F(GnomeStoreTest, AnAutomaticConfigurationComesBackAfterTheEngineStops) {
  set({"auto", "", "", "", {"localhost"}});
  // autoconfig-url is outside GnomeSetting, so it is set and checked separately to show it
  // survives Enable and Restore.
  g_settings_set_string(proxy_, "autoconfig-url", "http://wpad.corp.example/wpad.dat");

  ASSERT_TRUE(proxy.Enable(kOurs).has_value());
  EXPECT_EQ(now().mode, "manual");
  ASSERT_TRUE(proxy.Restore().has_value());
  EXPECT_EQ(now().mode, "auto");
  gchar* url = g_settings_get_string(proxy_, "autoconfig-url");
  EXPECT_STREQ(url, "http://wpad.corp.example/wpad.dat");
  g_free(url);

  // With an automatic configuration active, clearing leftovers finds nothing of ours on.
  ASSERT_TRUE(proxy.ClearLeftover().has_value());
  EXPECT_EQ(now().mode, "auto");
}

TEST_F(GnomeStoreTest, ALeftoverOfOursIsSwitchedOffAndAForeignProxyIsLeftAlone) {
  set({"manual", "127.0.0.1:7890", "127.0.0.1:7890", "127.0.0.1:7890", {"localhost"}});
  // Every protocol at the engine's address counts as a leftover. Only the mode is turned to
  // "none"; hosts, ports and ignore list stay.
  ASSERT_TRUE(proxy.ClearLeftover().has_value());
  // Off, with its addresses kept, as on Windows.
  EXPECT_EQ(now(), (GnomeSetting{"none", "127.0.0.1:7890", "127.0.0.1:7890", "127.0.0.1:7890", {"localhost"}}));

  const GnomeSetting foreign{"manual", "", "", "socks.corp.example:1080", {}};
  set(foreign);
  // A proxy on another machine is not a leftover, so the whole setting stays as set.
  ASSERT_TRUE(proxy.ClearLeftover().has_value());
  EXPECT_EQ(now(), foreign);
}

TEST_F(GnomeStoreTest, LocalProxiesInEitherFormAreTakenForLeftovers) {
  // A user's proxy on this machine at another port, for every protocol: switched off.
  set({"manual", "127.0.0.1:8080", "127.0.0.1:8080", "127.0.0.1:8080", {}});
  ASSERT_TRUE(proxy.ClearLeftover().has_value());
  EXPECT_EQ(now().mode, "none");

  // Ours for http only reads back in the per-protocol form, "http=127.0.0.1:7890".
  set({"manual", "127.0.0.1:7890", "", "", {}});
  // Opening a session directly shows the server text SystemProxy reads from GNOME: one protocol
  // alone comes back in the per-protocol form.
  auto session = store_->open();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ((*session)->readProxyServer(), "http=127.0.0.1:7890");
  // Even a local proxy set for http alone is switched off.
  ASSERT_TRUE(proxy.ClearLeftover().has_value());
  EXPECT_EQ(now().mode, "none");
}

}  // namespace
}  // namespace tarnwick::sysproxy
