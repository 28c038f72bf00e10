#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

// What the stand-in takes from the runtime file it is given.
namespace fake_engine {

struct Outbound {
  std::string name;
  // As the controller reports it: "Selector", "URLTest", or the node's protocol.
  std::string type;
  // Groups only.
  std::vector<std::string> members;
  std::string now;
  bool isGroup() const { return type == "Selector" || type == "URLTest"; }
};

struct RuntimeFile {
  // host and port of the controller; empty host: none configured.
  std::string controllerHost;
  std::uint16_t controllerPort = 0;
  std::string secret;
  std::string mixedHost = "127.0.0.1";
  std::uint16_t mixedPort = 0;  // 0: no mixed inbound
  std::vector<Outbound> outbounds;
};

// sing-box's JSON: experimental.clash_api, the outbounds, the "mixed" inbound.
tarnwick::base::Result<RuntimeFile> readSingBoxFile(const std::string& text);
// shoes' YAML: the controller entry, the client group, the listener.
tarnwick::base::Result<RuntimeFile> readShoesFile(const std::string& text);

// "host:port", also "[v6]:port".
bool splitHostPort(const std::string& address, std::string& host, std::uint16_t& port);

}  // namespace fake_engine
