#include "base/base64.h"
#include "base/text.h"
#include "sharelink/clash.h"
#include "sharelink/sharelink.h"
#include "subscribe/subscribe.h"

namespace tarnwick::subscribe {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNothingUsable =
    "no supported share links found in subscription (ss/vmess/vless/trojan/hysteria2/tuic/snell/… or Clash "
    "proxies)";

std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool hasNodes(const base::Result<std::vector<sharelink::Node>>& nodes) { return nodes && !nodes->empty(); }

}  // namespace

base::Result<std::string> decodeBase64Flexible(std::string_view text) { return base::decodeBase64Lenient(text); }

bool looksRich(std::string_view body) {
  std::string lowered = base::toLowerAscii(body);
  if (lowered.find("proxies:") != std::string::npos || lowered.find("\"proxies\"") != std::string::npos) return true;
  int schemes = 0;
  for (auto at = body.find("://"); at != std::string_view::npos; at = body.find("://", at + 3)) {
    if (++schemes > 2) return true;
  }
  return false;
}

std::vector<sharelink::Node> parseLines(std::string_view text) {
  std::vector<sharelink::Node> nodes;
  auto append = [&](std::vector<sharelink::Node>& more) {
    for (auto& node : more) nodes.push_back(std::move(node));
  };
  for (auto line : base::split(text, '\n')) {
    line = base::trimSpace(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.find("://") == std::string_view::npos && line.find('=') == std::string_view::npos) {
      if (auto decoded = decodeBase64Flexible(line)) {
        if (auto parsed = sharelink::Parse(base::trimSpace(*decoded))) {
          append(*parsed);
          continue;
        }
      }
    }
    if (auto parsed = sharelink::Parse(line)) append(*parsed);
  }
  return nodes;
}

base::Result<std::vector<sharelink::Node>> ParseBody(std::string_view body) {
  std::string_view text = withoutByteOrderMark(base::trimSpace(body));
  if (text.empty()) return base::fail("empty subscription");

  if (auto nodes = sharelink::ParseClashConfig(text); hasNodes(nodes)) return nodes;
  if (auto nodes = sharelink::Parse(text); hasNodes(nodes)) return nodes;
  if (auto decoded = decodeBase64Flexible(text)) {
    std::string_view inner = withoutByteOrderMark(base::trimSpace(*decoded));
    if (auto nodes = sharelink::ParseClashConfig(inner); hasNodes(nodes)) return nodes;
    if (auto nodes = sharelink::Parse(inner); hasNodes(nodes)) return nodes;
    if (auto nodes = parseLines(inner); !nodes.empty()) return nodes;
  }
  if (auto nodes = parseLines(text); !nodes.empty()) return nodes;
  return base::fail(std::string(kNothingUsable));
}

}  // namespace tarnwick::subscribe
