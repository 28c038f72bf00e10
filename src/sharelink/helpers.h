#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/url.h"

// The toolbox every importer of the package shares: UUIDs, lenient Base64, tags, query
// parameters under several spellings and loose coercion of document values.
namespace tarnwick::sharelink {

// A UUID in canonical form: white space and surrounding braces removed, lower case,
// 8-4-4-4-12 digits with dashes. 32 bare hex digits get their dashes. Errors: "empty uuid",
// "invalid uuid %q".
base::Result<std::string> normalizeUUID(std::string_view text);

struct UUIDPassword {
  std::string uuid;  // as written, not normalised
  std::string password;
};
// "uuid:password" split at the first ":" when the part before it is a valid UUID and
// something follows; otherwise the whole (trimmed) text is the UUID part.
UUIDPassword splitUUIDPassword(std::string_view text);

// Base64 as share links and subscription bodies write it: white space, line breaks, the URL-safe alphabet and
// missing padding are all accepted.
base::Result<std::string> decodeBase64(std::string_view text);

// The tag for a link: its fragment decoded once more as a query component, or `fallback`
// when the fragment holds nothing printable; always passed through sanitizeTag.
std::string tagFromFragment(std::string_view fragment, std::string_view fallback);
// The same with `fallbackPrefix` + `fallbackName` as the fallback, joined only when needed.
std::string tagFromFragment(std::string_view fragment, std::string_view fallbackPrefix, std::string_view fallbackName);
// Control characters removed, white space trimmed, "node" for nothing, at most 32 code points.
std::string sanitizeTag(std::string_view text);

struct MethodPassword {
  std::string method;
  std::string password;  // may be empty and may hold further ":"
};
// "method:password"; error "ss: method:password format invalid".
base::Result<MethodPassword> splitMethodPass(std::string_view text);

struct HostPort {
  std::string host;  // IPv6 without brackets
  std::int64_t port = 0;
};
// "host:port" or "[v6]:port"; the port must be a decimal integer (its range is not checked).
base::Result<HostPort> splitHostPort(std::string_view text);

// The first non-blank first value among `keys`, trimmed; "" when there is none. The view
// points into `query`.
std::string_view queryFirst(const base::QueryMap& query, std::initializer_list<std::string_view> keys);
// queryFirst read as a flag: "1", "on", "yes" and "true" in any case are true.
bool queryBool(const base::QueryMap& query, std::initializer_list<std::string_view> keys);
// queryFirst read as a decimal integer; 0 when blank or not a number.
std::int64_t queryInt(const base::QueryMap& query, std::initializer_list<std::string_view> keys);

// A decimal integer, or 0 when the text is not one. No range check.
std::int64_t parsePort(std::string_view text);
// A port the engine accepts: 1 to 65535.
constexpr bool isValidPort(std::int64_t port) { return port >= 1 && port <= 65535; }
// Error "port %d outside 1-65535" for any other number, 0 included.
base::Status checkPort(std::int64_t port);
// Protocols separated by "," or ";"; nothing when none is left.
std::optional<std::vector<std::string>> parseALPN(std::string_view text);
// Integers separated by ","; nothing when empty or when one piece is not an integer.
std::optional<std::vector<std::int64_t>> parseCSVInts(std::string_view text);

// An http(s) address that looks like a proxy share rather than a subscription: a host, no
// path beyond "/", an explicit port or a userinfo part, and a query of at most 64 bytes.
bool isLikelyHTTPProxyShare(const base::Url& url);
// An https link with a user name that passes isLikelyHTTPProxyShare.
bool looksLikeNaiveHTTPS(std::string_view text);

// Loose coercion of values read from JSON or YAML documents.
//
// The kinds of base::Json stand for what the reader saw:
// - number_float: a JSON number (JSON readers keep every number as floating point; a
//   document read with base::parseJson is brought to this form by jsonNumbersAsFloat);
// - number_integer / number_unsigned: an integer as the YAML reader produces it;
// - string, boolean, null, array, object: themselves.
//
// anyString: a string gives itself; a floating-point number its integer digits when it is
//   whole (443.0 gives "443"), else its shortest decimal form without exponent; a boolean
//   "true" or "false"; anything else, integers included, "".
// anyInt: a trimmed string read as a decimal integer (0 when not one); a floating-point
//   number truncated toward zero (0 when it does not fit into 64 bits); an integer itself;
//   anything else 0.
// anyBool: a string, lower-cased, is true for "1", "on", "yes", "true"; a floating-point
//   number is true when not zero; a boolean is itself; anything else, integers included,
//   is false.
std::string anyString(const base::Json& value);
std::int64_t anyInt(const base::Json& value);
bool anyBool(const base::Json& value);

// Turns every integer of a document read with base::parseJson into a floating-point number,
// so that the coercions above treat it as a JSON number.
void jsonNumbersAsFloat(base::Json& document);

// The pieces every URI parser starts from: the parsed URL, its host and port as numbers,
// and its decoded query.
struct Link {
  base::Url url;
  std::int64_t port = 0;  // 0 when absent or not a number
  base::QueryMap query;
};
// Parses `line`; a failure is wrapped as `parseFailure` (a pattern with one %w). A port
// written in the link must be one the engine accepts (checkPort); a missing one gives 0.
base::Result<Link> parseLink(std::string_view line, std::string_view parseFailure);

// A secret from the userinfo with its percent escapes decoded once more; "+" stays "+"
// (keys and passwords are often Base64). The text stays as it is when that decoding fails.
std::string decodeAgain(std::string_view text);
// The userinfo re-escaped as a URL writes it ("user" or "user:password"), for the
// parsers that read the whole userinfo as one secret.
std::string escapedUserinfo(const base::Url& url);
// The userinfo's user name, or "user:password" when a non-empty password follows.
std::string userOrUserPassword(const base::Url& url);

// An object holding one entry, key = value. Objects are built entry by entry rather than
// from initializer lists, which copy every element once more.
base::Json objectWith(std::string_view key, base::Json value);

// "multiplex": {"enabled": true} when the query asks for it ("mux", "multiplex").
void applyMultiplex(base::Json& outbound, const base::QueryMap& query);

// The "tls" object of the parsers that always use TLS, for links that turn it off:
// "enabled" and "server_name", the first of the two candidates whose trimmed text is not
// empty (stored as it is).
base::Json fallbackTLS(std::string_view serverName, std::string_view server);

// The engine's name for a Shadowsocks plugin: "obfs-local" for obfs, simple-obfs and
// obfs-local, "v2ray-plugin" for itself, in any case. Any other plugin is refused:
// "plugin %q is not supported by sing-box".
base::Result<std::string> shadowsocksPluginName(std::string_view name);

// The engine's name for a Shadowsocks method: trimmed and in lower case, one of the methods
// the engine implements ("2022-blake3-aes-128-gcm", "aes-128-gcm", "none", the legacy
// stream ciphers it keeps, ...). Any other is refused: "method %q is not supported by
// sing-box".
base::Result<std::string> shadowsocksMethodName(std::string_view method);

// The refusal of a Snell node, link or Clash proxy: neither engine has the type.
inline constexpr std::string_view kNoSnell = "snell: sing-box has no snell outbound";

// An outbound holding "type", "tag", "server" and "server_port".
base::Json makeOutbound(std::string_view type, std::string_view tag, std::string_view server, std::int64_t port);

}  // namespace tarnwick::sharelink
