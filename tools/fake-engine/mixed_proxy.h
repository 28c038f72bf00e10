#pragma once

#include <cstdint>
#include <string>

namespace fake_engine {

// Listens on host:port as an HTTP (CONNECT and absolute-form requests) and SOCKS5 proxy
// that connects every request directly, one thread per connection. False with `error`
// when the address cannot be bound.
bool startMixedProxy(const std::string& host, std::uint16_t port, std::string& error);

}  // namespace fake_engine
