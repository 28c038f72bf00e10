#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace tarnwick::shoes {

// One sing-box outbound as a shoes client proxy: {"name", "address", "protocol"}, with TLS,
// REALITY and WebSocket layers nesting the inner protocol under "protocol". Gives nothing for
// types shoes is not offered (hysteria2, tuic, groups and the like) and for nodes without a
// usable server, port or credentials. Reads only the fields it needs and changes nothing.
std::optional<base::Json> translateOutboundToShoes(std::string_view tag, const base::Json& outbound);

}  // namespace tarnwick::shoes
