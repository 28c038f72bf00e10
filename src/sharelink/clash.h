#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sharelink/node.h"

namespace tarnwick::sharelink {

// Every usable proxy of a Clash configuration in YAML or JSON (the "proxies" list). Proxies
// that fail are dropped as long as one succeeds.
base::Result<std::vector<Node>> ParseClashConfig(std::string_view text);

// A proxy of a Clash configuration that was left out: its name as written and why.
struct RefusedProxy {
  std::string name;
  std::string reason;
};
// The same, also appending every proxy left out to `refused`, in the file's order.
base::Result<std::vector<Node>> ParseClashConfig(std::string_view text, std::vector<RefusedProxy>& refused);

}  // namespace tarnwick::sharelink
