/*
 * Turns socks, http, naive and ssh share links into engine outbounds. Each parser runs the line
 * through parseLink for the URL, port and query, refuses links missing a required field, and
 * derives the tag from the fragment with a scheme prefix and the host. It then builds the outbound
 * with makeOutbound and adds credentials and, where the scheme calls for it, a TLS object from
 * fallbackTLS. A port of 0 means the link gave none; the http, naive and ssh parsers replace it
 * with a default port, while socks refuses it.
 */
#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/text.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"

namespace tarnwick::sharelink {
namespace {

// Default ports for a link without one: http gets 80, https and TLS naive get 443, ssh gets 22.
constexpr std::int64_t kHTTPPort = 80;
constexpr std::int64_t kHTTPSPort = 443;
constexpr std::int64_t kSSHPort = 22;

// "username" whenever the link has a userinfo part, "password" whenever it has a password
// part, even when they are empty.
void applyUserPassword(base::Json& outbound, const base::Url& url) {
  // Without userinfo neither key is written. With userinfo, "username" is written even when empty,
  // and "password" only when the link has a password part.
  if (!url.hasUserinfo) return;
  outbound["username"] = url.username;
  if (url.hasPassword) outbound["password"] = url.password;
}

// "socks4a" must be tested before "socks4", because "socks4" is a prefix of it and would turn 4a
// into "4". Any other scheme, such as "socks5" or "socks", gives "5".
std::string_view socksVersion(std::string_view line) {
  if (base::startsWithIgnoreCaseAscii(line, "socks4a")) return "4a";
  if (base::startsWithIgnoreCaseAscii(line, "socks4")) return "4";
  return "5";
}

// A naive scheme spelling and what it fixes: plainHTTP drops TLS and makes 80 the default port;
// quic sets the outbound's "quic" flag.
struct NaiveScheme {
  std::string_view prefix;
  bool plainHTTP;
  bool quic;
};

// A line that matches none of these prefixes falls back to the parsed scheme: "http" means plain
// HTTP, and anything else means TLS without QUIC.
constexpr std::array kNaiveSchemes = {
    NaiveScheme{"naive+https://", false, false},
    NaiveScheme{"naive+http://", true, false},
    NaiveScheme{"naive+quic://", false, true},
    NaiveScheme{"naive://", false, false},
};

}  // namespace

base::Result<Node> parseSOCKS(std::string_view line) {
  auto link = parseLink(line, "bad socks link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  // A socks link needs an explicit port; unlike http and naive there is no default.
  if (url.host.empty() || link->port == 0) return base::fail("socks: incomplete fields");

  std::string tag = tagFromFragment(url.fragment, "socks-", url.host);
  base::Json outbound = makeOutbound("socks", tag, url.host, link->port);
  // The version comes from the scheme: "socks4a" gives "4a" and "socks5h" gives "5".
  outbound["version"] = socksVersion(url.scheme);
  applyUserPassword(outbound, url);
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseHTTPProxy(std::string_view line) {
  auto link = parseLink(line, "bad http link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  // An http or https URL that the helper does not judge to be a proxy share is refused. The
  // message points the user to subscription import instead.
  if (!isLikelyHTTPProxyShare(url)) {
    return base::fail("not a proxy share link (http/https subscription URLs use “导入订阅”)");
  }
  bool https = url.scheme == "https";
  std::int64_t port = link->port != 0 ? link->port : https ? kHTTPSPort : kHTTPPort;
  if (url.host.empty()) return base::fail("http: incomplete fields");

  std::string tag = tagFromFragment(url.fragment, "http-", url.host);
  base::Json outbound = makeOutbound("http", tag, url.host, port);
  applyUserPassword(outbound, url);
  // Only the https scheme gets TLS, built by fallbackTLS from no server name and the host.
  if (https) outbound["tls"] = fallbackTLS({}, url.host);
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseNaive(std::string_view line) {
  // The scheme decides only these two; the rest of the link reads like any other.
  auto named = std::find_if(kNaiveSchemes.begin(), kNaiveSchemes.end(), [line](const NaiveScheme& scheme) {
    return base::startsWithIgnoreCaseAscii(line, scheme.prefix);
  });
  auto link = parseLink(line, "bad naive link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  bool plainHTTP = named != kNaiveSchemes.end() ? named->plainHTTP : url.scheme == "http";
  bool quic = named != kNaiveSchemes.end() && named->quic;
  std::int64_t port = link->port != 0 ? link->port : plainHTTP ? kHTTPPort : kHTTPSPort;
  if (url.host.empty()) return base::fail("naive: incomplete fields");
  // The username is required and the password is optional.
  if (url.username.empty()) return base::fail("naive: missing username");

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "naive-", url.host);
  base::Json outbound = makeOutbound("naive", tag, url.host, port);
  outbound["username"] = url.username;
  if (url.hasPassword) outbound["password"] = url.password;
  if (quic) outbound["quic"] = true;
  if (!plainHTTP) {
    // The server name comes from the "sni" query parameter, with the host handed to fallbackTLS as
    // the other choice.
    outbound["tls"] = fallbackTLS(query.first("sni"), url.host);
  }
  return Node{std::move(tag), std::move(outbound)};
}

base::Result<Node> parseSSH(std::string_view line) {
  auto link = parseLink(line, "bad ssh link: %w");
  if (!link) return base::fail(link.error());
  const base::Url& url = link->url;
  if (url.host.empty()) return base::fail("ssh: incomplete fields");

  const base::QueryMap& query = link->query;
  std::string tag = tagFromFragment(url.fragment, "ssh-", url.host);
  // A link without a port connects to 22.
  base::Json outbound = makeOutbound("ssh", tag, url.host, link->port != 0 ? link->port : kSSHPort);
  // An empty username becomes "root".
  outbound["user"] = url.username.empty() ? "root" : url.username;
  std::string_view password = url.password;
  // The password part of the URL wins; only when it is empty are the "password" and "pass" query
  // parameters consulted.
  if (password.empty()) password = queryFirst(query, {"password", "pass"});
  if (!password.empty()) outbound["password"] = password;
  // An inline key and a key path are each copied only when non-empty, so both can end up set.
  if (auto key = queryFirst(query, {"private_key", "privatekey", "key"}); !key.empty()) outbound["private_key"] = key;
  if (auto path = queryFirst(query, {"private_key_path", "key_path"}); !path.empty()) {
    outbound["private_key_path"] = path;
  }
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace tarnwick::sharelink
