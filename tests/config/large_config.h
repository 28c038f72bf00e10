#pragma once

#include <string>

#include "base/json.h"

namespace tarnwick::testing {

// A configuration whose main selector ("proxy", first in the list) holds `count` vless
// nodes and "direct".
inline base::Json largeConfig(int count) {
  base::Json outbounds = base::Json::array();
  base::Json members = base::Json::array();
  outbounds.push_back(nullptr);  // the selector's place
  for (int i = 0; i < count; ++i) {
    std::string tag = "node-" + std::to_string(i);
    outbounds.push_back({{"type", "vless"},
                         {"tag", tag},
                         {"server", "node" + std::to_string(i) + ".example.net"},
                         {"server_port", 443},
                         {"uuid", "6f1c2d4e-0000-4000-8000-" + std::to_string(100000000000 + i)},
                         {"tls", {{"enabled", true}, {"server_name", "cdn.example.net"}}}});
    members.push_back(std::move(tag));
  }
  members.push_back("direct");
  outbounds[0] = {{"type", "selector"}, {"tag", "proxy"}, {"outbounds", std::move(members)}};
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
  return {{"outbounds", std::move(outbounds)}};
}

}  // namespace tarnwick::testing
