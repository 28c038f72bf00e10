/*
 * Tests the pure text helpers behind the desktop proxy settings. It covers splitting and joining
 * "host:port", the Windows-style server string (one bare address, or "name=address" parts for
 * http, https and socks in that order), turning the bypass list into host patterns, KDE proxy
 * values, and picking the desktop family from a name list. Each test compares literal inputs with
 * expected results. Round trips check that formatted text parses back to the same endpoints.
 */
#include "sysproxy/desktop_settings.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::sysproxy::desktop_settings {
namespace {

TEST(DesktopSettingsTest, HostsAndPortsAreSplitAndJoinedWithIPv6InBrackets) {
  struct Case {
    std::string text;
    std::optional<HostPort> endpoint;
  };
  // A bare "::1:8080" is rejected because an IPv6 host needs brackets. A port must be plain digits
  // from 1 to 65535, so "0", "65536", "+80" and "8o" all fail, as does a missing host or port.
  const std::vector<Case> cases = {
      {"127.0.0.1:7890", HostPort{"127.0.0.1", 7890}},
      {" proxy.corp.example:3128 ", HostPort{"proxy.corp.example", 3128}},
      {"[::1]:8080", HostPort{"::1", 8080}},
      {"::1:8080", std::nullopt},
      {"host", std::nullopt},
      {"host:", std::nullopt},
      {":80", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:+80", std::nullopt},
      {"host:8o", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseHostPort(c.text), c.endpoint) << c.text;
    if (c.endpoint) {
      // Each case that parses must survive formatting and reparsing, so "::1" has to be written
      // back in brackets to read as the same endpoint.
      EXPECT_EQ(parseHostPort(formatHostPort(*c.endpoint)), c.endpoint) << c.text;
    }
  }
}

TEST(DesktopSettingsTest, OneProxyForAllProtocolsReadsAsABareAddress) {
  HostPort ours{"127.0.0.1", 7890};
  // When all three protocols share one address, the text is just that address, and reading a bare
  // address fills all three. An empty Endpoints and an empty string map to each other.
  EXPECT_EQ(serverText({ours, ours, ours}), "127.0.0.1:7890");
  EXPECT_EQ(endpointsOf("127.0.0.1:7890"), (Endpoints{ours, ours, ours}));
  EXPECT_EQ(serverText({}), "");
  EXPECT_EQ(endpointsOf(""), Endpoints{});
}

TEST(DesktopSettingsTest, DifferentProxiesPerProtocolSurviveTheRoundTrip) {
  const std::vector<Endpoints> settings = {
      {{"proxy.corp", 3128}, {}, {}}, {{"proxy.corp", 3128}, {"proxy.corp", 3128}, {}}, {{}, {}, {"socks.corp", 1080}},
      {{"a", 1}, {"b", 2}, {"c", 3}}, {{"fe80::1", 8080}, {"fe80::1", 8443}, {}},
  };
  for (const auto& endpoints : settings) {
    auto text = serverText(endpoints);
    EXPECT_EQ(endpointsOf(text), endpoints) << text;
  }
  // Only protocols that have a proxy are written, each as "name=host:port", so an http-only
  // setting gives a single part.
  EXPECT_EQ(serverText(settings[0]), "http=proxy.corp:3128");
}

TEST(DesktopSettingsTest, TheWindowsPerProtocolFormIsReadAsFarAsItMakesSense) {
  // Protocol names match regardless of case and spaces around parts are trimmed. The ftp part, the
  // empty "https=" and "junk" with no "=" are dropped without spoiling the rest.
  EXPECT_EQ(endpointsOf("HTTP=a:1; ftp=b:2 ;socks=c:3;https=;junk"), (Endpoints{{"a", 1}, {}, {"c", 3}}));
}

TEST(DesktopSettingsTest, TheBypassListBecomesHostPatternsDesktopsUnderstand) {
  EXPECT_EQ(bypassHosts("<local>;localhost;127.*;10.*;192.168.*;*.local"),
            (std::vector<std::string>{"localhost", "127.0.0.0/8", "10.0.0.0/8", "192.168.0.0/16", "*.local"}));
  // Prefixes that are not one to three valid octets ("300.*", a four-octet prefix, "*.*") pass
  // through unchanged. Empty items are skipped, and "<LOCAL>" is dropped like "<local>".
  EXPECT_EQ(bypassHosts(" a.example ;;172.16.5.*;300.*;1.2.3.4.*;*.*;<LOCAL>"),
            (std::vector<std::string>{"a.example", "172.16.5.0/24", "300.*", "1.2.3.4.*", "*.*"}));
  EXPECT_EQ(bypassHosts(""), std::vector<std::string>{});
}

TEST(DesktopSettingsTest, KdeProxyValuesInBothSpellings) {
  EXPECT_EQ(kdeProxyValue("http", {"127.0.0.1", 7890}), "http://127.0.0.1 7890");
  EXPECT_EQ(kdeProxyValue("socks", {}), "");
  struct Case {
    std::string value;
    std::optional<HostPort> endpoint;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1 7890", HostPort{"127.0.0.1", 7890}},
      {"http://proxy.corp:3128", HostPort{"proxy.corp", 3128}},
      {"socks://[::1] 1080", HostPort{"::1", 1080}},
      {"socks://::1 1080", HostPort{"::1", 1080}},
      {"http://proxy.corp:3128/", HostPort{"proxy.corp", 3128}},
      {"proxy.corp 8080", HostPort{"proxy.corp", 8080}},
      {"", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseKdeProxyValue(c.value), c.endpoint) << c.value;
}

TEST(DesktopSettingsTest, TheDesktopFamilyComesFromTheFirstKnownName) {
  // The list is split on ":" and the first known name decides, so "kde:GNOME" is KDE. "X-Cinnamon"
  // counts as the GNOME family, and lower-case "kde" still matches.
  EXPECT_EQ(desktopFamily("GNOME"), DesktopFamily::Gnome);
  EXPECT_EQ(desktopFamily("ubuntu:GNOME"), DesktopFamily::Gnome);
  EXPECT_EQ(desktopFamily("X-Cinnamon"), DesktopFamily::Gnome);
  EXPECT_EQ(desktopFamily("KDE"), DesktopFamily::Kde);
  EXPECT_EQ(desktopFamily("kde:GNOME"), DesktopFamily::Kde);
  EXPECT_EQ(desktopFamily("XFCE"), DesktopFamily::None);
  EXPECT_EQ(desktopFamily(""), DesktopFamily::None);
}

}  // namespace
}  // namespace tarnwick::sysproxy::desktop_settings
