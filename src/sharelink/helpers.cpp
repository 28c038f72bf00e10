/*
 * Shared helpers for turning share links into outbound objects: checking and normalising UUIDs,
 * tags, ports, host-port pairs and comma lists, reading query parameters with fallback keys, and
 * converting loosely typed document values to text, integers and booleans. The query readers chain
 * together: queryFirst picks the first non-blank value, and queryBool and queryInt read it with
 * the same rules as isTrueWord and parsePort. parseLink turns a line into a Link with its port
 * checked and its query parsed. makeOutbound, fallbackTLS, objectWith and applyMultiplex build the
 * pieces of the resulting outbound object.
 */
#include "sharelink/helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/base64.h"
#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tarnwick::sharelink {
namespace {

// Upper bound applied by cleanedTag after trimming, so no cleaned tag is longer than this.
constexpr std::size_t kMaxTagLength = 32;
// A share whose raw query is longer than this is not treated as an HTTP proxy share by
// isLikelyHTTPProxyShare.
constexpr std::size_t kMaxShareQueryLength = 64;

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for empty text as well; every caller pairs it with a length check.
bool allHex(std::string_view text) {
  for (char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// 8-4-4-4-12 hex digits separated by dashes, in either case.
bool isDashedUUID(std::string_view text) {
  // The dashes sit at positions 8, 13, 18 and 23, e.g. 123e4567-e89b-12d3-a456-426614174000 is
  // 8+1+4+1+4+1+4+1+12 = 36 characters.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
  }
  return true;
}

// What normalizeUUID accepts, tested without building its result.
bool isUUID(std::string_view text) {
  // White space is trimmed before the braces, so "{...}" around the digits is accepted, but white
  // space inside the braces is kept and makes the test fail.
  std::string_view bare = base::trimChars(base::trimSpace(text), "{}");
  return isDashedUUID(bare) || (bare.size() == 32 && allHex(bare));
}

// Expects text already lower-cased; queryBool and anyBool lower-case before calling.
bool isTrueWord(std::string_view lowered) {
  return lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
}

// Only bytes below 0x20 count; DEL and the bytes of multi-byte UTF-8 sequences are kept.
bool isControlCharacter(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Control characters removed, white space trimmed, at most kMaxTagLength code points;
// empty when nothing is left.
std::string cleanedTag(std::string_view text) {
  // Trimming follows the removal, so a name made only of control characters and spaces ends up
  // empty, which callers treat as having no tag.
  auto shortened = [](std::string_view clean) {
    return std::string(base::utf8::prefix(base::trimSpace(clean), kMaxTagLength));
  };
  // Most names hold no control character and need no cleaned copy.
  if (std::none_of(text.begin(), text.end(), isControlCharacter)) return shortened(text);
  std::string cleaned(text);
  std::erase_if(cleaned, isControlCharacter);
  return shortened(cleaned);
}

// The characters a URL writes bare in a user name or password; everything else is escaped.
bool keptInUserinfo(unsigned char c) {
  // ":", "@", "/" and "%" are not in this set, so an escaped name or password cannot be mistaken
  // for the separators around it.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~$&+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscapedUserinfo(std::string& out, std::string_view text) {
  // Each escaped byte becomes three characters with upper-case hex digits, e.g. "@" (0x40) becomes
  // "%40" and a space becomes "%20".
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (keptInUserinfo(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

}  // namespace

base::Result<std::string> normalizeUUID(std::string_view text) {
  // Lower-casing happens before the checks, so both the result and the quoted text of the error
  // are lower case.
  std::string lowered = base::toLowerAscii(base::trimChars(base::trimSpace(text), "{}"));
  if (lowered.empty()) return base::fail("empty uuid");
  if (isDashedUUID(lowered)) return lowered;
  // 32 bare hex digits get dashes after the 8th, 12th, 16th and 20th digit, matching the dashed
  // form.
  if (lowered.size() == 32 && allHex(lowered)) {
    std::string dashed;
    dashed.reserve(36);
    dashed.append(lowered, 0, 8).append(1, '-').append(lowered, 8, 4).append(1, '-');
    dashed.append(lowered, 12, 4).append(1, '-').append(lowered, 16, 4).append(1, '-');
    dashed.append(lowered, 20, 12);
    return dashed;
  }
  return base::fail(base::format("invalid uuid %q", lowered));
}

UUIDPassword splitUUIDPassword(std::string_view text) {
  std::string_view trimmed = base::trimSpace(text);
  // Blank input yields the default, empty result.
  if (trimmed.empty()) return {};
  // The UUID is returned as written, with its case and any braces kept; isUUID only tests it.
  if (isUUID(trimmed)) return {std::string(trimmed), {}};
  auto colon = trimmed.find(':');
  // Splits at the first colon only when both sides are non-empty and the left side is a UUID, so
  // "uuid:pass:word" gives the password "pass:word"; any other text is returned whole as the first
  // part with no password.
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < trimmed.size() && isUUID(trimmed.substr(0, colon))) {
    return {std::string(trimmed.substr(0, colon)), std::string(trimmed.substr(colon + 1))};
  }
  return {std::string(trimmed), {}};
}

base::Result<std::string> decodeBase64(std::string_view text) { return base::decodeBase64Lenient(text); }

std::string tagFromFragment(std::string_view fragment, std::string_view fallback) {
  return tagFromFragment(fragment, fallback, {});
}

std::string tagFromFragment(std::string_view fragment, std::string_view fallbackPrefix, std::string_view fallbackName) {
  // The fragment is percent-decoded when it can be; text that fails to decode is cleaned as
  // written.
  auto decoded = base::unescapeQueryComponent(fragment);
  std::string tag = cleanedTag(decoded ? std::string_view(*decoded) : fragment);
  if (!tag.empty()) return tag;
  // Prefix and name are joined and passed through sanitizeTag, so an empty fallback still yields
  // "node".
  std::string fallback;
  fallback.reserve(fallbackPrefix.size() + fallbackName.size());
  fallback.append(fallbackPrefix).append(fallbackName);
  return sanitizeTag(fallback);
}

std::string sanitizeTag(std::string_view text) {
  std::string tag = cleanedTag(text);
  // Never returns an empty tag.
  return tag.empty() ? "node" : tag;
}

base::Result<MethodPassword> splitMethodPass(std::string_view text) {
  auto colon = text.find(':');
  // Only the first colon splits, so the password may itself contain colons; an empty password is
  // accepted, an empty method is not.
  if (colon == std::string_view::npos || colon == 0) return base::fail("ss: method:password format invalid");
  return MethodPassword{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

base::Result<HostPort> splitHostPort(std::string_view text) {
  // The last colon separates the port, so an unbracketed IPv6 address such as ::1:80 fails as too
  // many colons instead of being misread.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return base::fail(base::format("address %q: missing port", text));
  std::string_view host;
  std::size_t hostEnd = 0;  // where "]" may no longer appear
  // Bracketed form: "]" must be followed directly by the last colon, e.g. "[::1]:443" gives host
  // "::1" and port 443, while "[::1]x:443" fails as a missing port.
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos) return base::fail(base::format("address %q: missing \"]\"", text));
    if (close + 1 == text.size()) return base::fail(base::format("address %q: missing port", text));
    if (close + 1 != colon) {
      return base::fail(text[close + 1] == ':' ? base::format("address %q: too many colons", text)
                                               : base::format("address %q: missing port", text));
    }
    host = text.substr(1, close - 1);
    hostEnd = close + 1;
    // Only one "[" may appear, and only at the start.
    if (text.substr(1).find('[') != std::string_view::npos) {
      return base::fail(base::format("address %q: unexpected \"[\"", text));
    }
  } else {
    host = text.substr(0, colon);
    // Without brackets the host may hold no colon, so "a:b:80" fails here.
    if (host.find(':') != std::string_view::npos) return base::fail(base::format("address %q: too many colons", text));
    if (text.find('[') != std::string_view::npos) return base::fail(base::format("address %q: unexpected \"[\"", text));
  }
  // A "]" may appear only as the bracket closing the host; hostEnd stays 0 in the unbracketed
  // case, so any "]" there fails.
  if (text.substr(hostEnd).find(']') != std::string_view::npos) {
    return base::fail(base::format("address %q: unexpected \"]\"", text));
  }
  std::string_view portText = text.substr(colon + 1);
  // The port is not range-checked here: "0" or "70000" pass; callers use checkPort when they need
  // 1-65535.
  auto port = base::parseInt64(portText);
  if (!port) return base::fail(base::format("invalid port %q", portText));
  return HostPort{std::string(host), *port};
}

std::string_view queryFirst(const base::QueryMap& query, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // A key whose value is blank or only white space falls through to the next key, e.g. {"sni",
    // "peer"} with sni=" " uses peer.
    std::string_view value = base::trimSpace(query.first(key));
    if (!value.empty()) return value;
  }
  return {};
}

bool queryBool(const base::QueryMap& query, std::initializer_list<std::string_view> keys) {
  // Missing or unrecognised values are false.
  return isTrueWord(base::toLowerAscii(queryFirst(query, keys)));
}

std::int64_t queryInt(const base::QueryMap& query, std::initializer_list<std::string_view> keys) {
  // Any 64-bit integer comes back, not only valid ports; absent or non-numeric values give 0.
  return parsePort(queryFirst(query, keys));
}

// Blank or non-numeric text gives 0, which lies outside 1-65535, so 0 stands for no port.
std::int64_t parsePort(std::string_view text) { return base::parseInt64(base::trimSpace(text)).value_or(0); }

base::Status checkPort(std::int64_t port) {
  if (isValidPort(port)) return {};
  return base::fail(base::format("port %d outside 1-65535", port));
}

std::optional<std::vector<std::string>> parseALPN(std::string_view text) {
  std::vector<std::string> protocols;
  std::string_view rest = base::trimSpace(text);
  while (!rest.empty()) {
    // Both "," and ";" separate protocols and empty pieces are skipped, so "h2;;http/1.1," gives
    // ["h2", "http/1.1"].
    auto end = rest.find_first_of(",;");
    std::string_view piece = base::trimSpace(rest.substr(0, end));
    if (!piece.empty()) protocols.emplace_back(piece);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // No protocols at all is reported as nullopt rather than an empty list, so callers can leave the
  // field out.
  if (protocols.empty()) return std::nullopt;
  return protocols;
}

std::optional<std::vector<std::int64_t>> parseCSVInts(std::string_view text) {
  std::string_view trimmed = base::trimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  std::vector<std::int64_t> numbers;
  // Blank pieces are skipped but one non-numeric piece rejects the whole list, e.g. "1,,2" gives
  // [1, 2] while "1,x" gives nullopt.
  for (std::string_view piece : base::split(trimmed, ',')) {
    piece = base::trimSpace(piece);
    if (piece.empty()) continue;
    auto number = base::parseInt64(piece);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

bool isLikelyHTTPProxyShare(const base::Url& url) {
  std::string_view path = base::trimSpace(url.path);
  // A host, a root or empty path, and either an explicit port or a user part mark the share,
  // together with a short query.
  return !url.host.empty() && (path.empty() || path == "/") && (url.hasExplicitPort() || url.hasUserinfo) &&
         url.rawQuery.size() <= kMaxShareQueryLength;
}

bool looksLikeNaiveHTTPS(std::string_view text) {
  auto url = base::parseUrl(text);
  // Requires the https scheme, a non-empty user name and the HTTP proxy share shape.
  return url && url->scheme == "https" && url->hasUserinfo && !url->username.empty() && isLikelyHTTPProxyShare(*url);
}

std::string anyString(const base::Json& value) {
  // Integers, null, lists and objects give empty text; only strings, booleans and floating-point
  // numbers are converted.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_float()) {
    double number = value.get<double>();
    char buffer[400];  // the longest fixed form of a double is 309 integer digits
    // Fixed notation avoids exponents, e.g. 1e21 is written as 1000000000000000000000, with the
    // shortest digits that read back to the same value.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    if (error != std::errc()) return {};
    return std::string(buffer, end);
  }
  return {};
}

std::int64_t anyInt(const base::Json& value) {
  // Text is read like a port: trimmed, and 0 when it is not a whole integer.
  if (value.is_string()) return parsePort(value.get_ref<const std::string&>());
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Unsigned values above INT64_MAX give 0 instead of wrapping to a negative number.
    return number <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(number) : 0;
  }
  if (value.is_number_float()) {
    // Fractions are truncated toward zero, so 443.9 gives 443 and -1.5 gives -1; NaN fails the
    // range test below and gives 0.
    double number = std::trunc(value.get<double>());
    // Outside this range the conversion would be undefined.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return 0;
    return static_cast<std::int64_t>(number);
  }
  return 0;
}

bool anyBool(const base::Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return isTrueWord(base::toLowerAscii(value.get_ref<const std::string&>()));
  // Integers are not read as booleans: an integer 1 gives false while 1.0 gives true, and null
  // gives false.
  if (value.is_number_float()) return value.get<double>() != 0;
  return false;
}

void jsonNumbersAsFloat(base::Json& document) {
  // Unsigned is tested first because an unsigned value also counts as an integer; values beyond
  // 2^53 lose precision as doubles.
  if (document.is_number_unsigned()) {
    document = static_cast<double>(document.get<std::uint64_t>());
  } else if (document.is_number_integer()) {
    document = static_cast<double>(document.get<std::int64_t>());
  } else if (document.is_structured()) {
    // Recurses into every element of lists and objects; strings, booleans and null stay as they
    // are.
    for (auto& element : document) jsonNumbersAsFloat(element);
  }
}

base::Result<Link> parseLink(std::string_view line, std::string_view parseFailure) {
  auto url = base::parseUrl(line);
  // parseFailure is a format with room for the underlying error, and every failure here is wrapped
  // in it.
  if (!url) return base::fail(base::errorf(parseFailure, url.error()));
  std::int64_t port = 0;
  if (url->hasExplicitPort()) {
    // The URL parser has checked the digits; only their value can be out of range.
    auto written = base::parseInt64(url->port);
    if (!written) {
      return base::fail(base::errorf(parseFailure, base::Error(base::format("port %s outside 1-65535", url->port))));
    }
    if (auto valid = checkPort(*written); !valid) return base::fail(base::errorf(parseFailure, valid.error()));
    port = *written;
  }
  base::QueryMap query = base::parseQuery(url->rawQuery);
  // Built in place: the URL's strings move once.
  return base::Result<Link>(std::in_place, std::move(*url), port, std::move(query));
}

std::string decodeAgain(std::string_view text) {
  // Text that cannot be unescaped is returned unchanged instead of failing.
  auto decoded = base::unescapePath(text);
  return decoded ? std::move(*decoded) : std::string(text);
}

std::string escapedUserinfo(const base::Url& url) {
  std::string out;
  appendEscapedUserinfo(out, url.username);
  // The colon is written whenever a password was given, even an empty one, so "user:" keeps its
  // separator.
  if (url.hasPassword) {
    out += ':';
    appendEscapedUserinfo(out, url.password);
  }
  return out;
}

std::string userOrUserPassword(const base::Url& url) {
  // Unlike escapedUserinfo, nothing is escaped and an empty password drops the colon.
  if (url.hasPassword && !url.password.empty()) return url.username + ":" + url.password;
  return url.username;
}

base::Json objectWith(std::string_view key, base::Json value) {
  base::Json object(base::Json::value_t::object);
  object[key] = std::move(value);
  return object;
}

void applyMultiplex(base::Json& outbound, const base::QueryMap& query) {
  // Only a true mux or multiplex value sets the field; a false one leaves any existing multiplex
  // setting as it is.
  if (queryBool(query, {"mux", "multiplex"})) outbound["multiplex"] = objectWith("enabled", true);
}

base::Json fallbackTLS(std::string_view serverName, std::string_view server) {
  base::Json tls = objectWith("enabled", true);
  // A blank server name falls back to the server address; when both are blank TLS is enabled
  // without server_name. The chosen value is stored untrimmed.
  if (!base::trimSpace(serverName).empty()) {
    tls["server_name"] = serverName;
  } else if (!base::trimSpace(server).empty()) {
    tls["server_name"] = server;
  }
  return tls;
}

base::Result<std::string> shadowsocksPluginName(std::string_view name) {
  std::string lowered = base::toLowerAscii(base::trimSpace(name));
  // The three obfs spellings all map to obfs-local; the error quotes the name trimmed but in its
  // original case.
  if (lowered == "obfs" || lowered == "simple-obfs" || lowered == "obfs-local") return std::string("obfs-local");
  if (lowered == "v2ray-plugin") return lowered;
  return base::fail(base::format("plugin %q is not supported by sing-box", base::trimSpace(name)));
}

base::Result<std::string> shadowsocksMethodName(std::string_view method) {
  // The methods of the engine's Shadowsocks outbound, modern and legacy.
  static constexpr std::string_view kMethods[] = {"2022-blake3-aes-128-gcm",
                                                  "2022-blake3-aes-256-gcm",
                                                  "2022-blake3-chacha20-poly1305",
                                                  "none",
                                                  "aes-128-gcm",
                                                  "aes-192-gcm",
                                                  "aes-256-gcm",
                                                  "chacha20-ietf-poly1305",
                                                  "xchacha20-ietf-poly1305",
                                                  "aes-128-ctr",
                                                  "aes-192-ctr",
                                                  "aes-256-ctr",
                                                  "aes-128-cfb",
                                                  "aes-192-cfb",
                                                  "aes-256-cfb",
                                                  "rc4-md5",
                                                  "chacha20-ietf",
                                                  "xchacha20"};
  std::string lowered = base::toLowerAscii(base::trimSpace(method));
  // Matching uses the lower-cased name, so AES-256-GCM is accepted and returned as aes-256-gcm.
  if (std::find(std::begin(kMethods), std::end(kMethods), lowered) != std::end(kMethods)) return lowered;
  return base::fail(base::format("method %q is not supported by sing-box", base::trimSpace(method)));
}

base::Json makeOutbound(std::string_view type, std::string_view tag, std::string_view server, std::int64_t port) {
  // The object is new, so nothing is overwritten and emplace can build each value in place.
  base::Json outbound = base::Json::object();
  outbound.emplace("type", type);
  outbound.emplace("tag", tag);
  outbound.emplace("server", server);
  // The port is stored as given; no range check happens here.
  outbound.emplace("server_port", port);
  return outbound;
}

}  // namespace tarnwick::sharelink
