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

}  // namespace tarnwick::runtime
