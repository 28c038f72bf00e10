#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "sharelink/builders.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"

namespace tarnwick::sharelink {
namespace {

constexpr std::int64_t kDefaultMbps = 100;

// The QUIC-based schemes fall back to TLS with the link's insecure flag and ALPN.
base::Json quicFallbackTLS(const base::QueryMap& query, std::string_view serverName, std::string_view server,
                           std::initializer_list<std::string_view> insecureKeys) {
  base::Json tls = fallbackTLS(serverName, server);
  if (queryBool(query, insecureKeys)) tls["insecure"] = true;
  if (auto alpn = parseALPN(queryFirst(query, {"alpn"}))) tls["alpn"] = std::move(*alpn);
  return tls;
}

// "20000-30000,40000" as the engine writes port ranges: ["20000:30000", "40000"].
base::Json portRanges(std::string_view text) {
  std::string ranges(text);
  std::replace(ranges.begin(), ranges.end(), '-', ':');
  base::Json list = base::Json::array();
  base::forEachPiece(ranges, ',', [&list](std::string_view piece) {
    piece = base::trimSpace(piece);
    if (!piece.empty()) list.push_back(piece);
  });
  return list;
}

std::optional<base::Json> hysteria2Obfuscation(const base::QueryMap& query) {
  std::string type = base::toLowerAscii(queryFirst(query, {"obfs"}));
  std::string_view password =
      queryFirst(query, {"obfs-password", "obfs_password", "obfsPassword", "obfsparam", "obfsParam"});
  if (!type.empty() && type != "none") {
    base::Json obfs = objectWith("type", std::move(type));
    if (!password.empty()) obfs["password"] = password;
    return obfs;
  }
  if (password.empty()) return std::nullopt;
  base::Json obfs = objectWith("type", "salamander");
  obfs["password"] = password;
  return obfs;
}

}  // namespace

base::Result<Node> parseHysteria(std::string_view line) {
  auto link = parseLink(line, "bad hysteria link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  if (url.host.empty() || link->port == 0) return base::fail("hysteria: incomplete fields");

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "hy-", url.host);
  base::Json outbound = makeOutbound("hysteria", tag, url.host, link->port);
  std::int64_t up = queryInt(query, {"upmbps", "up_mbps", "up"});
  std::int64_t down = queryInt(query, {"downmbps", "down_mbps", "down"});
  outbound["up_mbps"] = up > 0 ? up : kDefaultMbps;
  outbound["down_mbps"] = down > 0 ? down : kDefaultMbps;
  std::string auth(queryFirst(query, {"auth", "auth_str", "auth-str", "password"}));
  if (auth.empty()) auth = decodeAgain(url.hasPassword && !url.password.empty() ? escapedUserinfo(url) : url.username);
  if (!auth.empty()) outbound["auth_str"] = std::move(auth);
  if (auto obfs = queryFirst(query, {"obfs", "obfsParam", "obfs-password"}); !obfs.empty()) outbound["obfs"] = obfs;
  auto tls = buildTLSFromQuery(query, "tls");
  outbound["tls"] =
      tls ? std::move(*tls)
          : quicFallbackTLS(query, queryFirst(query, {"peer", "sni"}), url.host, {"insecure", "allowInsecure"});
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseHysteria2(std::string_view line) {
  auto link = parseLink(line, "bad hysteria2 link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  const base::QueryMap& query = link->query;
  std::string password = decodeAgain(userOrUserPassword(url));
  if (password.empty()) password = queryFirst(query, {"auth", "password"});
  if (url.host.empty() || (link->port == 0 && queryFirst(query, {"mport", "server_ports"}).empty())) {
    return base::fail("hysteria2: incomplete fields");
  }

  std::string tag = tagFromFragment(url.fragment, "hy2-", url.host);
  base::Json outbound = makeOutbound("hysteria2", tag, url.host, link->port == 0 ? 443 : link->port);
  if (!password.empty()) outbound["password"] = std::move(password);
  if (auto up = queryInt(query, {"upmbps", "up_mbps", "up"}); up > 0) outbound["up_mbps"] = up;
  if (auto down = queryInt(query, {"downmbps", "down_mbps", "down"}); down > 0) outbound["down_mbps"] = down;
  if (auto ranges = portRanges(queryFirst(query, {"mport", "server_ports", "ports"})); !ranges.empty()) {
    outbound["server_ports"] = std::move(ranges);
    outbound.erase("server_port");
  }
  if (auto obfs = hysteria2Obfuscation(query)) outbound["obfs"] = std::move(*obfs);
  auto tls = buildTLSFromQuery(query, "tls");
  outbound["tls"] =
      tls ? std::move(*tls)
          : quicFallbackTLS(query, queryFirst(query, {"sni", "peer"}), url.host, {"insecure", "allowInsecure"});
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseTUIC(std::string_view line) {
  auto link = parseLink(line, "bad tuic link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  const base::QueryMap& query = link->query;
  std::string_view password = url.password;
  if (password.empty()) password = queryFirst(query, {"password", "pass"});
  std::string_view user = url.username;
  if (user.empty()) user = queryFirst(query, {"uuid"});
  UUIDPassword split = splitUUIDPassword(user);
  std::string_view candidate = split.password.empty() ? user : split.uuid;
  if (candidate.empty() || url.host.empty() || link->port == 0) return base::fail("tuic: incomplete fields");
  auto uuid = normalizeUUID(candidate);
  if (!uuid) return base::fail(base::errorf("tuic: %w", uuid.error()));

  std::string tag = tagFromFragment(url.fragment, "tuic-", url.host);
  base::Json outbound = makeOutbound("tuic", tag, url.host, link->port);
  outbound["uuid"] = std::move(*uuid);
  if (password.empty()) password = split.password;
  if (!password.empty()) outbound["password"] = password;
  if (auto value = queryFirst(query, {"congestion_control", "congestion-control", "congestion"}); !value.empty()) {
    outbound["congestion_control"] = value;
  }
  if (auto value = queryFirst(query, {"udp_relay_mode", "udp-relay-mode"}); !value.empty()) {
    outbound["udp_relay_mode"] = value;
  }
  if (queryBool(query, {"udp_over_stream", "udp-over-stream"})) outbound["udp_over_stream"] = true;
  if (queryBool(query, {"zero_rtt_handshake", "zero-rtt-handshake"})) outbound["zero_rtt_handshake"] = true;
  if (auto tls = buildTLSFromQuery(query, "tls")) {
    outbound["tls"] = std::move(*tls);
  } else {
    base::Json fallback = quicFallbackTLS(query, queryFirst(query, {"sni", "peer"}), url.host,
                                          {"insecure", "allowInsecure", "allow_insecure"});
    if (!fallback.contains("alpn")) fallback["alpn"] = base::Json::array({"h3"});
    outbound["tls"] = std::move(fallback);
  }
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace tarnwick::sharelink
