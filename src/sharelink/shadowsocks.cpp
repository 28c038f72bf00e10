/*
 * Parses Shadowsocks links in two layouts. In SIP002 the host is readable in the URL; in the
 * legacy form the whole body is one Base64 string. parseSS tells them apart by whether the parsed
 * URL has both userinfo and a host. It then collects Credentials from either form and requires all
 * four fields. Next it maps the method through shadowsocksMethodName and adds any plugin from the
 * query. A failure at any step aborts the node with an "ss"-prefixed error.
 */
#include "base/format.h"
#include "base/text.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"

namespace tarnwick::sharelink {
namespace {

// The four values both layouts must yield; a port of 0 stands for "not given" and is refused by
// parseSS.
struct Credentials {
  std::string method{};
  std::string password{};
  std::string server{};
  std::int64_t port = 0;
};

// SIP002: "ss://method:password@host:port" or "ss://base64(method:password)@host:port".
base::Result<Credentials> fromSIP002(const Link& link) {
  // In SIP002 form the server and port are read straight from the URL.
  Credentials credentials{.server = link.url.host, .port = link.port};
  if (link.url.hasPassword) {
    credentials.method = link.url.username;
    credentials.password = link.url.password;
    return credentials;
  }
  // Without a password part, the still-escaped userinfo is Base64-decoded and then split into
  // method and password.
  auto decoded = decodeBase64(escapedUserinfo(link.url));
  if (!decoded) return base::fail(base::errorf("ss userinfo decode: %w", decoded.error()));
  auto methodPassword = splitMethodPass(*decoded);
  if (!methodPassword) return base::fail(methodPassword.error());
  credentials.method = std::move(methodPassword->method);
  credentials.password = std::move(methodPassword->password);
  return credentials;
}

// The legacy form: "ss://" followed by base64("method:password@host:port").
base::Result<Credentials> fromLegacyBody(std::string_view line) {
  std::string_view body = line;
  // Only the all-lowercase and all-uppercase scheme spellings are stripped.
  if (body.starts_with("ss://")) body.remove_prefix(5);
  if (body.starts_with("SS://")) body.remove_prefix(5);
  body = body.substr(0, body.find('#'));
  body = body.substr(0, body.find('?'));
  auto decoded = decodeBase64(body);
  if (!decoded) return base::fail(base::errorf("ss body decode: %w", decoded.error()));

  std::string_view text = *decoded;
  // The last "@" is the split point, so a password holding "@" stays whole: "m:p@ss@h:8388" splits
  // into "m:p@ss" and "h:8388".
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return base::fail("ss: missing @");
  auto methodPassword = splitMethodPass(text.substr(0, at));
  if (!methodPassword) return base::fail(methodPassword.error());
  auto hostPort = splitHostPort(text.substr(at + 1));
  if (!hostPort) return base::fail(hostPort.error());
  // A port of 0 passes here so parseSS reports "incomplete fields". Any other port that checkPort
  // rejects is an error.
  if (auto port = checkPort(hostPort->port); !port && hostPort->port != 0) {
    return base::fail(base::errorf("ss: %w", port.error()));
  }
  return Credentials{std::move(methodPassword->method), std::move(methodPassword->password), std::move(hostPort->host),
                     hostPort->port};
}

// "plugin=name;options": the obfs plugin goes by the name the engine knows; a plugin the
// engine does not have is refused.
base::Status applyPlugin(base::Json& outbound, const base::QueryMap& query) {
  // "obfs-local;obfs=http" splits into the name "obfs-local" and the options "obfs=http". Only the
  // name is trimmed and looked up.
  std::string_view plugin = query.first("plugin");
  if (plugin.empty()) return {};
  auto semicolon = plugin.find(';');
  std::string_view name = base::trimSpace(plugin.substr(0, semicolon));
  std::string_view options = semicolon == std::string_view::npos ? std::string_view() : plugin.substr(semicolon + 1);
  // A value with nothing before the ";" is ignored rather than refused.
  if (name.empty()) return {};
  auto engineName = shadowsocksPluginName(name);
  if (!engineName) return base::fail(base::errorf("ss: %w", engineName.error()));
  outbound["plugin"] = *engineName;
  // Options are passed through unchanged and written only when present.
  if (!options.empty()) outbound["plugin_opts"] = options;
  return {};
}

}  // namespace

base::Result<Node> parseSS(std::string_view line) {
  auto link = parseLink(line, "bad ss link: %w");
  if (!link) return base::fail(link.error());

  bool sip002 = link->url.hasUserinfo && !link->url.host.empty();
  auto credentials = sip002 ? fromSIP002(*link) : fromLegacyBody(line);
  if (!credentials) return base::fail(credentials.error());
  // Every field is required, whichever layout supplied it.
  if (credentials->server.empty() || credentials->port == 0 || credentials->method.empty() ||
      credentials->password.empty()) {
    return base::fail("ss: incomplete fields");
  }

  // The method is written in the name the helper returns; a method the helper rejects fails the
  // whole link.
  auto method = shadowsocksMethodName(credentials->method);
  if (!method) return base::fail(base::errorf("ss: %w", method.error()));

  // Both layouts take the tag from the link's fragment, but they use the decoded server rather
  // than the URL host.
  std::string tag = tagFromFragment(link->url.fragment, "ss-", credentials->server);
  base::Json outbound = makeOutbound("shadowsocks", tag, credentials->server, credentials->port);
  outbound["method"] = std::move(*method);
  outbound["password"] = credentials->password;
  // A rejected plugin fails the whole node instead of being dropped.
  if (auto plugin = applyPlugin(outbound, link->query); !plugin) return base::fail(plugin.error());
  return Node{std::move(tag), std::move(outbound)};
}

}  // namespace tarnwick::sharelink
