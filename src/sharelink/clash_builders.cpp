/*
 * Turns a ClashProxy into an engine outbound for its type; the proxy holds a server, a port, a
 * tag, normalised options and, in the line form, positional values. buildClashNode picks the
 * builder by type word. Each builder reads options through clashGet, which tries keys in order and
 * returns the first value that is not blank. Each builder begins its outbound with start and ends
 * it with finish. ClashOptions keeps its entries as a list of pairs that is searched one by one.
 * normalizeClashKey, clashTruthy and cutKV decide how keys, switches and key=value pieces are read
 * in both forms.
 */
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "sharelink/builders.h"
#include "sharelink/clash_internal.h"
#include "sharelink/helpers.h"

// One builder per Clash proxy type. Each writes "type", "tag", "server" and "server_port"
// first and the dial options last; option names are given in their normalised form.
namespace tarnwick::sharelink {
namespace {

using Options = ClashOptions;

// An index past the end gives an empty string, which the builders treat as absent.
std::string positional(const ClashProxy& proxy, std::size_t index) {
  return index < proxy.positional.size() ? proxy.positional[index] : std::string();
}

// With no SNI option, the TLS server name falls back to the proxy's server.
std::string orServer(std::string name, const ClashProxy& proxy) { return name.empty() ? proxy.server : name; }

// "skip-cert-verify" is asked first. So a written "skip-cert-verify: false" wins over "insecure:
// true", because the first key that is not blank decides.
bool insecureOption(const Options& options) { return clashTruthy(clashGet(options, {"skip-cert-verify", "insecure"})); }

// {"enabled": true, "server_name": ...} plus "insecure" when asked for.
base::Json simpleTLS(std::string serverName, bool insecure) {
  base::Json tls = {{"enabled", true}, {"server_name", std::move(serverName)}};
  if (insecure) tls["insecure"] = true;
  return tls;
}

// The dial options are applied after the builder's own fields.
Node finish(const ClashProxy& proxy, base::Json outbound) {
  applyClashDial(outbound, proxy.options);
  return Node{proxy.tag, std::move(outbound)};
}

base::Json start(std::string_view type, const ClashProxy& proxy) {
  return makeOutbound(type, proxy.tag, proxy.server, proxy.port);
}

// The text before the first ",": a WebSocket request carries one Host header.
std::string firstOfList(std::string text) {
  // For example, "a.com, b.com" gives "a.com".
  if (auto comma = text.find(','); comma != std::string::npos) text.erase(comma);
  return std::string(base::trimSpace(text));
}

// The V2Ray transport of a Clash proxy for `network`, read from the spellings of the line
// form ("path", "host", "ws-path", ...) and from the network's own options map ("ws-opts",
// "h2-opts", "http-opts", "grpc-opts"); an entry at the top level wins.
void applyClashTransport(base::Json& outbound, std::string_view network, const Options& o) {
  // Top-level keys come before the network's nested map in each clashGet list, which is why a
  // top-level entry wins. The options found are passed to buildV2RayTransport as a query under the
  // names "path", "host", "serviceName" and "method".
  std::string word = base::toLowerAscii(base::trimSpace(network));
  std::string path;
  std::string host;
  std::string serviceName = clashGet(o, {"grpc-opts-grpc-service-name", "grpc-service-name", "service-name"});
  base::QueryMap query;
  if (word == "ws" || word == "websocket" || word == "httpupgrade") {
    path = clashGet(o, {"ws-path", "path", "ws-opts-path"});
    host = firstOfList(clashGet(o, {"ws-host", "host", "ws-opts-headers-host", "ws-headers-host"}));
    // A WebSocket with ws-opts v2ray-http-upgrade switched on is built as httpupgrade.
    if (clashTruthy(clashGet(o, {"ws-opts-v2ray-http-upgrade"}))) word = "httpupgrade";
  } else if (word == "h2" || word == "http2") {
    path = clashGet(o, {"path", "h2-opts-path"});
    host = clashGet(o, {"host", "h2-opts-host"});
  } else if (word == "http") {
    path = clashGet(o, {"path", "http-opts-path"});
    host = clashGet(o, {"host", "http-opts-headers-host"});
    if (std::string method = clashGet(o, {"method", "http-opts-method"}); !method.empty()) {
      query.set("method", std::move(method));
    }
  } else {
    // Other networks such as grpc, quic or tcp still read a path and host under the WebSocket or
    // top-level spellings.
    path = clashGet(o, {"ws-path", "path"});
    host = clashGet(o, {"host", "ws-host"});
  }
  if (!path.empty()) query.set("path", std::move(path));
  if (!host.empty()) query.set("host", std::move(host));
  if (!serviceName.empty()) query.set("serviceName", std::move(serviceName));
  auto transport = buildV2RayTransport(word, query);
  // Nothing is written when the network has no transport, so plain TCP leaves no "transport" key.
  if (!transport) return;
  if (word == "ws") {
    // Early data is added only for a positive max-early-data. The header name defaults to
    // "Sec-WebSocket-Protocol" when none is given.
    auto earlyData = base::parseInt64(clashGet(o, {"ws-opts-max-early-data"}));
    if (earlyData && *earlyData > 0) {
      (*transport)["max_early_data"] = *earlyData;
      std::string header = clashGet(o, {"ws-opts-early-data-header-name"});
      (*transport)["early_data_header_name"] = header.empty() ? "Sec-WebSocket-Protocol" : header;
    }
  }
  outbound["transport"] = std::move(*transport);
}

// Surrounding white space is trimmed before parsing.
std::optional<std::int64_t> decimal(std::string_view text) { return base::parseInt64(base::trimSpace(text)); }

// The first white-space-separated word of a bandwidth such as "50 Mbps".
std::optional<std::int64_t> firstWordNumber(std::string_view text) {
  text = base::trimSpace(text);
  std::size_t end = 0;
  while (end < text.size() && !base::isSpace(static_cast<unsigned char>(text[end]))) ++end;
  return decimal(text.substr(0, end));
}

// The options of a Shadowsocks plugin, from a map ("plugin-opts: {mode: http, host: x}")
// or from text ("plugin-opts=mode=http;host=x"), where a bare word is a flag.
Options pluginOptionsOf(const Options& o) {
  Options plugin;
  const std::string text = clashGet(o, {"plugin-opts"});
  // In the text form, pieces are split on ";", and a bare word such as "tls" is stored as "true".
  for (auto piece : base::split(text, ';')) {
    piece = base::trimSpace(piece);
    if (piece.empty()) continue;
    KeyValue pair = cutKV(piece);
    if (pair.hasKey) {
      plugin[normalizeClashKey(pair.key)] = std::move(pair.value);
    } else {
      plugin[normalizeClashKey(piece)] = "true";
    }
  }
  // Values from the map form ("plugin-opts-mode" and so on) only fill keys that the text form left
  // empty.
  for (std::string_view key : {"mode", "obfs", "host", "obfs-host", "path", "tls", "mux", "headers-host"}) {
    std::string nested = clashGet(o, {"plugin-opts-" + std::string(key)});
    if (!nested.empty() && clashGet(plugin, {key}).empty()) plugin[key] = std::move(nested);
  }
  return plugin;
}

// The plugin's options in the SIP003 form the engine reads: "obfs=http;obfs-host=x" for
// obfs-local, "mode=websocket;host=x;path=/p;tls;mux=1" for v2ray-plugin.
std::string sip003Options(std::string_view plugin, const Options& o) {
  // `plugin` is the engine's plugin name. For example, mode websocket, host x and mux true give
  // "mode=websocket;host=x;mux=1".
  Options options = pluginOptionsOf(o);
  std::vector<std::string> pieces;
  auto add = [&pieces](std::string_view key, const std::string& value) {
    // Empty values are left out, so no "key=" piece appears.
    if (!value.empty()) pieces.push_back(std::string(key) + "=" + value);
  };
  if (plugin == "obfs-local") {
    add("obfs", clashGet(options, {"obfs", "mode"}));
    add("obfs-host", clashGet(options, {"obfs-host", "host"}));
  } else {
    add("mode", clashGet(options, {"mode"}));
    add("host", clashGet(options, {"host", "headers-host"}));
    add("path", clashGet(options, {"path"}));
    if (clashTruthy(clashGet(options, {"tls"}))) pieces.emplace_back("tls");
    // Clash writes multiplexing as a switch, the plugin as a number of connections.
    std::string mux = clashGet(options, {"mux"});
    if (auto connections = base::parseInt64(mux)) {
      add("mux", std::to_string(*connections));
    } else if (!mux.empty()) {
      add("mux", clashTruthy(mux) ? "1" : "0");
    }
  }
  std::string text;
  for (const auto& piece : pieces) {
    if (!text.empty()) text += ';';
    text += piece;
  }
  return text;
}

// In the line form, a missing method and password are taken from the first and second positional
// values.
base::Result<Node> clashSS(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string method = clashGet(o, {"cipher", "method"});
  if (method.empty()) method = positional(proxy, 0);
  std::string password = clashGet(o, {"password"});
  if (password.empty()) password = positional(proxy, 1);
  if (method.empty() || password.empty()) return base::fail("ss: need method and password");
  // An unknown cipher refuses the whole proxy, and so does an unknown plugin further down.
  auto engineMethod = shadowsocksMethodName(method);
  if (!engineMethod) return base::fail(base::errorf("ss: %w", engineMethod.error()));
  base::Json outbound = start("shadowsocks", proxy);
  outbound["method"] = std::move(*engineMethod);
  outbound["password"] = password;
  if (std::string plugin = clashGet(o, {"plugin"}); !plugin.empty()) {
    auto name = shadowsocksPluginName(plugin);
    if (!name) return base::fail(base::errorf("ss: %w", name.error()));
    std::string pluginOptions = sip003Options(*name, o);
    outbound["plugin"] = std::move(*name);
    if (!pluginOptions.empty()) outbound["plugin_opts"] = std::move(pluginOptions);
  }
  return finish(proxy, std::move(outbound));
}

// In the line form, the UUID can be the first positional value. It goes through normalizeUUID, and
// a failure refuses the proxy.
base::Result<Node> clashVMess(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string rawUUID = clashGet(o, {"uuid", "id"});
  if (rawUUID.empty()) rawUUID = positional(proxy, 0);
  if (rawUUID.empty()) return base::fail("vmess: missing uuid");
  auto uuid = normalizeUUID(rawUUID);
  if (!uuid) return base::fail(base::errorf("vmess: %w", uuid.error()));
  base::Json outbound = start("vmess", proxy);
  outbound["uuid"] = *uuid;
  std::string security = clashGet(o, {"cipher", "security", "scy"});
  // The security defaults to "auto", and alter_id defaults to 0 when it is missing or not a
  // number.
  outbound["security"] = security.empty() ? "auto" : security;
  outbound["alter_id"] = decimal(clashGet(o, {"alterid", "alter-id", "aid"})).value_or(0);
  std::string network = clashGet(o, {"network", "net"});
  applyClashTransport(outbound, network.empty() ? "tcp" : network, o);
  std::string sni = clashGet(o, {"sni"});
  // TLS is turned on by the tls switch or by a written sni. The server name is the sni, then
  // servername, then the server.
  if (clashTruthy(clashGet(o, {"tls"})) || !sni.empty()) {
    outbound["tls"] = simpleTLS(orServer(clashGet(o, {"sni", "servername"}), proxy), insecureOption(o));
  }
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashVLESS(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string rawUUID = clashGet(o, {"uuid", "id"});
  if (rawUUID.empty()) rawUUID = positional(proxy, 0);
  if (rawUUID.empty()) return base::fail("vless: missing uuid");
  auto uuid = normalizeUUID(rawUUID);
  if (!uuid) return base::fail(base::errorf("vless: %w", uuid.error()));
  base::Json outbound = start("vless", proxy);
  outbound["uuid"] = *uuid;
  // "xudp" is always set for VLESS, whatever the options say.
  outbound["packet_encoding"] = "xudp";
  // A flow of "none", in any case, is the same as no flow.
  if (std::string flow = clashGet(o, {"flow"}); !flow.empty() && !base::equalsIgnoreCaseAscii(flow, "none")) {
    outbound["flow"] = flow;
  }
  // "type" is among the network spellings, but flattenOptions drops that key in the configuration
  // form, so only a line's type= piece can supply it.
  std::string network = clashGet(o, {"network", "net", "type"});
  applyClashTransport(outbound, network.empty() ? "tcp" : network, o);

  std::string word = base::toLowerAscii(clashGet(o, {"security", "tls"}));
  // A security value of "true" or "1" means plain TLS. Any REALITY public key turns the word into
  // "reality".
  if (word == "true" || word == "1") word = "tls";
  std::string publicKey = clashGet(o, {"public-key", "pbk", "reality-public-key", "reality-opts-public-key"});
  if (!publicKey.empty()) word = "reality";
  if (word == "tls" || word == "reality" || clashTruthy(clashGet(o, {"tls"}))) {
    std::string serverName = orServer(clashGet(o, {"sni", "servername"}), proxy);
    std::string fingerprint = clashGet(o, {"client-fingerprint", "fp", "fingerprint"});
    std::string alpn = clashGet(o, {"alpn"});
    std::string shortId = clashGet(o, {"short-id", "sid", "reality-opts-short-id"});
    // spiderX is passed empty; the builder does not take it from the options.
    auto tls = buildTLS({.security = word,
                         .serverName = serverName,
                         .fingerprint = fingerprint,
                         .alpn = alpn,
                         .insecure = insecureOption(o),
                         .publicKey = publicKey,
                         .shortId = shortId,
                         .spiderX = {}});
    // buildTLS may decide that there is no TLS, and then nothing is written.
    if (tls) outbound["tls"] = std::move(*tls);
  }
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashTrojan(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string password = clashGet(o, {"password"});
  if (password.empty()) password = positional(proxy, 0);
  if (password.empty()) return base::fail("trojan: missing password");
  base::Json outbound = start("trojan", proxy);
  outbound["password"] = password;
  // Trojan always gets TLS, with "peer" also accepted as the server name.
  outbound["tls"] = simpleTLS(orServer(clashGet(o, {"sni", "servername", "peer"}), proxy), insecureOption(o));
  std::string network = clashGet(o, {"network", "net"});
  // A transport is built only for a network other than tcp.
  if (!network.empty() && !base::equalsIgnoreCaseAscii(network, "tcp")) {
    applyClashTransport(outbound, network, o);
  }
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashHysteria(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  base::Json outbound = start("hysteria", proxy);
  // Both bandwidths default to 100 when they are missing or unreadable.
  outbound["up_mbps"] = firstWordNumber(clashGet(o, {"up", "up-mbps"})).value_or(100);
  outbound["down_mbps"] = firstWordNumber(clashGet(o, {"down", "down-mbps"})).value_or(100);
  // "auth-str" comes before "auth" and "password".
  if (std::string auth = clashGet(o, {"auth-str", "auth", "password"}); !auth.empty()) outbound["auth_str"] = auth;
  if (std::string obfs = clashGet(o, {"obfs"}); !obfs.empty()) outbound["obfs"] = obfs;
  outbound["tls"] = simpleTLS(orServer(clashGet(o, {"sni", "peer", "servername"}), proxy), insecureOption(o));
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashHysteria2(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  base::Json outbound = start("hysteria2", proxy);
  if (std::string password = clashGet(o, {"password", "auth"}); !password.empty()) outbound["password"] = password;
  // Unlike Hysteria, the bandwidths are written only when they can be read.
  if (auto up = firstWordNumber(clashGet(o, {"up", "up-mbps"}))) outbound["up_mbps"] = *up;
  if (auto down = firstWordNumber(clashGet(o, {"down", "down-mbps"}))) outbound["down_mbps"] = *down;
  // The engine knows one obfuscation, "salamander", by that name in lower case.
  std::string obfsType = base::toLowerAscii(clashGet(o, {"obfs"}));
  std::string obfsPassword = clashGet(o, {"obfs-password"});
  if (obfsType == "none") obfsType.clear();
  if (obfsType.empty() && !obfsPassword.empty()) obfsType = "salamander";
  if (!obfsType.empty()) {
    if (obfsType != "salamander") return base::fail(base::format("hysteria2: obfuscation %q not supported", obfsType));
    base::Json obfs = objectWith("type", std::move(obfsType));
    if (!obfsPassword.empty()) obfs["password"] = obfsPassword;
    outbound["obfs"] = std::move(obfs);
  }
  outbound["tls"] = simpleTLS(orServer(clashGet(o, {"sni", "servername"}), proxy), insecureOption(o));
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashTUIC(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string rawUUID = clashGet(o, {"uuid"});
  if (rawUUID.empty()) return base::fail("tuic: missing uuid");
  // splitUUIDPassword separates a password carried in the uuid option. A password option of its
  // own takes precedence over it.
  UUIDPassword split = splitUUIDPassword(rawUUID);
  auto uuid = normalizeUUID(split.uuid);
  if (!uuid) return base::fail(base::errorf("tuic: %w", uuid.error()));
  base::Json outbound = start("tuic", proxy);
  outbound["uuid"] = *uuid;
  std::string password = clashGet(o, {"password"});
  if (password.empty()) password = split.password;
  if (!password.empty()) outbound["password"] = password;
  if (std::string congestion = clashGet(o, {"congestion-controller", "congestion-control"}); !congestion.empty()) {
    outbound["congestion_control"] = congestion;
  }
  if (std::string relay = clashGet(o, {"udp-relay-mode"}); !relay.empty()) outbound["udp_relay_mode"] = relay;
  base::Json tls = simpleTLS(orServer(clashGet(o, {"sni", "servername"}), proxy), insecureOption(o));
  // TUIC always offers "h3" as its only ALPN value.
  tls["alpn"] = base::Json::array({"h3"});
  outbound["tls"] = std::move(tls);
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashAnyTLS(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string password = clashGet(o, {"password"});
  // The password is required, and TLS is always on.
  if (password.empty()) return base::fail("anytls: missing password");
  base::Json outbound = start("anytls", proxy);
  outbound["password"] = password;
  outbound["tls"] = simpleTLS(orServer(clashGet(o, {"sni", "servername"}), proxy), insecureOption(o));
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashWireGuard(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string privateKey = clashGet(o, {"private-key", "privatekey"});
  std::string peerKey = clashGet(o, {"public-key", "publickey", "peer-public-key"});
  if (privateKey.empty() || peerKey.empty()) return base::fail("wireguard: need private-key and public-key");
  base::Json outbound = start("wireguard", proxy);
  outbound["private_key"] = privateKey;
  outbound["peer_public_key"] = peerKey;
  std::string addresses = clashGet(o, {"ip", "address", "local-address"});
  // The same default address as the WireGuard link parser. Several addresses separated by commas
  // give several entries.
  if (addresses.empty()) addresses = "10.0.0.2/32";
  base::Json local = base::Json::array();
  for (auto piece : base::split(addresses, ',')) {
    piece = base::trimSpace(piece);
    if (!piece.empty()) local.push_back(piece);
  }
  outbound["local_address"] = std::move(local);
  if (std::string psk = clashGet(o, {"preshared-key", "pre-shared-key", "psk"}); !psk.empty()) {
    outbound["pre_shared_key"] = psk;
  }
  // The mtu is written whenever it reads as a decimal number.
  if (auto mtu = decimal(clashGet(o, {"mtu"}))) outbound["mtu"] = *mtu;
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashSOCKS(const ClashProxy& proxy, std::string_view version) {
  const Options& o = proxy.options;
  base::Json outbound = start("socks", proxy);
  // The version text ("5", "4" or "4a") comes from the type word, by way of buildClashNode.
  outbound["version"] = version;
  if (std::string user = clashGet(o, {"username", "user"}); !user.empty()) outbound["username"] = user;
  if (std::string password = clashGet(o, {"password"}); !password.empty()) outbound["password"] = password;
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashHTTP(const ClashProxy& proxy, bool tls) {
  const Options& o = proxy.options;
  base::Json outbound = start("http", proxy);
  if (std::string user = clashGet(o, {"username", "user"}); !user.empty()) outbound["username"] = user;
  if (std::string password = clashGet(o, {"password"}); !password.empty()) outbound["password"] = password;
  // The "https" type or the tls switch turns on TLS. No insecure flag is written here.
  if (tls || clashTruthy(clashGet(o, {"tls"}))) {
    outbound["tls"] = {{"enabled", true}, {"server_name", orServer(clashGet(o, {"sni", "servername"}), proxy)}};
  }
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashSSH(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  base::Json outbound = start("ssh", proxy);
  std::string user = clashGet(o, {"username", "user"});
  // The user defaults to "root" when none is given.
  outbound["user"] = user.empty() ? "root" : user;
  if (std::string password = clashGet(o, {"password"}); !password.empty()) outbound["password"] = password;
  if (std::string key = clashGet(o, {"private-key"}); !key.empty()) outbound["private_key"] = key;
  return finish(proxy, std::move(outbound));
}

base::Result<Node> clashNaive(const ClashProxy& proxy) {
  const Options& o = proxy.options;
  std::string user = clashGet(o, {"username", "user"});
  std::string password = clashGet(o, {"password", "pass"});
  // At least one credential is needed. Both fields are written even when one of them is empty.
  if (user.empty() && password.empty()) return base::fail("naive: missing credentials");
  base::Json outbound = start("naive", proxy);
  outbound["username"] = user;
  outbound["password"] = password;
  // TLS is turned on by a tls or https switch, or by a network or protocol of "https". "host" is
  // also accepted as the server name.
  if (clashTruthy(clashGet(o, {"tls", "https"})) ||
      base::equalsIgnoreCaseAscii(clashGet(o, {"network", "protocol"}), "https")) {
    outbound["tls"] = {{"enabled", true}, {"server_name", orServer(clashGet(o, {"sni", "servername", "host"}), proxy)}};
  }
  return finish(proxy, std::move(outbound));
}

// Whether normalizeClashKey would leave the key as it is.
bool isNormalizedClashKey(std::string_view key) {
  // A key with surrounding white space, an underscore or an upper-case letter needs normalising.
  if (base::trimSpace(key).size() != key.size()) return false;
  return std::none_of(key.begin(), key.end(), [](char c) { return c == '_' || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

std::string normalizeClashKey(std::string_view key) {
  // For example, " Skip_Cert_Verify " gives "skip-cert-verify".
  std::string normalized = base::toLowerAscii(base::trimSpace(key));
  for (char& c : normalized) {
    if (c == '_') c = '-';
  }
  return normalized;
}

bool clashTruthy(std::string_view value) {
  std::string lowered = base::toLowerAscii(base::trimSpace(value));
  // Only these four words count as on, in any case and trimmed. Empty text and "false" are off.
  return lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
}

// A missing key is appended with an empty value and then returned, so entries keep their insertion
// order and each key appears once.
std::string& ClashOptions::operator[](std::string_view key) {
  for (auto& [name, value] : entries_) {
    if (name == key) return value;
  }
  return entries_.emplace_back(std::string(key), std::string()).second;
}

// Returns null for a missing key instead of inserting one.
const std::string* ClashOptions::find(std::string_view key) const {
  for (const auto& [name, value] : entries_) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string clashGet(const ClashOptions& options, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // The builders ask with keys already in normal form; only others need the copy.
    const std::string* found = isNormalizedClashKey(key) ? options.find(key) : options.find(normalizeClashKey(key));
    if (found == nullptr) continue;
    // A key whose value is blank falls through to the next key in the list.
    std::string_view value = base::trimSpace(*found);
    if (!value.empty()) return std::string(value);
  }
  return {};
}

// A missing "=" or one in first place gives the default KeyValue. Only the first "=" splits, so
// "path=/a=b" gives the key "path" and the value "/a=b".
KeyValue cutKV(std::string_view piece) {
  auto equals = piece.find('=');
  if (equals == std::string_view::npos || equals == 0) return {};
  return {std::string(base::trimSpace(piece.substr(0, equals))), std::string(base::trimSpace(piece.substr(equals + 1))),
          true};
}

void applyClashDial(base::Json& outbound, const ClashOptions& options) {
  // The tfo switch is written only when it is on, never as false.
  if (clashTruthy(clashGet(options, {"tfo", "tcp-fast-open"}))) outbound["tcp_fast_open"] = true;
  if (std::string name = clashGet(options, {"interface-name", "bind-interface"}); !name.empty()) {
    outbound["bind_interface"] = name;
  }
}

// Types are matched in lower case, as both callers lower them. snell and ssr are refused by name,
// "naive" only outside the line form, and any other word is refused as not supported.
base::Result<Node> buildClashNode(std::string_view type, const ClashProxy& proxy, bool lineForm) {
  if (type == "ss" || type == "shadowsocks") return clashSS(proxy);
  if (type == "vmess") return clashVMess(proxy);
  if (type == "vless") return clashVLESS(proxy);
  if (type == "trojan") return clashTrojan(proxy);
  if (type == "hy" || type == "hysteria") return clashHysteria(proxy);
  if (type == "hy2" || type == "hysteria2") return clashHysteria2(proxy);
  if (type == "tuic") return clashTUIC(proxy);
  if (type == "anytls") return clashAnyTLS(proxy);
  if (type == "wg" || type == "wireguard") return clashWireGuard(proxy);
  if (type == "socks" || type == "socks5" || type == "socks5h") return clashSOCKS(proxy, "5");
  if (type == "socks4") return clashSOCKS(proxy, "4");
  if (type == "socks4a") return clashSOCKS(proxy, "4a");
  if (type == "http") return clashHTTP(proxy, false);
  if (type == "https") return clashHTTP(proxy, true);
  if (type == "snell") return base::fail(std::string(kNoSnell));
  if (type == "ssh") return clashSSH(proxy);
  if (!lineForm && (type == "naive" || type == "naiveproxy")) return clashNaive(proxy);
  if (type == "ssr") return base::fail("ssr is not supported by sing-box");
  return base::fail(base::format("clash type %q not supported", type));
}

}  // namespace tarnwick::sharelink
