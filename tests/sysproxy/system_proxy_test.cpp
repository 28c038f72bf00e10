/*
 * Unit tests for SystemProxy over MemoryStore, an in-memory store. The store can be preset, made
 * to fail a read, a write or the open, and it counts writes and refreshes. Enable captures the
 * user's three values only once per SystemProxy object, then writes the program's address and
 * bypass list. Restore writes the captured values back, or switches the proxy off when what
 * remains would point at the program. ClearLeftover switches off only an address it recognises as
 * the program's and keeps that address. The tests pin which failures are reported and which are
 * passed over, and what each call does without a store.
 */
#include "sysproxy/system_proxy.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sysproxy/memory_store.h"

namespace tarnwick::sysproxy {
namespace {

using Value = MemoryStore::Value;

constexpr std::string_view kOurs = "127.0.0.1:7890";

class SystemProxyTest : public ::testing::Test {
 protected:
  // What the user's setting holds: {ProxyEnable, ProxyServer, ProxyOverride}.
  struct Setting {
    std::uint32_t enable;
    std::string server;
    std::string bypass;
    bool operator==(const Setting&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Setting& s) {
      return out << "{" << s.enable << ", \"" << s.server << "\", \"" << s.bypass << "\"}";
    }
  };

  // Missing or unreadable values show as 99 and "<absent>", which no test writes, so an absent
  // value never compares equal to a real one.
  Setting now() const {
    return {store_->proxyEnable().value_or(99), store_->proxyServer().value_or("<absent>"),
            store_->proxyOverride().value_or("<absent>")};
  }

  // Declared before proxy_ so it is constructed first; proxy_ is built from it.
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  SystemProxy proxy_{store_};
};

TEST_F(SystemProxyTest, EnableThenRestorePutsBackTheUsersOwnProxy) {
  store_->set(1, "proxy.corp.example:3128", "*.corp.example;<local>");

  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  // Enable writes switch 1, kOurs and the program's kBypassList, followed by at least one refresh.
  EXPECT_EQ(now(), (Setting{1, std::string(kOurs), std::string(kBypassList)}));
  EXPECT_GE(store_->refreshes(), 1u);

  // Counting from here separates Restore's own refresh from Enable's.
  auto refreshesBefore = store_->refreshes();
  ASSERT_TRUE(proxy_.Restore().has_value());
  EXPECT_EQ(now(), (Setting{1, "proxy.corp.example:3128", "*.corp.example;<local>"}));
  EXPECT_GT(store_->refreshes(), refreshesBefore);
}

TEST_F(SystemProxyTest, RestoreLeavesTheProxyOffWhenTheUserHadNone) {
  // Switch off with an empty server: Restore has nothing of the user's to switch on, so it only
  // switches off.
  store_->set(0, "", "");
  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  ASSERT_TRUE(proxy_.Restore().has_value());
  // Off, with our address and bypass list left behind: nothing of the user's to put back.
  EXPECT_EQ(now(), (Setting{0, std::string(kOurs), std::string(kBypassList)}));
}

TEST_F(SystemProxyTest, AUsersProxyLeftOnByAnEarlierRunOnThisMachineIsSwitchedOffNotRestored) {
  // A crash left our own address switched on; it must not come back as "the user's".
  store_->set(1, "127.0.0.1:7890", "");
  // Capture sees the program's own address switched on. Restore recognises it and writes switch 0
  // instead of putting it back.
  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  ASSERT_TRUE(proxy_.Restore().has_value());
  EXPECT_EQ(now().enable, 0u);
}

TEST_F(SystemProxyTest, TheUsersValuesAreCapturedOnlyOnceForTheObjectsLife) {
  store_->set(1, "proxy.corp.example:3128", "first");
  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  // A second Enable with another port captures nothing new; Restore uses the values seen before
  // the first.
  ASSERT_TRUE(proxy_.Enable("127.0.0.1:7080").has_value());
  ASSERT_TRUE(proxy_.Restore().has_value());
  EXPECT_EQ(now(), (Setting{1, "proxy.corp.example:3128", "first"}));

  // The user changes the setting between two runs of the engine; the first capture still wins.
  store_->set(1, "other.example:8080", "second");
  // The capture made before the first Enable is still the one kept, so the user's later change to
  // other.example is not what Restore writes.
  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  ASSERT_TRUE(proxy_.Restore().has_value());
  EXPECT_EQ(now(), (Setting{1, "proxy.corp.example:3128", "first"}));
}

TEST_F(SystemProxyTest, ValuesThatCannotBeReadAtCaptureCountAsOffAndEmpty) {
  store_->set(1, "proxy.corp.example:3128", "*.corp.example");
  // The server read fails only during Enable's capture, then works again, so Restore sees no
  // captured server at all.
  store_->failRead(Value::proxyServer, true);
  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  store_->failRead(Value::proxyServer, false);

  ASSERT_TRUE(proxy_.Restore().has_value());
  // No server was captured, so the proxy goes off rather than on at our dead address.
  EXPECT_EQ(now(), (Setting{0, std::string(kOurs), "*.corp.example"}));
}

TEST_F(SystemProxyTest, AnUnreadableSwitchIsCapturedAsOff) {
  store_->set(1, "proxy.corp.example:3128", "x");
  // With the switch unreadable at capture, Restore writes 0 while the server and bypass come back
  // as captured.
  store_->failRead(Value::proxyEnable, true);
  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  store_->failRead(Value::proxyEnable, false);
  ASSERT_TRUE(proxy_.Restore().has_value());
  EXPECT_EQ(now(), (Setting{0, "proxy.corp.example:3128", "x"}));
}

// One row per failing write: which value fails, whether Enable reports success, the setting
// afterwards and whether any refresh happened.
struct WriteFailure {
  const char* name;
  Value failing;
  bool enableSucceeds;
  // What the setting holds afterwards, starting from {0, "proxy.corp.example:3128", "mine"}.
  std::uint32_t enable;
  const char* server;
  const char* bypass;
  bool refreshed;
};

class EnableWriteFailureTest : public SystemProxyTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(EnableWriteFailureTest, ReportsOnlyTheWritesThatMatter) {
  const auto& failure = GetParam();
  store_->set(0, "proxy.corp.example:3128", "mine");
  store_->failWrite(failure.failing, true);

  auto enabled = proxy_.Enable(kOurs);
  EXPECT_EQ(enabled.has_value(), failure.enableSucceeds);
  if (!enabled) {
    // A failed Enable carries the store's "access denied" text somewhere in its error.
    EXPECT_NE(enabled.error().text().find("access denied"), std::string::npos);
  }
  EXPECT_EQ(now(), (Setting{failure.enable, failure.server, failure.bypass}));
  EXPECT_EQ(store_->refreshes() > 0, failure.refreshed);
}

// A failed server write stops Enable before anything changes. A failed bypass write is passed
// over, and the proxy still goes on with a refresh. A failed switch write comes after the server
// and bypass are written, is reported, and leaves no refresh.
INSTANTIATE_TEST_SUITE_P(
    Values, EnableWriteFailureTest,
    ::testing::Values(WriteFailure{"server", Value::proxyServer, false, 0, "proxy.corp.example:3128", "mine", false},
                      WriteFailure{"bypass", Value::proxyOverride, true, 1, "127.0.0.1:7890", "mine", true},
                      // The server and bypass list are written, the switch stays off.
                      WriteFailure{"enable", Value::proxyEnable, false, 0, "127.0.0.1:7890",
                                   "<local>;localhost;127.*;10.*;192.168.*;*.local", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemProxyTest, AFailedEnableIsNotUndoneByRestoreAsIfItHadApplied) {
  store_->set(1, "proxy.corp.example:3128", "mine");
  store_->failWrite(Value::proxyEnable, true);
  ASSERT_FALSE(proxy_.Enable(kOurs).has_value());
  store_->failWrite(Value::proxyEnable, false);
  // Enable failed, yet its capture stands. Restore writes the captured values back, so the user's
  // switch stays at 1 instead of being turned off.
  ASSERT_TRUE(proxy_.Restore().has_value());
  // Captured values go back; the user's proxy stays on as it was.
  EXPECT_EQ(now(), (Setting{1, "proxy.corp.example:3128", "mine"}));
}

TEST_F(SystemProxyTest, ClearLeftoverSwitchesOffALocalProxyAndKeepsItsAddress) {
  // A local address on another port than kOurs still counts as a leftover. Only the switch is
  // written, followed by exactly one refresh.
  store_->set(1, "127.0.0.1:8080", "mine");
  ASSERT_TRUE(proxy_.ClearLeftover().has_value());
  EXPECT_EQ(now(), (Setting{0, "127.0.0.1:8080", "mine"}));
  EXPECT_EQ(store_->refreshes(), 1u);
}

TEST_F(SystemProxyTest, ClearLeftoverLeavesEveryOtherSettingUntouched) {
  struct Case {
    const char* why;
    std::uint32_t enable;
    const char* server;
  };
  // Remote, local-network, already-off and empty-server cases. Each gets a fresh store and proxy
  // so the write and refresh counts start at zero.
  for (const Case& c : {Case{"a proxy on another machine", 1, "proxy.corp.example:3128"},
                        Case{"a proxy on the local network", 1, "192.168.1.1:7890"},
                        Case{"a local proxy that is off", 0, "127.0.0.1:7890"}, Case{"an empty server", 1, ""}}) {
    SCOPED_TRACE(c.why);
    auto store = std::make_shared<MemoryStore>();
    store->set(c.enable, c.server, "mine");
    SystemProxy proxy(store);
    ASSERT_TRUE(proxy.ClearLeftover().has_value());
    EXPECT_EQ(store->writes(), 0u);
    EXPECT_EQ(store->refreshes(), 0u);
  }
}

TEST_F(SystemProxyTest, RestoreWithoutEnableOnlySwitchesOffALeftover) {
  // localhost counts as local too. Restore with nothing captured does only ClearLeftover's work
  // and keeps the address and bypass list.
  store_->set(1, "localhost:7890", "mine");
  ASSERT_TRUE(proxy_.Restore().has_value());
  EXPECT_EQ(now(), (Setting{0, "localhost:7890", "mine"}));

  // A remote proxy with nothing captured: Restore writes nothing at all.
  auto other = std::make_shared<MemoryStore>();
  other->set(1, "proxy.corp.example:3128", "mine");
  SystemProxy fresh(other);
  ASSERT_TRUE(fresh.Restore().has_value());
  EXPECT_EQ(other->writes(), 0u);
}

TEST_F(SystemProxyTest, ALeftoverWhoseValuesCannotBeReadIsLeftAlone) {
  // ClearLeftover decides by the switch and the server. If either cannot be read, it succeeds
  // without writing.
  for (Value unreadable : {Value::proxyEnable, Value::proxyServer}) {
    auto store = std::make_shared<MemoryStore>();
    store->set(1, "127.0.0.1:7890", "mine");
    store->failRead(unreadable, true);
    SystemProxy proxy(store);
    EXPECT_TRUE(proxy.ClearLeftover().has_value());
    EXPECT_EQ(store->writes(), 0u);
  }
  // A store that holds no values at all, as on a fresh account.
  auto empty = std::make_shared<MemoryStore>();
  // A store with no values reads as absent everywhere, and ClearLeftover still succeeds without
  // writing.
  EXPECT_TRUE(SystemProxy(empty).ClearLeftover().has_value());
  EXPECT_EQ(empty->writes(), 0u);
}

TEST_F(SystemProxyTest, FailuresToOpenTheSettingOrSwitchALeftoverOffAreReported) {
  store_->set(1, "127.0.0.1:7890", "mine");
  // A failed switch-off write is reported by ClearLeftover, unlike the server write that Restore
  // passes over.
  store_->failWrite(Value::proxyEnable, true);
  EXPECT_FALSE(proxy_.ClearLeftover().has_value());
  store_->failWrite(Value::proxyEnable, false);

  store_->failOpen(true);
  // While the setting cannot be opened, all three calls fail with the same error text.
  for (auto result : {proxy_.Enable(kOurs), proxy_.Restore(), proxy_.ClearLeftover()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "open Internet Settings: access denied");
  }
}

TEST_F(SystemProxyTest, ARestoreThatCannotPutTheServerBackSwitchesTheProxyOff) {
  store_->set(1, "proxy.corp.example:3128", "mine");
  ASSERT_TRUE(proxy_.Enable(kOurs).has_value());
  store_->failWrite(Value::proxyServer, true);
  // Putting back fails quietly; what is left points at our port, so it goes off.
  ASSERT_TRUE(proxy_.Restore().has_value());
  // After the failed server write the switch is 0, while the bypass list is still written back as
  // "mine".
  EXPECT_EQ(now(), (Setting{0, std::string(kOurs), "mine"}));
}

TEST(SystemProxyOwnServer, RecognisesTheAddressesThisProgramWrites) {
  SystemProxy proxy(std::make_shared<MemoryStore>());
  struct Case {
    const char* server;
    bool ours;
  };
  for (const Case& c :
       {Case{"", false}, Case{"   ", false}, Case{"127.0.0.1:7890", true}, Case{"  LOCALHOST:7080\t", true},
        Case{"http=127.0.0.1:7890;https=127.0.0.1:7890", true}, Case{"127.0.0.1:1", true},
        Case{"localhost:65000", true}, Case{"10.0.0.1:7890", false}, Case{"proxy.corp.example:3128", false},
        Case{"192.168.1.1:8080", false}, Case{"127.0.0.1", false}, Case{"http=localhost:3128", false}}) {
    EXPECT_EQ(proxy.isOurServer(c.server), c.ours) << '"' << c.server << '"';
  }
}

TEST(SystemProxyOwnServer, TheAddressLastWrittenCountsAsOursInAnyCase) {
  auto store = std::make_shared<MemoryStore>();
  SystemProxy proxy(store);
  // Before Enable a non-local address is not ours. After Enable it is, in the scheme form as well,
  // though a different port is not.
  EXPECT_FALSE(proxy.isOurServer("10.1.2.3:9000"));
  ASSERT_TRUE(proxy.Enable("10.1.2.3:9000").has_value());
  EXPECT_TRUE(proxy.isOurServer("10.1.2.3:9000"));
  EXPECT_TRUE(proxy.isOurServer("HTTP=10.1.2.3:9000"));
  EXPECT_FALSE(proxy.isOurServer("10.1.2.3:9001"));
}

TEST(SystemProxyWithoutStore, EnableFailsAndTheOthersChangeNothing) {
  // With a null store, available is false and Enable reports not_supported. Restore and
  // ClearLeftover succeed without doing anything.
  SystemProxy proxy(nullptr);
  EXPECT_FALSE(proxy.available());
  auto enabled = proxy.Enable(kOurs);
  ASSERT_FALSE(enabled.has_value());
  EXPECT_TRUE(enabled.error().is(std::errc::not_supported));
  EXPECT_TRUE(proxy.Restore().has_value());
  EXPECT_TRUE(proxy.ClearLeftover().has_value());
}

}  // namespace
}  // namespace tarnwick::sysproxy
