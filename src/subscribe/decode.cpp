#include "base/text.h"
#include "sharelink/clash.h"
#include "sharelink/helpers.h"
#include "sharelink/sharelink.h"
#include "subscribe/subscribe.h"
#include "subscribe/subscribe_internal.h"

namespace tarnwick::subscribe {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNothingUsable =
    "no supported share links found in subscription (ss/vmess/vless/trojan/hysteria2/tuic/anytls/… or Clash "
    "proxies)";

std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool hasNodes(const base::Result<std::vector<sharelink::Node>>& nodes) { return nodes && !nodes->empty(); }

// "scheme://…" on one line, as one decoded link reads.
bool looksLikeOneLink(std::string_view text) {
  text = base::trimSpace(text);
  auto separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0 || text.find('\n') != std::string_view::npos) return false;
  for (char c : text.substr(0, separator)) {
    bool schemeCharacter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!schemeCharacter) return false;
  }
  return true;
}

// Two or more lines, each Base64 of one link. Decoded as a whole such a body would run the
// links together (or fail on the padding between them), so it is read line by line. A body
// of one Base64 text wrapped over several lines fails this at its second line.
bool isOneEncodedLinkPerLine(std::string_view text) {
  // One long line is the usual Base64 body: not decoded here a second time.
  if (text.find('\n') == std::string_view::npos) return false;
  int lines = 0;
  for (auto line : base::split(text, '\n')) {
    line = base::trimSpace(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.find("://") != std::string_view::npos) return false;
    auto decoded = sharelink::decodeBase64(line);
    if (!decoded || !looksLikeOneLink(*decoded)) return false;
    ++lines;
  }
  return lines >= 2;
}

}  // namespace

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
    // A line holding no scheme may be one link in Base64; "=" is its padding, and a Clash
    // line ("name = type, server, port") never decodes.
    if (line.find("://") == std::string_view::npos) {
      if (auto decoded = sharelink::decodeBase64(line)) {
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
  if (isOneEncodedLinkPerLine(text)) {
    if (auto nodes = parseLines(text); !nodes.empty()) return nodes;
  }
  if (auto decoded = sharelink::decodeBase64(text)) {
    std::string_view inner = withoutByteOrderMark(base::trimSpace(*decoded));
    if (auto nodes = sharelink::ParseClashConfig(inner); hasNodes(nodes)) return nodes;
    if (auto nodes = sharelink::Parse(inner); hasNodes(nodes)) return nodes;
    if (auto nodes = parseLines(inner); !nodes.empty()) return nodes;
  }
  if (auto nodes = parseLines(text); !nodes.empty()) return nodes;
  return base::fail(std::string(kNothingUsable));
}

}  // namespace tarnwick::subscribe
