#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/network_interfaces.h"

// Finding the network interface that carries traffic to the internet, so that the
// engine's own connections can be bound to it while TUN mode captures everything else.
namespace tarnwick::runtime {

// The two system facts the detection reads. Tests give fixed answers; the program uses
// `NetworkProbe::system()`.
struct NetworkProbe {
  // The local address that a UDP socket connected to remote:port would use.
  std::function<base::Result<platform::IpAddress>(const platform::IpAddress& remote, std::uint16_t port)>
      routeLocalAddress;
  std::function<base::Result<std::vector<platform::NetworkInterface>>()> interfaces;

  static NetworkProbe system();
};

// The interface that routes to a public resolver, IPv4 first, then IPv6; "" when none.
std::string defaultOutboundInterface(const NetworkProbe& probe);

// The interface whose address is the local address of a UDP route to `address`
// ("host:port" or "[v6-host]:port", with `network` "udp4" or "udp6"). Interfaces that are
// down, loopback or virtual are passed over. "" on any failure.
std::string ifaceForUDPDial(std::string_view network, std::string_view address, const NetworkProbe& probe);

// Names of tunnels, virtual switches and virtual machines' adapters, which must never be
// chosen as the way out.
bool isVirtualOrTunnelName(std::string_view name);

}  // namespace tarnwick::runtime
