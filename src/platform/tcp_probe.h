#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tarnwick::platform {

// Whether a TCP connection to `host` (an IPv4 or IPv6 address, no name lookup) on `port`
// is accepted within `timeout`. The connection is closed again at once.
bool tcpConnects(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tarnwick::platform
