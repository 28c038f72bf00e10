/*
 * Tests the Windows registry store against the live HKEY_CURRENT_USER Internet Settings key.
 * Helper functions read and write ProxyEnable, ProxyServer and ProxyOverride with plain registry
 * calls, independent of the store; an empty optional stands for a value that is missing or is to
 * be deleted. The fixture takes a copy of the three values in SetUp and writes it back in
 * TearDown, so tests may overwrite the live settings. Most tests drive SystemProxy over makeStore
 * and check what reached the registry; the last one reads through a session from open directly.
 */
#include "sysproxy/win32/registry_store.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/win32_error.h"
#include "sysproxy/system_proxy.h"

namespace tarnwick::sysproxy::win32 {
namespace {

using platform::win32::narrow;
using platform::win32::wide;

// The Internet Settings values read and written with plain registry calls, apart from
// the store under test.
struct Values {
  std::optional<std::uint32_t> enable;
  std::optional<std::string> server;
  std::optional<std::string> bypass;
};

// RRF_RT_REG_DWORD makes RegGetValueW fail on any other type, so a text value reads as nullopt
// just like a missing one.
std::optional<std::uint32_t> readDword(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettingsKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> readText(const wchar_t* name) {
  // The size is given in bytes. A value longer than the buffer, or one that is not REG_SZ, makes
  // the call fail and returns nullopt.
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, kInternetSettingsKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The wide registry text is converted to narrow text for comparison with std::string.
  return narrow(buffer);
}

Values readValues() { return {readDword(L"ProxyEnable"), readText(L"ProxyServer"), readText(L"ProxyOverride")}; }

void writeValues(const Values& values) {
  HKEY key = nullptr;
  // Creates the key if it is missing. ASSERT_EQ in a void helper returns at once on failure, and
  // no values are written.
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  // A missing text deletes the value. Present text is stored as REG_SZ, with a byte count that
  // includes the terminating wide null.
  auto setText = [key](const wchar_t* name, const std::optional<std::string>& text) {
    if (!text) {
      RegDeleteValueW(key, name);
      return;
    }
    std::wstring data = wide(*text);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  };
  if (values.enable) {
    DWORD data = *values.enable;
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
  } else {
    RegDeleteValueW(key, L"ProxyEnable");
  }
  setText(L"ProxyServer", values.server);
  setText(L"ProxyOverride", values.bypass);
  RegCloseKey(key);
}

// Each test starts from the values it sets and puts the prefix's own values back after.
class RegistryProxyTest : public ::testing::Test {
 protected:
  // Taken before any test writes. TearDown deletes values that were absent here and rewrites the
  // rest.
  void SetUp() override { original_ = readValues(); }
  void TearDown() override { writeValues(original_); }

  Values original_;
};

TEST_F(RegistryProxyTest, AUsersOwnRemoteProxyIsPointedAtTheEngineAndPutBack) {
  writeValues({1, "proxy.corp.example:3128", "*.corp.example;<local>"});
  SystemProxy proxy(makeStore());
  ASSERT_TRUE(proxy.Enable("127.0.0.1:7890"));
  Values during = readValues();
  EXPECT_EQ(during.enable, 1u);
  EXPECT_EQ(during.server, "127.0.0.1:7890");
  EXPECT_EQ(during.bypass, std::string(kBypassList));

  ASSERT_TRUE(proxy.Restore());
  Values after = readValues();
  EXPECT_EQ(after.enable, 1u);
  EXPECT_EQ(after.server, "proxy.corp.example:3128");
  EXPECT_EQ(after.bypass, "*.corp.example;<local>");
}

TEST_F(RegistryProxyTest, WithoutAProxyOfTheUsersOwnRestoreSwitchesOffAndLeavesTheAddress) {
  // An explicit off with an empty server and a key with no values at all both count as no proxy of
  // the user's.
  for (const Values& before : {Values{0, "", std::nullopt}, Values{std::nullopt, std::nullopt, std::nullopt}}) {
    writeValues(before);
    SystemProxy proxy(makeStore());
    ASSERT_TRUE(proxy.Enable("127.0.0.1:7890"));
    ASSERT_TRUE(proxy.Enable("127.0.0.1:7890"));  // a second Enable captures nothing new
    EXPECT_EQ(readDword(L"ProxyEnable"), 1u);
    ASSERT_TRUE(proxy.Restore());
    Values after = readValues();
    EXPECT_EQ(after.enable, 0u);
    // The address written by Enable stays after Restore; only the switch goes back to 0.
    EXPECT_EQ(after.server, "127.0.0.1:7890");
  }
}

TEST_F(RegistryProxyTest, EnablingTwiceRestoresWhatWasThereBeforeTheFirst) {
  writeValues({1, "10.1.2.3:8080", "intranet"});
  SystemProxy proxy(makeStore());
  ASSERT_TRUE(proxy.Enable("127.0.0.1:7890"));
  // The second Enable writes its new port, yet Restore brings back the values from before the
  // first Enable.
  ASSERT_TRUE(proxy.Enable("127.0.0.1:7080"));
  EXPECT_EQ(readText(L"ProxyServer"), "127.0.0.1:7080");
  ASSERT_TRUE(proxy.Restore());
  Values after = readValues();
  EXPECT_EQ(after.enable, 1u);
  EXPECT_EQ(after.server, "10.1.2.3:8080");
  EXPECT_EQ(after.bypass, "intranet");
}

TEST_F(RegistryProxyTest, ALeftoverLocalProxyIsSwitchedOffAtStartAndAForeignOneLeftAlone) {
  struct Case {
    Values before;
    std::uint32_t enableAfter;
  };
  // Each case runs ClearLeftover on a fresh proxy. Only the switch may change, and the server and
  // bypass must match what was written before.
  const Case cases[] = {
      {{1, "127.0.0.1:8080", "<local>"}, 0},  // a previous run's, on another local port
      {{1, "localhost:7890", "<local>"}, 0},    {{1, "http=127.0.0.1:7890;https=127.0.0.1:7890", ""}, 0},
      {{1, "192.168.1.10:3128", "<local>"}, 1},  // the user's own
      {{0, "127.0.0.1:7890", "<local>"}, 0},     // already off
  };
  for (const auto& c : cases) {
    writeValues(c.before);
    SystemProxy proxy(makeStore());
    // The server text labels each check, so a failure names its case.
    ASSERT_TRUE(proxy.ClearLeftover()) << *c.before.server;
    Values after = readValues();
    EXPECT_EQ(after.enable, c.enableAfter) << *c.before.server;
    EXPECT_EQ(after.server, c.before.server) << "the address is never touched";
    EXPECT_EQ(after.bypass, c.before.bypass);
  }
}

TEST_F(RegistryProxyTest, RestoreWithoutEnableOnlySwitchesOffALeftover) {
  writeValues({1, "127.0.0.1:7890", "kept"});
  SystemProxy proxy(makeStore());
  ASSERT_TRUE(proxy.Restore());
  EXPECT_EQ(readDword(L"ProxyEnable"), 0u);
  EXPECT_EQ(readText(L"ProxyServer"), "127.0.0.1:7890");
  EXPECT_EQ(readText(L"ProxyOverride"), "kept");

  writeValues({1, "proxy.example:80", "kept"});
  // A remote server with nothing captured stays switched on after Restore.
  ASSERT_TRUE(SystemProxy(makeStore()).Restore());
  EXPECT_EQ(readDword(L"ProxyEnable"), 1u);
}

TEST_F(RegistryProxyTest, TheStoreReadsWhatIsThereAndRefusesAValueOfTheWrongType) {
  writeValues({1, "proxy.example:80", "a;b"});
  // The session reads the live key, so later writes by the helpers are seen through it.
  auto session = makeStore()->open();
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ((*session)->readProxyEnable().value_or(99), 1u);
  EXPECT_EQ((*session)->readProxyServer().value_or("?"), "proxy.example:80");
  EXPECT_EQ((*session)->readProxyOverride().value_or("?"), "a;b");

  // With all three values deleted, the reads report absence rather than defaults.
  writeValues({std::nullopt, std::nullopt, std::nullopt});
  EXPECT_FALSE((*session)->readProxyEnable().has_value());
  EXPECT_FALSE((*session)->readProxyServer().has_value());
  // A text where a number belongs is not read as one.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // A REG_SZ "1" under ProxyEnable; the byte count covers the one character and its null.
  RegSetValueExW(key, L"ProxyEnable", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 2 * sizeof(wchar_t));
  RegCloseKey(key);
  EXPECT_FALSE((*session)->readProxyEnable().has_value());
}

}  // namespace
}  // namespace tarnwick::sysproxy::win32
