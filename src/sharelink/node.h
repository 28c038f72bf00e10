#pragma once

#include <string>

#include "base/json.h"

namespace tarnwick::sharelink {

// One imported proxy: an engine outbound ready to join the configuration's "outbounds".
// The outbound holds at least "type", "tag" (equal to Tag), "server" and "server_port".
// Tags are not unique within a batch; storing the node makes them unique.
struct Node {
  std::string Tag;
  base::Json Outbound;
};

}  // namespace tarnwick::sharelink
