// Subscription bodies from servers: any bytes must decode to nodes or an error, without
// crashing or hanging, and every node must hold the fields an outbound always has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "subscribe/subscribe.h"
#include "subscribe/subscribe_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto nodes = tarnwick::subscribe::ParseBody(body);
  if (nodes) {
    if (nodes->empty()) std::abort();
    for (const auto& node : *nodes) {
      const auto& outbound = node.Outbound;
      if (node.Tag.empty() || !outbound.is_object() || outbound.value("tag", "") != node.Tag ||
          !outbound.contains("type") || !outbound.contains("server")) {
        std::abort();
      }
    }
  }
  (void)tarnwick::subscribe::looksRich(body);
  return 0;
}
