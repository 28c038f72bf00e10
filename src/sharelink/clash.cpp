/*
 * Reads Clash proxy definitions into engine nodes. The input is either a whole configuration in
 * YAML or JSON with a "proxies" list, or a single "name = type, server, port, ..." line. For each
 * configuration entry, the keys are normalised and nested maps are flattened into hyphen-joined
 * keys of a ClashOptions. A line is split into key=value options and bare positional values
 * instead. Both forms then go through buildClashNode. clashText turns any JSON value into option
 * text: numbers in shortest form, lists as "[a b]" and maps as "map[k:v]". Proxies that fail are
 * recorded and skipped, as long as at least one succeeds.
 */
#include "sharelink/clash.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/text.h"
#include "sharelink/clash_internal.h"
#include "sharelink/helpers.h"

namespace tarnwick::sharelink {
namespace {

// The type words that make looksLikeClashLine accept a line. "naive" is not among them, which
// matches buildClashNode refusing it in the line form.
constexpr std::array<std::string_view, 23> kLineTypes = {
    "ss",     "hy",      "wg",      "hy2",      "ssh",       "ssr",       "http",       "tuic",
    "https",  "snell",   "socks",   "vless",    "vmess",     "anytls",    "trojan",     "socks4",
    "socks5", "socks4a", "socks5h", "hysteria", "hysteria2", "wireguard", "shadowsocks"};

// The UTF-8 byte order mark, skipped before the text is examined.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Go's %v form of a float64: shortest digits, exponent form below 1e-4 and from 1e21 on.
std::string floatText(double value) {
  // NaN and the infinities are spelled out because to_chars has no form that matches them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // The scientific form gives the shortest digits and the exponent. For example, 1234.5 gives
  // "1.2345e+03" with exponent 3 and is printed again in fixed form, while 0.00001 gives "1e-05"
  // with exponent -5 and is returned as it is.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return {};
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  auto e = scientific.find('e');
  int exponent = static_cast<int>(base::parseInt64(scientific.substr(e + 1)).value_or(0));
  // Zero always takes the fixed form, whatever exponent the scientific text shows.
  if (value != 0 && (exponent < -4 || exponent >= 21)) return std::string(scientific);
  // Values that reach this point lie from 1e-4 up to 1e21, so their fixed form fits easily in this
  // buffer.
  char fixed[400];
  auto [fixedEnd, fixedError] = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  if (fixedError != std::errc()) return std::string(scientific);
  return std::string(fixed, fixedEnd);
}

// nodeFromClashProxyMap reads these four keys itself, so flattenOptions leaves them out of the
// options.
bool isSkippedKey(std::string_view key) { return key == "name" || key == "port" || key == "type" || key == "server"; }

// A missing key gives an empty string, which the callers treat as absent.
std::string stringOf(const base::Json& proxy, const char* key) {
  auto found = proxy.find(key);
  return found == proxy.end() ? std::string() : anyString(*found);
}

// Maps nested deeper than this ("ws-opts" > "headers" > "Host" is three levels) are not
// opened; nothing the builders read lies below.
constexpr int kMaxOptionDepth = 3;

// "path", "ws-path" and a flattened "ws-opts-path" all count as path keys.
bool isPathKey(std::string_view key) { return key == "path" || key.ends_with("-path"); }

// The text of a value that is not a map. A list gives its elements joined with ","
// (several hosts), except under a path key, where it gives its first element: a request
// has one path.
std::string optionText(std::string_view key, const base::Json& value) {
  // Strings are only trimmed. Numbers and booleans go through clashText first, so 8080 becomes
  // "8080".
  if (value.is_string()) return std::string(base::trimSpace(value.get_ref<const std::string&>()));
  if (!value.is_array()) return std::string(base::trimSpace(clashText(value)));
  if (!isPathKey(key)) return joinAnySlice(value);
  return value.empty() ? std::string() : std::string(base::trimSpace(clashText(value.front())));
}

// A nested map's entries go under the outer key joined to their own ("ws-opts" holding
// "headers" holding "Host" gives "ws-opts-headers-host"), never under their own name alone,
// so that a plugin's "password" or "version" cannot pass for the proxy's.
void flattenNested(ClashOptions& options, const std::string& prefix, const base::Json& map, int depth) {
  for (const auto& [rawKey, value] : map.items()) {
    // A null value is skipped, so it never overwrites an entry or creates an empty one.
    if (value.is_null()) continue;
    std::string key = prefix + "-" + normalizeClashKey(rawKey);
    if (value.is_object()) {
      // flattenOptions starts a top-level map at depth 2. So "ws-opts" opens "headers" at depth 3,
      // and "headers" turns "Host" into "ws-opts-headers-host". A map found at depth 3 is not
      // opened and is dropped.
      if (depth < kMaxOptionDepth) flattenNested(options, key, value, depth + 1);
      continue;
    }
    std::string text = optionText(key, value);
    // A later entry that normalises to the same key replaces the earlier one.
    options[key] = std::move(text);
  }
}

ClashOptions flattenOptions(const base::Json& proxy) {
  ClashOptions options;
  options.reserve(proxy.size() + 8);
  for (const auto& [rawKey, value] : proxy.items()) {
    if (value.is_null()) continue;
    std::string key = normalizeClashKey(rawKey);
    if (isSkippedKey(key)) continue;
    // A top-level map is never stored under its own key; only its flattened entries are.
    if (value.is_object()) {
      flattenNested(options, key, value, 2);
    } else {
      std::string text = optionText(key, value);
      options[key] = std::move(text);
    }
  }
  return options;
}

base::Result<Node> nodeFromClashProxyMap(const base::Json& proxy) {
  // The type is trimmed and lowered, so "VMess" dispatches as "vmess". The name defaults to the
  // type plus "-node", for example "vmess-node".
  std::string type = base::toLowerAscii(base::trimSpace(stringOf(proxy, "type")));
  if (type.empty()) return base::fail("proxy missing type");
  std::string name(base::trimSpace(stringOf(proxy, "name")));
  if (name.empty()) name = type + "-node";
  ClashProxy clash;
  clash.server = std::string(base::trimSpace(stringOf(proxy, "server")));
  if (auto port = proxy.find("port"); port != proxy.end()) clash.port = anyInt(*port);
  // An empty server or a zero or missing port is refused before checkPort is asked about the
  // port's range.
  if (clash.server.empty() || clash.port == 0) {
    return base::fail(base::format("%s %q: incomplete server/port", type, name));
  }
  if (auto port = checkPort(clash.port); !port) {
    return base::fail(base::format("%s %q: %s", type, name, port.error().text()));
  }
  clash.options = flattenOptions(proxy);
  clash.tag = sanitizeTag(name);
  // The lineForm flag is false here, so the configuration form may also use the "naive" types.
  return buildClashNode(type, clash, false);
}

// Searched in place: a lowered copy of a subscription would cost megabytes for a word
// usually found in its first lines.
bool looksLikeClashConfig(std::string_view text) {
  // Any spelling of "proxies:", "\"proxies\"" or "'proxies'" is enough. Text that starts with "{"
  // only needs the bare word somewhere.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  text = base::trimSpace(text);
  if (base::containsIgnoreCaseAscii(text, "proxies:") || base::containsIgnoreCaseAscii(text, "\"proxies\"") ||
      base::containsIgnoreCaseAscii(text, "'proxies'")) {
    return true;
  }
  return text.starts_with("{") && base::containsIgnoreCaseAscii(text, "proxies");
}

// Options that are text in the engine's model: secrets, identifiers, names and paths keep
// the digits of "0012345" or the letters of "1e5" exactly as written.
// clang-format off
constexpr std::array<std::string_view, 38> kTextOptions = {
    // secrets and keys
    "password", "auth", "auth-str", "psk", "token", "obfs", "obfs-password", "private-key", "privatekey",
    "public-key", "publickey", "peer-public-key", "pbk", "pre-shared-key", "preshared-key", "short-id", "sid",
    // identities
    "uuid", "id", "username", "user", "userkey", "user-key",
    // names, paths and words
    "sni", "servername", "host", "path", "ws-path", "ws-host", "grpc-service-name", "service-name", "cipher",
    "method", "flow", "plugin", "alpn", "fingerprint", "client-fingerprint"};
// clang-format on

// The key in normal form (normalizeClashKey) equals `normalized`.
bool sameClashKey(std::string_view key, std::string_view normalized) {
  // Compares without allocating, by trimming, mapping "_" to "-" and lowering A–Z on the fly, so
  // "Short_ID" matches "short-id".
  key = base::trimSpace(key);
  if (key.size() != normalized.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i] == '_' ? '-' : key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != normalized[i]) return false;
  }
  return true;
}

// readClashYaml is given this as its test for which keys keep their scalars as text.
bool isTextOption(std::string_view key) {
  return std::any_of(kTextOptions.begin(), kTextOptions.end(),
                     [key](std::string_view known) { return sameClashKey(key, known); });
}

base::Result<base::Json> readYamlMapping(std::string_view text) {
  auto document = readClashYaml(text, isTextOption);
  if (!document) return base::fail(document.error());
  // An empty YAML document counts as an empty mapping, which later fails as having no proxies.
  if (document->is_null()) return base::Json::object();
  if (!document->is_object()) return base::fail("top level is not a mapping");
  return document;
}

base::Result<base::Json> readClashDocument(std::string_view text) {
  // Text that starts with "{" or "[" is tried as JSON first. Only a JSON object is taken; an array
  // or invalid JSON falls through to the YAML reader, with a different error prefix.
  if (text.starts_with("{") || text.starts_with("[")) {
    if (auto json = base::parseJson(text); json && json->is_object()) {
      jsonNumbersAsFloat(*json);
      return std::move(*json);
    }
    auto yaml = readYamlMapping(text);
    if (!yaml) return base::fail(base::errorf("clash json/yaml: %w", yaml.error()));
    return yaml;
  }
  auto yaml = readYamlMapping(text);
  if (!yaml) return base::fail(base::errorf("clash yaml: %w", yaml.error()));
  return yaml;
}

}  // namespace

// Nested values are rendered recursively, for example [1, "a"] gives "[1 a]", {"k": true} gives
// "map[k:true]" and null gives "<nil>".
std::string clashText(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::string: return value.get<std::string>();
    case base::Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case base::Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case base::Json::value_t::number_float: return floatText(value.get<double>());
    case base::Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case base::Json::value_t::null: return "<nil>";
    case base::Json::value_t::array: {
      std::string text = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) text += ' ';
        text += clashText(value[i]);
      }
      return text + "]";
    }
    case base::Json::value_t::object: {
      std::string text = "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) text += ' ';
        first = false;
        text += key + ":" + clashText(item);
      }
      return text + "]";
    }
    default: return {};
  }
}

// Elements are joined with "," and no spaces, so ["a.com", "b.com"] gives "a.com,b.com". An empty
// list gives "".
std::string joinAnySlice(const base::Json& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ',';
    text += clashText(list[i]);
  }
  return text;
}

bool looksLikeClashLine(std::string_view line) {
  auto equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  std::string_view definition = line.substr(equals + 1);
  if (base::trimSpace(definition).empty()) return false;
  std::string type = base::toLowerAscii(base::trimSpace(definition.substr(0, definition.find(','))));
  for (std::string_view known : kLineTypes) {
    if (type == known) return true;
  }
  return false;
}

base::Result<Node> parseClashLine(std::string_view line) {
  line = base::trimSpace(line);
  auto equals = line.find('=');
  // A missing "=" or one in first place means there is no name.
  if (equals == std::string_view::npos || equals == 0) return base::fail("not a clash proxy line");
  std::string_view name = base::trimSpace(line.substr(0, equals));
  std::string_view rest = base::trimSpace(line.substr(equals + 1));
  if (name.empty() || rest.empty()) return base::fail("not a clash proxy line");
  // The pieces are the type, the server and the port, followed by optional extras.
  auto pieces = base::split(rest, ',');
  if (pieces.size() < 3) return base::fail("clash line: need type, server, port");
  std::string type = base::toLowerAscii(base::trimSpace(pieces[0]));
  ClashProxy proxy;
  proxy.server = std::string(base::trimSpace(pieces[1]));
  // The type is not checked here; buildClashNode refuses unknown types.
  proxy.port = parsePort(pieces[2]);
  if (proxy.server.empty() || proxy.port == 0) return base::fail("clash line: incomplete server/port");
  if (auto port = checkPort(proxy.port); !port) return base::fail(base::errorf("clash line: %w", port.error()));
  // Extras keep their order. In "ss = ss, h, 8388, aes-128-gcm, pw", the bare words become
  // positional values 0 and 1, which clashSS reads as the method and the password.
  for (std::size_t i = 3; i < pieces.size(); ++i) {
    std::string_view piece = base::trimSpace(pieces[i]);
    if (piece.empty()) continue;
    KeyValue pair = cutKV(piece);
    if (pair.hasKey) {
      // A repeated key replaces the earlier value under the same normalised key.
      proxy.options[normalizeClashKey(pair.key)] = std::move(pair.value);
    } else {
      proxy.positional.emplace_back(piece);
    }
  }
  proxy.tag = sanitizeTag(name);
  // The lineForm flag is true here, so buildClashNode refuses the "naive" types for lines.
  return buildClashNode(type, proxy, true);
}

namespace {

base::Result<std::vector<Node>> parseClashConfig(std::string_view text, std::vector<RefusedProxy>* refused) {
  text = base::trimSpace(text);
  if (text.empty()) return base::fail("empty clash config");
  if (!looksLikeClashConfig(text)) return base::fail("not a clash config");
  auto document = readClashDocument(text);
  if (!document) return base::fail(document.error());
  auto proxies = document->find("proxies");
  if (proxies == document->end()) return base::fail("clash config: no proxies");
  if (!proxies->is_array()) return base::fail("clash config: proxies is not a list");

  std::vector<Node> nodes;
  nodes.reserve(proxies->size());
  std::optional<base::Error> firstFailure;
  for (auto& proxy : *proxies) {
    // Entries that are not maps are skipped without being recorded as refused.
    if (!proxy.is_object()) continue;
    auto node = nodeFromClashProxyMap(proxy);
    if (node) {
      nodes.push_back(std::move(*node));
    } else {
      if (refused != nullptr) {
        // The refused name is recorded as written, trimmed, and may be empty when the entry had
        // none.
        refused->push_back({std::string(base::trimSpace(stringOf(proxy, "name"))), node.error().text()});
      }
      if (!firstFailure) firstFailure = std::move(node.error());
    }
    // Freed while still in the cache, instead of all at once at the end.
    proxy = nullptr;
  }
  // As long as one proxy succeeds, the failures appear only in `refused`. Otherwise the first
  // failure's text is returned.
  if (!nodes.empty()) return nodes;
  if (firstFailure) return base::fail(base::format("clash proxies: %s", firstFailure->text()));
  return base::fail("clash proxies: none parsed");
}

}  // namespace

// Parses without recording the refused proxies.
base::Result<std::vector<Node>> ParseClashConfig(std::string_view text) { return parseClashConfig(text, nullptr); }

// Each refused proxy is appended to the caller's vector, after anything already in it.
base::Result<std::vector<Node>> ParseClashConfig(std::string_view text, std::vector<RefusedProxy>& refused) {
  return parseClashConfig(text, &refused);
}

}  // namespace tarnwick::sharelink
