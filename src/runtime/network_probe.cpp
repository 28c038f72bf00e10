/*
 * Finds which network interface the system would send UDP traffic through. ifaceForUDPDial parses
 * an endpoint and asks the probe for the local address that a UDP route to it would use. It then
 * returns the first eligible interface that owns that address. defaultOutboundInterface runs this
 * against a public IPv4 resolver, then an IPv6 one. Both system facts come from the NetworkProbe
 * functions, so tests can supply fixed answers.
 */
#include "runtime/network_probe.h"
#include "runtime/network_probe_internal.h"

#include <charconv>

#include "base/text.h"

namespace tarnwick::runtime {
namespace {

struct Endpoint {
  platform::IpAddress address;
  std::uint16_t port = 0;
};

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  // The last colon splits host from port, so the colons of a bracketed IPv6 host stay in the host:
  // "[2001:db8::1]:53" gives host "2001:db8::1" and port 53.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The port text must be all digits and at most 65535; an empty port fails here.
  if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) return std::nullopt;
  auto address = platform::IpAddress::parse(host);
  if (!address) return std::nullopt;
  return Endpoint{*address, static_cast<std::uint16_t>(port)};
}

}  // namespace

NetworkProbe NetworkProbe::system() {
  return NetworkProbe{&platform::udpRouteLocalAddress, &platform::listNetworkInterfaces};
}

bool isVirtualOrTunnelName(std::string_view name) {
  static constexpr std::string_view kFragments[] = {
      "wintun", "tun",       "tap",     "utun",   "sing-box",   "singbox", "tarnwick", "loopback",
      "pseudo", "vethernet", "hyper-v", "vmware", "virtualbox", "docker",  "wsl",      "vpn",
  };
  // The test is a case-insensitive substring match, so short fragments match widely: "Ethernet
  // (VMware)" and "utun3" both count as virtual.
  std::string lowered = base::toLowerAscii(name);
  for (std::string_view fragment : kFragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string ifaceForUDPDial(std::string_view network, std::string_view address, const NetworkProbe& probe) {
  // When a probe function is unset, the result is "" and neither function is called.
  if (!probe.routeLocalAddress || !probe.interfaces) return {};
  auto endpoint = parseEndpoint(address);
  if (!endpoint) return {};
  // The network kind fixes the address family, as a dial of "udp4" or "udp6" would.
  if ((network == "udp4" && !endpoint->address.isIpv4()) || (network == "udp6" && endpoint->address.isIpv4())) {
    return {};
  }
  auto local = probe.routeLocalAddress(endpoint->address, endpoint->port);
  if (!local) return {};
  auto interfaces = probe.interfaces();
  if (!interfaces) return {};
  for (const auto& candidate : *interfaces) {
    if (!candidate.up || candidate.loopback || isVirtualOrTunnelName(candidate.name)) continue;
    for (const auto& owned : candidate.addresses) {
      // Interfaces are checked in the order the probe lists them, and the first owner of the local
      // address wins.
      if (owned == *local) return candidate.name;
    }
  }
  return {};
}

std::string defaultOutboundInterface(const NetworkProbe& probe) {
  std::string name = ifaceForUDPDial("udp4", "8.8.8.8:53", probe);
  // IPv6 is tried only when IPv4 finds nothing.
  if (name.empty()) name = ifaceForUDPDial("udp6", "[2001:4860:4860::8888]:53", probe);
  return name;
}

}  // namespace tarnwick::runtime
