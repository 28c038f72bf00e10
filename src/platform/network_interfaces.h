#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarnwick::platform {

// An IP address in sixteen bytes. IPv4 addresses are held in their IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so "10.0.0.1" and "::ffff:10.0.0.1" compare equal.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};

  // Dotted IPv4 or textual IPv6 (a "%zone" suffix is ignored); nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress fromIpv4(const std::uint8_t (&octets)[4]);

  bool isIpv4() const;
  // Dotted form for IPv4, lower-case compressed form otherwise.
  std::string toString() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct NetworkInterface {
  // The name the system shows the user: "eth0" on Linux, "Ethernet 2" or "Wi-Fi" on Windows.
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<IpAddress> addresses;
};

// The system's network interfaces in the order the system lists them, each with its
// unicast addresses.
base::Result<std::vector<NetworkInterface>> listNetworkInterfaces();

// The local address that the system picks for traffic to `remote` on `port`: a UDP
// socket is connected there and asked for its own address. Connecting a UDP socket sends
// nothing; it only makes the system choose the route. The socket is closed before return.
base::Result<IpAddress> udpRouteLocalAddress(const IpAddress& remote, std::uint16_t port);

}  // namespace tarnwick::platform
