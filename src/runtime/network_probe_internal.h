#pragma once

#include <string>
#include <string_view>

#include "runtime/network_probe.h"

// How the way out is found, step by step; TUN mode uses it through the runtime preparation.
namespace tarnwick::runtime {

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
