#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "sharelink/builders.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"

namespace tarnwick::sharelink {
namespace {

// Used by hysteria when the link gives no positive up or down rate; hysteria2 has no default and
// leaves those fields out.
constexpr std::int64_t kDefaultMbps = 100;

// The per-scheme differences quicTLS needs: which query keys count as the insecure flag, and
// whether an ALPN is filled in when the link names none (only tuic passes one, "h3").
struct QuicTLSOptions {
  std::string_view scheme;      // for the error text
  std::string_view serverName;  // the fallback's first server-name candidate
  std::string_view server;
  std::initializer_list<std::string_view> insecureKeys;
  std::string_view fallbackALPN{};  // the fallback's ALPN when the link names none
};

// The "tls" object of the QUIC-based schemes: the link's TLS settings, else TLS with the
// link's insecure flag and ALPN. The engine's QUIC stack has no uTLS and no REALITY, so no
// fingerprint is written and a REALITY link is refused.
base::Result<base::Json> quicTLS(const base::QueryMap& query, const QuicTLSOptions& options) {
  // When buildTLSFromQuery gives nothing, the fallback starts from fallbackTLS and adds only the
  // insecure flag and an ALPN.
  auto tls = buildTLSFromQuery(query, "tls");
  if (!tls) {
    base::Json fallback = fallbackTLS(options.serverName, options.server);
    if (queryBool(query, options.insecureKeys)) fallback["insecure"] = true;
    // An ALPN list from the link wins; the scheme's fallback ALPN is used only when "alpn" is
    // blank or splits into no protocols, so a tuic link without "alpn" gets ["h3"].
    if (auto alpn = parseALPN(queryFirst(query, {"alpn"}))) {
      fallback["alpn"] = std::move(*alpn);
    } else if (!options.fallbackALPN.empty()) {
      fallback["alpn"] = base::Json::array({options.fallbackALPN});
    }
    return fallback;
  }
  if (tls->contains("reality")) {
    return base::fail(base::format("%s: REALITY does not work over QUIC", options.scheme));
  }
  // Unlike REALITY, a uTLS setting does not fail the link; the key is dropped and the rest of the
  // TLS object is kept.
  tls->erase("utls");
  return std::move(*tls);
}

// One piece of a port list, "20000" or "20000:30000", with ports the engine accepts.
bool isPortRange(std::string_view piece) {
  // With no colon, substr(0, npos) takes the whole piece, so "443" checks a single port.
  // "30000:20000" fails because first > last, and "0" or "70000" fail isValidPort.
  auto colon = piece.find(':');
  auto first = base::parseInt64(base::trimSpace(piece.substr(0, colon)));
  if (!first || !isValidPort(*first)) return false;
  if (colon == std::string_view::npos) return true;
  auto last = base::parseInt64(base::trimSpace(piece.substr(colon + 1)));
  return last && isValidPort(*last) && *first <= *last;
}

// "20000-30000,40000" as the engine writes port ranges: ["20000:30000", "40000"].
base::Result<base::Json> portRanges(std::string_view text) {
  std::string ranges(text);
  // Every "-" becomes ":" before splitting, so "20000-30000" and "20000:30000" end up as the same
  // list entry.
  std::replace(ranges.begin(), ranges.end(), '-', ':');
  base::Json list = base::Json::array();
  std::string bad;
  base::forEachPiece(ranges, ',', [&](std::string_view piece) {
    piece = base::trimSpace(piece);
    if (piece.empty()) return;
    // Only the first bad piece is kept for the message, but any bad piece fails the whole list.
    // Blank pieces from ",," or a trailing "," are skipped. For example, "1-70000" fails and names
    // "1:70000", the converted text.
    if (!isPortRange(piece) && bad.empty()) bad = piece;
    list.push_back(piece);
  });
  if (!bad.empty()) return base::fail(base::format("hysteria2: port range %q outside 1-65535", bad));
  return list;
}

// The engine knows one obfuscation, "salamander"; its name is matched in any case.
base::Result<std::optional<base::Json>> hysteria2Obfuscation(const base::QueryMap& query) {
  std::string type = base::toLowerAscii(queryFirst(query, {"obfs"}));
  std::string_view password =
      queryFirst(query, {"obfs-password", "obfs_password", "obfsPassword", "obfsparam", "obfsParam"});
  // Salamander is the only kind, so a password with no type, or with "none", still turns it on. No
  // type and no password gives nullopt, and the caller then writes no "obfs".
  if (type.empty() || type == "none") {
    if (password.empty()) return std::nullopt;
    type = "salamander";
  }
  // type is already lower case, so "Salamander" passes and is stored as "salamander".
  if (type != "salamander") return base::fail(base::format("hysteria2: obfuscation %q not supported", type));
  base::Json obfs = objectWith("type", std::move(type));
  if (!password.empty()) obfs["password"] = password;
  return obfs;
}

// Hysteria's "obfs" parameter names the mode ("xplus"); the password the engine wants is
// "obfsParam". Older links put the password straight into "obfs".
std::string_view hysteriaObfuscationPassword(const base::QueryMap& query) {
  // For example, obfs=xplus&obfsParam=abc gives "abc", while obfs=secret alone gives "secret".
  std::string_view password = queryFirst(query, {"obfsParam", "obfsparam", "obfs-password", "obfs_password"});
  if (!password.empty()) return password;
  std::string_view mode = queryFirst(query, {"obfs"});
  if (base::equalsIgnoreCaseAscii(mode, "xplus") || base::equalsIgnoreCaseAscii(mode, "none")) return {};
  return mode;
}

}  // namespace

base::Result<Node> parseHysteria(std::string_view line) {
  auto link = parseLink(line, "bad hysteria link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  // port 0 means the link wrote none, since parseLink refuses ports outside 1-65535. Hysteria has
  // no port list, so an explicit port is required.
  if (url.host.empty() || link->port == 0) return base::fail("hysteria: incomplete fields");

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "hy-", url.host);
  base::Json outbound = makeOutbound("hysteria", tag, url.host, link->port);
  std::int64_t up = queryInt(query, {"upmbps", "up_mbps", "up"});
  std::int64_t down = queryInt(query, {"downmbps", "down_mbps", "down"});
  outbound["up_mbps"] = up > 0 ? up : kDefaultMbps;
  outbound["down_mbps"] = down > 0 ? down : kDefaultMbps;
  // The query comes first here. Otherwise the whole userinfo is re-escaped and used when it has a
  // non-empty password, else the user name alone; either is percent-decoded once more.
  std::string auth(queryFirst(query, {"auth", "auth_str", "auth-str", "password"}));
  if (auth.empty()) auth = decodeAgain(url.hasPassword && !url.password.empty() ? escapedUserinfo(url) : url.username);
  if (!auth.empty()) outbound["auth_str"] = std::move(auth);
  if (auto obfs = hysteriaObfuscationPassword(query); !obfs.empty()) outbound["obfs"] = obfs;
  // Hysteria tries "peer" before "sni"; hysteria2 and tuic use the reverse order.
  auto tls = quicTLS(query, {.scheme = "hysteria",
                             .serverName = queryFirst(query, {"peer", "sni"}),
                             .server = url.host,
                             .insecureKeys = {"insecure", "allowInsecure"}});
  if (!tls) return base::fail(tls.error());
  outbound["tls"] = std::move(*tls);
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseHysteria2(std::string_view line) {
  auto link = parseLink(line, "bad hysteria2 link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  const base::QueryMap& query = link->query;
  // Unlike hysteria, the userinfo wins over the query's "auth" and "password".
  std::string password = decodeAgain(userOrUserPassword(url));
  if (password.empty()) password = queryFirst(query, {"auth", "password"});
  // A port list can stand in for the port, but only "mport" and "server_ports" count here; a link
  // with only "ports" and no port is refused as incomplete.
  if (url.host.empty() || (link->port == 0 && queryFirst(query, {"mport", "server_ports"}).empty())) {
    return base::fail("hysteria2: incomplete fields");
  }

  std::string tag = tagFromFragment(url.fragment, "hy2-", url.host);
  // 443 fills a missing port; it is removed below when a port list exists. With mport="," the
  // check above passes, the list comes back empty, and server_port stays 443.
  base::Json outbound = makeOutbound("hysteria2", tag, url.host, link->port == 0 ? 443 : link->port);
  if (!password.empty()) outbound["password"] = std::move(password);
  if (auto up = queryInt(query, {"upmbps", "up_mbps", "up"}); up > 0) outbound["up_mbps"] = up;
  if (auto down = queryInt(query, {"downmbps", "down_mbps", "down"}); down > 0) outbound["down_mbps"] = down;
  auto ranges = portRanges(queryFirst(query, {"mport", "server_ports", "ports"}));
  if (!ranges) return base::fail(ranges.error());
  if (!ranges->empty()) {
    outbound["server_ports"] = std::move(*ranges);
    // The outbound carries either a single server_port or a server_ports list, never both.
    outbound.erase("server_port");
  }
  auto obfs = hysteria2Obfuscation(query);
  if (!obfs) return base::fail(obfs.error());
  if (*obfs) outbound["obfs"] = std::move(**obfs);
  auto tls = quicTLS(query, {.scheme = "hysteria2",
                             .serverName = queryFirst(query, {"sni", "peer"}),
                             .server = url.host,
                             .insecureKeys = {"insecure", "allowInsecure"}});
  if (!tls) return base::fail(tls.error());
  outbound["tls"] = std::move(*tls);
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseTUIC(std::string_view line) {
  auto link = parseLink(line, "bad tuic link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  const base::QueryMap& query = link->query;
  // Password order: URL password first, then the query's "password" or "pass", and last a password
  // split off the user text below.
  std::string_view password = url.password;
  if (password.empty()) password = queryFirst(query, {"password", "pass"});
  std::string_view user = url.username;
  if (user.empty()) user = queryFirst(query, {"uuid"});
  UUIDPassword split = splitUUIDPassword(user);
  // When the user text holds "uuid:password", only its UUID part is checked. Otherwise the whole
  // text goes to normalizeUUID, so an invalid text fails there rather than as incomplete.
  std::string_view candidate = split.password.empty() ? user : split.uuid;
  if (candidate.empty() || url.host.empty() || link->port == 0) return base::fail("tuic: incomplete fields");
  auto uuid = normalizeUUID(candidate);
  // The normalizeUUID message is kept and prefixed, e.g. "tuic: invalid uuid ...".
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
  // These flags are written only when true; false or absent leaves the key out.
  if (queryBool(query, {"udp_over_stream", "udp-over-stream"})) outbound["udp_over_stream"] = true;
  if (queryBool(query, {"zero_rtt_handshake", "zero-rtt-handshake"})) outbound["zero_rtt_handshake"] = true;
  // tuic also accepts "allow_insecure" and falls back to ALPN "h3".
  auto tls = quicTLS(query, {.scheme = "tuic",
                             .serverName = queryFirst(query, {"sni", "peer"}),
                             .server = url.host,
                             .insecureKeys = {"insecure", "allowInsecure", "allow_insecure"},
                             .fallbackALPN = "h3"});
  if (!tls) return base::fail(tls.error());
  outbound["tls"] = std::move(*tls);
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace tarnwick::sharelink
