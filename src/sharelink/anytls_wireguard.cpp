/*
 * Turns an AnyTLS or WireGuard share link into a Node that holds its tag and its outbound JSON.
 * Each parser first splits the line with parseLink and refuses the link when a required field is
 * missing. It then fills the outbound from the host, the port, the user part and the query, and
 * tries several spellings for each query key in turn.
 */
#include "base/format.h"
#include "base/text.h"
#include "sharelink/builders.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"

namespace tarnwick::sharelink {
namespace {

// Used as the local address when the link's query names none. It matches the default the Clash
// WireGuard builder uses.
constexpr std::string_view kDefaultWireGuardAddress = "10.0.0.2/32";

// Splits on ",", trims each piece and drops the empty ones, so " a, ,b" gives ["a","b"] and empty
// text gives an empty array.
base::Json commaList(std::string_view text) {
  base::Json list = base::Json::array();
  base::forEachPiece(text, ',', [&list](std::string_view piece) {
    piece = base::trimSpace(piece);
    if (!piece.empty()) list.push_back(piece);
  });
  return list;
}

// Leaves the key unset instead of writing an empty string.
void putIfSet(base::Json& outbound, const char* key, std::string_view value) {
  if (!value.empty()) outbound[key] = value;
}

}  // namespace

base::Result<Node> parseAnyTLS(std::string_view line) {
  auto link = parseLink(line, "bad anytls link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  // The password is taken from the URL's user part and passed through decodeAgain. An empty result
  // refuses the link, just like a missing host or a zero port.
  std::string password = decodeAgain(userOrUserPassword(url));
  if (password.empty() || url.host.empty() || link->port == 0) return base::fail("anytls: incomplete fields");

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "anytls-", url.host);
  base::Json outbound = makeOutbound("anytls", tag, url.host, link->port);
  outbound["password"] = std::move(password);
  // When buildTLSFromQuery gives nothing, the outbound still gets a "tls" object from fallbackTLS.
  // That object is built from the first of sni or peer and the host, so an AnyTLS outbound always
  // carries TLS.
  if (auto tls = buildTLSFromQuery(query, "tls")) {
    outbound["tls"] = std::move(*tls);
  } else {
    base::Json fallback = fallbackTLS(queryFirst(query, {"sni", "peer"}), url.host);
    if (queryBool(query, {"insecure", "allowInsecure"})) fallback["insecure"] = true;
    outbound["tls"] = std::move(fallback);
  }
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseWireGuard(std::string_view line) {
  auto link = parseLink(line, "bad wireguard link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  const base::QueryMap& query = link->query;
  // The private key comes from the user part first and from the query only when that part is
  // empty.
  std::string privateKey = decodeAgain(url.username);
  if (privateKey.empty()) privateKey = queryFirst(query, {"privatekey", "private_key", "privateKey"});
  std::string_view peerPublicKey = queryFirst(query, {"publickey", "public_key", "publicKey", "peer_public_key"});
  if (privateKey.empty() || url.host.empty() || link->port == 0 || peerPublicKey.empty()) {
    return base::fail("wireguard: incomplete fields (need private key, publickey, host:port)");
  }

  std::string tag = tagFromFragment(url.fragment, "wg-", url.host);
  base::Json outbound = makeOutbound("wireguard", tag, url.host, link->port);
  std::string_view address = queryFirst(query, {"address", "local_address", "ip"});
  outbound["local_address"] = commaList(address.empty() ? kDefaultWireGuardAddress : address);
  outbound["private_key"] = std::move(privateKey);
  outbound["peer_public_key"] = peerPublicKey;
  putIfSet(outbound, "pre_shared_key", queryFirst(query, {"presharedkey", "pre_shared_key", "psk"}));
  // Only a positive mtu is written.
  if (auto mtu = queryInt(query, {"mtu"}); mtu > 0) outbound["mtu"] = mtu;
  // "reserved" is written only when parseCSVInts returns a value.
  if (auto reserved = parseCSVInts(queryFirst(query, {"reserved"}))) outbound["reserved"] = std::move(*reserved);
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace tarnwick::sharelink
