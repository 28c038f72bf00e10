/*
 * Parses VLESS and Trojan links into outbounds. Both run the same sequence: parseLink, a tag from
 * the fragment, TLS from the query, a transport from "type", "network" or "net" (defaulting to
 * tcp), then multiplex settings. VLESS needs a UUID and enables TLS only when the query implies
 * it. Trojan always carries a TLS object.
 */
#include "base/format.h"
#include "base/text.h"
#include "sharelink/builders.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"

namespace tarnwick::sharelink {

base::Result<Node> parseVLESS(std::string_view line) {
  auto link = parseLink(line, "bad vless link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  // Username, host and an explicit port are all required.
  if (url.username.empty() || url.host.empty() || link->port == 0) return base::fail("vless: incomplete fields");
  auto uuid = normalizeUUID(url.username);
  if (!uuid) return base::fail(base::errorf("vless: %w", uuid.error()));

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "vless-", url.host);
  base::Json outbound = makeOutbound("vless", tag, url.host, link->port);
  outbound["uuid"] = std::move(*uuid);
  // "xudp" is the default; a packet-encoding parameter other than "none" replaces it on the next
  // line.
  outbound["packet_encoding"] = "xudp";
  applyPacketEncoding(outbound, query);
  applyFlow(outbound, query);
  // An empty default means no TLS unless the query implies it.
  if (auto tls = buildTLSFromQuery(query, "")) outbound["tls"] = std::move(*tls);
  std::string_view network = queryFirst(query, {"type", "network", "net"});
  if (auto transport = buildV2RayTransport(network.empty() ? "tcp" : network, query)) {
    outbound["transport"] = std::move(*transport);
  }
  applyMultiplex(outbound, query);
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseTrojan(std::string_view line) {
  auto link = parseLink(line, "bad trojan link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  // A non-empty password part keeps the escaped "user:pass" together as one password; otherwise
  // the username alone is used. Either is passed through decodeAgain.
  std::string password = decodeAgain(url.hasPassword && !url.password.empty() ? escapedUserinfo(url) : url.username);
  if (password.empty() || url.host.empty() || link->port == 0) return base::fail("trojan: incomplete fields");

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "trojan-", url.host);
  base::Json outbound = makeOutbound("trojan", tag, url.host, link->port);
  outbound["password"] = std::move(password);
  // Because the default is "tls", the query yields TLS unless it says off, for example
  // "security=none". Even then fallbackTLS fills the slot, so tls is always set.
  auto tls = buildTLSFromQuery(query, "tls");
  outbound["tls"] = tls ? std::move(*tls) : fallbackTLS(queryFirst(query, {"sni", "peer"}), url.host);
  std::string_view network = queryFirst(query, {"type", "network", "net"});
  if (auto transport = buildV2RayTransport(network.empty() ? "tcp" : network, query)) {
    outbound["transport"] = std::move(*transport);
  }
  applyMultiplex(outbound, query);
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace tarnwick::sharelink
