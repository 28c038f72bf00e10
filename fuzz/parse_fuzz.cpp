// Share-link text of any shape must parse or fail cleanly, and every node it gives must be a
// well-formed outbound that writes as a document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "sharelink/sharelink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto nodes = sharelink::Parse(text);
  if (!nodes) return 0;
  for (const auto& node : *nodes) {
    const base::Json& outbound = node.Outbound;
    if (node.Tag.empty() || base::utf8::length(node.Tag) > 32) std::abort();
    if (!outbound.is_object() || !outbound.contains("type") || outbound["tag"] != node.Tag) std::abort();
    if (!outbound.contains("server_port") && !outbound.contains("server_ports")) std::abort();
    auto written = base::writeDocument(outbound);
    auto reread = base::parseDocument(written);
    if (!reread) std::abort();
  }
  return 0;
}
