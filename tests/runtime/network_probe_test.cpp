/*
 * Tests how the outbound network interface is chosen, covering IpAddress parsing and printing, the
 * name filter for tunnels and virtual adapters, and defaultOutboundInterface and ifaceForUDPDial
 * run on a NetworkProbe. A probe holds two functions: one gives the local address of a UDP route
 * to a remote on port 53, and one gives the interface table. fakeProbe swaps in fixed answers for
 * both. The last test runs the real probe and checks its answer against the system's own table.
 */
#include <gtest/gtest.h>

#include "platform/network_interfaces.h"
#include "runtime/network_probe_internal.h"

namespace tarnwick::runtime {
namespace {

using platform::IpAddress;
using platform::NetworkInterface;

// A failed parse marks the test failed and yields a default IpAddress, so the test can go on.
IpAddress ip(std::string_view text) {
  auto parsed = IpAddress::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(IpAddress{});
}

TEST(IpAddress, ParsesAndPrintsBothFamilies) {
  struct Case {
    const char* text;
    const char* printed;  // nullptr: refused
  };
  // Printing is canonical: IPv4-mapped addresses print as IPv4, a zero run becomes ::, and a zone
  // after % is dropped. Refused texts: an octet over 255, a leading zero, too few or too many
  // parts, two ::, a group of more than four hex digits, a name, empty text and an empty zone.
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"::ffff:c0a8:0114", "192.168.1.20"},
      {"2001:4860:4860::8888", "2001:4860:4860::8888"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"fe80::1%eth0", "fe80::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"01.2.3.4", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {"1:", nullptr},
      {"example.com", nullptr},
      {"", nullptr},
      {"fe80::1%", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = IpAddress::parse(c.text);
    if (c.printed == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed->toString(), c.printed) << c.text;
    }
  }
  // The mapped form compares equal to plain IPv4 and counts as IPv4.
  EXPECT_EQ(ip("10.0.0.1"), ip("::ffff:10.0.0.1"));
  EXPECT_TRUE(ip("10.0.0.1").isIpv4());
  EXPECT_FALSE(ip("::1").isIpv4());
}

TEST(IsVirtualOrTunnelName, RejectsTunnelsAndVirtualAdapters) {
  // Ordinary adapter names pass. The rejected names match whatever their letter case, as TARNWICK
  // and my-Tarnwick-tun show.
  for (const char* name : {"Ethernet 2", "Wi-Fi", "eth0", "wlp3s0", "enp0s31f6"}) {
    EXPECT_FALSE(isVirtualOrTunnelName(name)) << name;
  }
  for (const char* name :
       {"vEthernet (WSL)", "Wintun Userspace Tunnel", "OpenVPN TAP", "TARNWICK", "my-Tarnwick-tun", "utun3", "tun0",
        "docker0", "VMware Network Adapter VMnet8", "VirtualBox Host-Only Network", "Hyper-V Virtual Ethernet",
        "Loopback Pseudo-Interface 1", "sing-box", "singbox-tun", "wsl", "Cisco AnyConnect VPN"}) {
    EXPECT_TRUE(isVirtualOrTunnelName(name)) << name;
  }
}

// A probe with fixed answers: the route's local address (or a failure) and the table.
NetworkProbe fakeProbe(std::optional<std::string> v4Local, std::optional<std::string> v6Local,
                       std::vector<NetworkInterface> table, bool tableFails = false) {
  NetworkProbe probe;
  // Checks that every lookup asks about port 53, then picks the IPv4 or IPv6 answer by the
  // remote's family and reports a missing answer as an unreachable network.
  probe.routeLocalAddress = [=](const IpAddress& remote, std::uint16_t port) -> base::Result<IpAddress> {
    EXPECT_EQ(port, 53);
    const auto& local = remote.isIpv4() ? v4Local : v6Local;
    if (!local) return base::fail("connect: Network is unreachable");
    return *IpAddress::parse(*local);
  };
  // Returns the fixed table, or an error when tableFails is set.
  probe.interfaces = [=]() -> base::Result<std::vector<NetworkInterface>> {
    if (tableFails) return base::fail("getifaddrs: failed");
    return table;
  };
  return probe;
}

NetworkInterface iface(std::string name, std::vector<std::string> addresses, bool up = true, bool loopback = false) {
  // Field order is name, up, loopback, then the parsed addresses.
  NetworkInterface entry{std::move(name), up, loopback, {}};
  for (const auto& address : addresses) entry.addresses.push_back(*IpAddress::parse(address));
  return entry;
}

TEST(DefaultOutboundInterface, MatchesTheRoutesLocalAddress) {
  struct Case {
    const char* name;
    NetworkProbe probe;
    const char* expected;
  };
  const std::vector<NetworkInterface> table = {
      iface("lo", {"127.0.0.1", "::1"}, true, true),
      iface("tun0", {"172.19.0.1"}),
      iface("Ethernet 2", {"192.168.1.20", "fe80::1"}),
      iface("Wi-Fi", {"2001:db8::20"}),
  };
  const Case cases[] = {
      {"IPv4 route", fakeProbe("192.168.1.20", "2001:db8::20", table), "Ethernet 2"},
      {"IPv4-mapped local address counts as equal", fakeProbe("::ffff:192.168.1.20", std::nullopt, table),
       "Ethernet 2"},
      {"IPv6 only when IPv4 has no route", fakeProbe(std::nullopt, "2001:db8::20", table), "Wi-Fi"},
      {"a tunnel holding the address is passed over", fakeProbe("172.19.0.1", std::nullopt, table), ""},
      {"loopback is passed over", fakeProbe("127.0.0.1", "::1", table), ""},
      {"an interface that is down is passed over",
       fakeProbe("10.1.1.1", std::nullopt, {iface("eth1", {"10.1.1.1"}, false), iface("eth2", {"10.1.1.1"})}), "eth2"},
      {"no route at all", fakeProbe(std::nullopt, std::nullopt, table), ""},
      {"the table cannot be read", fakeProbe("192.168.1.20", std::nullopt, table, true), ""},
      {"address nobody owns", fakeProbe("10.9.9.9", std::nullopt, table), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultOutboundInterface(c.probe), c.expected) << c.name;
}

TEST(IfaceForUDPDial, RefusesBadAddressesAndMismatchedFamilies) {
  NetworkProbe probe =
      fakeProbe("192.168.1.20", "2001:db8::20", {iface("eth0", {"192.168.1.20"}), iface("eth1", {"2001:db8::20"})});
  // The family named by the network must match the address's family.
  EXPECT_EQ(ifaceForUDPDial("udp4", "8.8.8.8:53", probe), "eth0");
  EXPECT_EQ(ifaceForUDPDial("udp6", "[2001:4860:4860::8888]:53", probe), "eth1");
  EXPECT_EQ(ifaceForUDPDial("udp4", "[2001:4860:4860::8888]:53", probe), "");
  EXPECT_EQ(ifaceForUDPDial("udp6", "8.8.8.8:53", probe), "");
  // Each of these is refused: the address needs a literal IP and a port in range.
  for (const char* bad : {"8.8.8.8", "8.8.8.8:", "8.8.8.8:99999", "dns.google:53", ":53"}) {
    EXPECT_EQ(ifaceForUDPDial("udp4", bad, probe), "") << bad;
  }
  // A default NetworkProbe has neither function set, and the answer is simply empty.
  EXPECT_EQ(ifaceForUDPDial("udp4", "8.8.8.8:53", NetworkProbe{}), "");
}

// The real detection on this machine: whatever it finds must be an interface of the
// system's table that is up, not loopback, not virtual and that owns the route's address.
TEST(DefaultOutboundInterface, RealDetectionAgreesWithTheSystemTable) {
  // Reading the real table must work.
  auto table = platform::listNetworkInterfaces();
  ASSERT_TRUE(table.has_value()) << table.error().text();
  bool hasLoopback = false;
  for (const auto& entry : *table) hasLoopback = hasLoopback || entry.loopback;
  EXPECT_TRUE(hasLoopback) << "every system lists a loopback interface";

  auto loopbackRoute = platform::udpRouteLocalAddress(ip("127.0.0.1"), 53);
  ASSERT_TRUE(loopbackRoute.has_value()) << loopbackRoute.error().text();
  EXPECT_EQ(loopbackRoute->toString(), "127.0.0.1");

  std::string found = defaultOutboundInterface(NetworkProbe::system());
  // The local addresses of the two routes the detection asks about.
  std::vector<IpAddress> locals;
  for (const char* remote : {"8.8.8.8", "2001:4860:4860::8888"}) {
    // A family with no route adds no address.
    if (auto local = platform::udpRouteLocalAddress(ip(remote), 53)) locals.push_back(*local);
  }
  auto ownsALocal = [&](const NetworkInterface& entry) {
    for (const auto& owned : entry.addresses) {
      for (const auto& local : locals) {
        if (owned == local) return true;
      }
    }
    return false;
  };
  // With no answer, no interface may be both eligible and the owner of a local address. With an
  // answer, the interface of that name must be eligible and own one.
  bool confirmed = false;
  for (const auto& entry : *table) {
    bool eligible = entry.up && !entry.loopback && !isVirtualOrTunnelName(entry.name);
    if (found.empty()) {
      // Nothing found is right only when no eligible interface owns a route's address.
      EXPECT_FALSE(eligible && ownsALocal(entry)) << entry.name;
    } else if (entry.name == found) {
      EXPECT_TRUE(eligible) << found;
      confirmed = confirmed || ownsALocal(entry);
    }
  }
  if (!found.empty()) {
    EXPECT_TRUE(confirmed) << found << " owns neither route's local address";
  }
}

}  // namespace
}  // namespace tarnwick::runtime
