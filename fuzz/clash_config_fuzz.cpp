// Clash configurations in YAML or JSON: any text must give nodes or an error, without
// crashing, throwing or hanging (aliases included), and parsing must be repeatable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "sharelink/clash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = tarnwick::sharelink::ParseClashConfig(text);
  if (first) {
    if (first->empty()) std::abort();
    for (const auto& node : *first) {
      if (node.Tag.empty() || !node.Outbound.contains("server_port")) std::abort();
      // Every outbound can be written as a document.
      (void)tarnwick::base::writeCompact(node.Outbound);
    }
    auto again = tarnwick::sharelink::ParseClashConfig(text);
    if (!again || again->size() != first->size()) std::abort();
    for (std::size_t i = 0; i < first->size(); ++i) {
      if ((*again)[i].Outbound != (*first)[i].Outbound) std::abort();
    }
  }
  return 0;
}
