/*
 * Parses URLs and query strings and percent-escapes request components. parseUrl cuts the text at
 * "#", then at the scheme's ":", then at "?", and hands any "//" authority to parseAuthority,
 * which splits off user info at the last "@" and passes the rest to parseHost. User name,
 * password, host, path and fragment each go through unescape with a Part that decides which
 * escapes and bare characters are accepted. QueryMap keeps decoded parameters flat in arrival
 * order and groups them by key only when entries() is called; the escape helpers go the other way,
 * writing every byte outside a kept set as upper-case %XX.
 */
#include "base/url.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/text.h"

namespace tarnwick::base {
namespace {

// How percent escapes and bare characters are treated in each part of a URL.
enum class Part {
  Plain,           // user name, password, path, fragment
  QueryComponent,  // "+" is a space
  Host,            // only bytes >= 0x80 (and "%25") may be escaped; few bare characters allowed
  Zone,            // the zone of an IPv6 literal, after "%25"
};

constexpr bool isAsciiAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A set of ASCII characters as a table, so that testing a byte is one look-up.
using CharacterSet = std::array<bool, 256>;

constexpr CharacterSet alphanumericsAnd(std::string_view others) {
  CharacterSet set{};
  // Only 0 to 127 are filled, so every byte at or above 0x80 is outside each set built here.
  for (int c = 0; c < 128; ++c) set[c] = isAsciiAlphanumeric(static_cast<unsigned char>(c));
  for (char c : others) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Bare ASCII that a host may hold: unreserved characters, sub-delimiters, the ":" of the
// port, the brackets of an IPv6 literal, and < > " which no other part would claim.
constexpr CharacterSet kHostCharacters = alphanumericsAnd("-_.~!$&'()*+,;=:[]<>\"");
// What a user-info part may carry unescaped.
constexpr CharacterSet kUserinfoCharacters = alphanumericsAnd("-._:~!$&'()*+,;=%@");

bool allowedInHost(unsigned char c) { return kHostCharacters[c]; }

// Whether unescape would return `text` unchanged, so that it can be copied in one piece.
// Anything else, errors included, takes the character-by-character path.
bool copiedAsIs(std::string_view text, Part part) {
  // Any "%" needs decoding and checking, so it always takes the character-by-character path.
  if (text.find('%') != std::string_view::npos) return false;
  switch (part) {
    case Part::Plain: return true;
    case Part::QueryComponent: return text.find('+') == std::string_view::npos;
    case Part::Host:
      // Bytes at or above 0x80 pass bare in a host, so a host of UTF-8 letters without escapes is
      // copied at once.
      return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || allowedInHost(byte);
      });
    // parseHost passes a zone starting with "%25", so the "%" test above already returns false for
    // it.
    case Part::Zone: return false;
  }
  return false;
}

Result<std::string> unescape(std::string_view text, Part part) {
  if (copiedAsIs(text, part)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      std::string_view sequence = text.substr(i, 3);
      // A "%" without two hex digits after it fails, so both "%4" at the end and "%zz" give an
      // error naming the bad sequence.
      if (sequence.size() < 3 || hexValue(sequence[1]) < 0 || hexValue(sequence[2]) < 0) {
        return fail(errorf("bad percent escape %q", sequence));
      }
      auto value = static_cast<unsigned char>(hexValue(sequence[1]) << 4 | hexValue(sequence[2]));
      // "%25" brings in the zone of an IPv6 literal; a zone may also escape what a host
      // could hold bare (and the space some systems put into zone names).
      bool allowed = sequence == "%25" || (part == Part::Host && value >= 0x80) ||
                     (part == Part::Zone && (value == ' ' || (value < 0x80 && allowedInHost(value)))) ||
                     (part != Part::Host && part != Part::Zone);
      if (!allowed) return fail(errorf("percent escape %q not allowed in host name", sequence));
      out += static_cast<char>(value);
      i += 3;
      continue;
    }
    // In a host or zone a bare ASCII byte outside kHostCharacters, such as "/" or "@", ends
    // parsing with an error; bare bytes at or above 0x80 are copied.
    if ((part == Part::Host || part == Part::Zone) && c < 0x80 && !allowedInHost(c)) {
      return fail(errorf("character %q not allowed in host name", text.substr(i, 1)));
    }
    out += part == Part::QueryComponent && c == '+' ? ' ' : static_cast<char>(c);
    ++i;
  }
  return out;
}

struct Cut {
  std::string_view before;
  std::string_view after;
  bool found;
};

Cut cut(std::string_view text, char separator) {
  auto at = text.find(separator);
  // Without the separator the whole text is `before` and `found` is false, so callers can treat
  // the missing part as empty.
  if (at == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, at), text.substr(at + 1), true};
}

bool allDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Empty, or ":" followed by digits only.
bool isOptionalPort(std::string_view colonPort) {
  return colonPort.empty() || (colonPort.front() == ':' && allDigits(colonPort.substr(1)));
}

bool isIPv4Address(std::string_view text) {
  auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (auto part : parts) {
    if (part.empty() || part.size() > 3 || !allDigits(part)) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    if (*parseInt64(part) > 255) return false;
  }
  return true;
}

// Eight groups of one to four hex digits separated by ":", one "::" standing for one or more
// zero groups, a dotted IPv4 address in place of the last two groups, and an optional
// non-empty "%zone".
bool isIPv6Address(std::string_view text) {
  auto [address, zone, hasZone] = cut(text, '%');
  if (hasZone && zone.empty()) return false;
  int groups = 0;
  bool compressed = false;
  if (address.starts_with("::")) {
    compressed = true;
    address.remove_prefix(2);
  }
  while (!address.empty()) {
    auto [group, rest, more] = cut(address, ':');
    if (!more && group.find('.') != std::string_view::npos) {
      if (!isIPv4Address(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (hexValue(c) < 0) return false;
    }
    ++groups;
    if (!more) break;
    // A ":" right after a group's ":" is the "::", and only one is allowed; for "1::2" the loop
    // counts "1", marks compression, then counts "2".
    if (rest.starts_with(':')) {
      if (compressed) return false;
      compressed = true;
      rest.remove_prefix(1);
    } else if (rest.empty()) {
      return false;
    }
    address = rest;
  }
  // A "::" stands for at least one zero group, so fewer than eight written groups are required
  // with it: "::1" counts one group and passes, while without "::" exactly eight must appear.
  return compressed ? groups < 8 : groups == 8;
}

Error badPort(std::string_view colonPort) { return errorf("port %q after host is not a number", colonPort); }

Status parseHost(std::string_view text, Url& url) {
  if (text.starts_with('[')) {
    // The last "]" closes the literal, so whatever follows it must be empty or ":" and digits.
    auto close = text.rfind(']');
    if (close == std::string_view::npos) return fail("IPv6 host without closing \"]\"");
    std::string_view colonPort = text.substr(close + 1);
    if (!isOptionalPort(colonPort)) return fail(badPort(colonPort));
    std::string_view literal = text.substr(1, close - 1);
    // The zone is unescaped by its own rules and joined after the address, so "[fe80::1%25eth0]"
    // yields the host "fe80::1%eth0", which isIPv6Address then cuts at "%".
    auto zoneStart = literal.find("%25");
    auto address = unescape(literal.substr(0, zoneStart), Part::Host);
    if (!address) return fail(address.error());
    if (zoneStart != std::string_view::npos) {
      auto zone = unescape(literal.substr(zoneStart), Part::Zone);
      if (!zone) return fail(zone.error());
      *address += *zone;
    }
    if (!isIPv6Address(*address)) return fail(errorf("host %q in brackets is not an IPv6 address", *address));
    url.host = std::move(*address);
    url.port = colonPort.empty() ? std::string() : std::string(colonPort.substr(1));
    return {};
  }
  // The last ":" starts the port: "example.com:8080" gives host "example.com" and port "8080",
  // while "a:b" fails because "b" is not digits. Without a colon, substr(0, npos) takes the whole
  // text as host.
  auto colon = text.rfind(':');
  std::string_view colonPort = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  if (!isOptionalPort(colonPort)) return fail(badPort(colonPort));
  auto host = unescape(text.substr(0, colon), Part::Host);
  if (!host) return fail(host.error());
  url.host = std::move(*host);
  url.port = colonPort.empty() ? std::string() : std::string(colonPort.substr(1));
  return {};
}

// Characters a user-info part may carry unescaped (ASCII only).
bool isValidUserinfo(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kUserinfoCharacters[static_cast<unsigned char>(c)]; });
}

Status parseAuthority(std::string_view authority, Url& url) {
  // The last "@" splits user info from host, so an "@" inside the user info, which
  // kUserinfoCharacters allows, stays with the user part.
  auto at = authority.rfind('@');
  if (auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), url); !host) {
    return host;
  }
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!isValidUserinfo(userinfo)) return fail("user info holds characters a URL may not carry there");
  // Only the first ":" splits name from password, so a password may itself hold ":".
  auto [name, password, hasPassword] = cut(userinfo, ':');
  auto decodedName = unescape(name, Part::Plain);
  if (!decodedName) return fail(decodedName.error());
  auto decodedPassword = unescape(password, Part::Plain);
  if (!decodedPassword) return fail(decodedPassword.error());
  url.hasUserinfo = true;
  url.username = std::move(*decodedName);
  url.password = std::move(*decodedPassword);
  url.hasPassword = hasPassword;
  return {};
}

// A scheme is a letter followed by letters, digits, "+", "-" and "."; text that does not
// start that way has no scheme and is read as a relative reference.
Status splitScheme(std::string_view text, std::string_view& scheme, std::string_view& rest) {
  scheme = {};
  rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing scheme before \":\"");
      scheme = text.substr(0, i);
      rest = text.substr(i + 1);
    }
    // Any other character, such as "/" in "a/b:c", ends the scan with no scheme, so a later ":"
    // belongs to the path.
    return {};
  }
  return {};
}

std::string escape(std::string_view text, bool (*keep)(unsigned char), bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (keep(byte)) {
      out += c;
    } else if (spaceAsPlus && byte == ' ') {
      out += '+';
    } else {
      out += '%';
      // High nibble then low nibble: without spaceAsPlus a space becomes "%20", and "/" becomes
      // "%2F".
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

bool isUnreserved(unsigned char c) { return isAsciiAlphanumeric(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

bool keptInPathSegment(unsigned char c) {
  return isUnreserved(c) || std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  auto [beforeFragment, rawFragment, hasFragment] = cut(text, '#');
  for (char c : beforeFragment) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail("control character in URL");
  }

  Url url;
  std::string_view scheme;
  std::string_view rest;
  if (auto split = splitScheme(beforeFragment, scheme, rest); !split) return fail(split.error());
  // The Url gets the lower-cased copy; the raw `scheme` view is still used below to tell absolute
  // from relative.
  url.scheme = toLowerAscii(scheme);
  auto [pathPart, rawQuery, hasQuery] = cut(rest, '?');
  url.rawQuery = std::string(rawQuery);
  rest = pathPart;

  // With a scheme and no leading "/" the rest is opaque, as in "mailto:someone"; emptying `rest`
  // leaves the path empty.
  if (!rest.starts_with('/') && !scheme.empty()) {
    url.opaque = std::string(rest);
    rest = {};
  } else {
    // A relative reference whose first segment holds ":" would read as a scheme, so "1a:b" is
    // refused here.
    if (!rest.starts_with('/') && cut(rest, '/').before.find(':') != std::string_view::npos) {
      return fail("colon in the first path segment of a relative URL");
    }
    // "///x" without a scheme is a path, not an empty authority.
    if (rest.starts_with("//") && (!scheme.empty() || !rest.starts_with("///"))) {
      std::string_view authority = rest.substr(2);
      auto slash = authority.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
      if (auto parsed = parseAuthority(authority.substr(0, slash), url); !parsed) return fail(parsed.error());
    }
  }

  auto path = unescape(rest, Part::Plain);
  if (!path) return fail(path.error());
  url.path = std::move(*path);
  auto fragment = unescape(rawFragment, Part::Plain);
  if (!fragment) return fail(fragment.error());
  url.fragment = std::move(*fragment);
  return url;
}

void QueryMap::add(std::string_view key, std::string value) {
  parameters_.push_back({std::string(key), std::move(value)});
}

void QueryMap::set(std::string_view key, std::string value) {
  auto matches = [key](const Parameter& parameter) { return parameter.key == key; };
  auto found = std::find_if(parameters_.begin(), parameters_.end(), matches);
  if (found == parameters_.end()) {
    add(key, std::move(value));
    return;
  }
  // The first match takes the new value and keeps its position and later matches are removed, so
  // with a=1&b=2&a=3, set("a", "x") leaves a=x&b=2.
  found->value = std::move(value);
  parameters_.erase(std::remove_if(std::next(found), parameters_.end(), matches), parameters_.end());
}

bool QueryMap::contains(std::string_view key) const {
  return std::any_of(parameters_.begin(), parameters_.end(),
                     [key](const Parameter& parameter) { return parameter.key == key; });
}

std::vector<std::string> QueryMap::values(std::string_view key) const {
  std::vector<std::string> found;
  for (const Parameter& parameter : parameters_) {
    if (parameter.key == key) found.push_back(parameter.value);
  }
  return found;
}

std::string_view QueryMap::first(std::string_view key) const {
  for (const Parameter& parameter : parameters_) {
    if (parameter.key == key) return parameter.value;
  }
  return {};
}

std::vector<QueryMap::Entry> QueryMap::entries() const {
  std::vector<Entry> grouped;
  for (const Parameter& parameter : parameters_) {
    // Each parameter is looked up among the groups built so far, so the work grows with parameters
    // times distinct keys.
    auto entry = std::find_if(grouped.begin(), grouped.end(),
                              [&parameter](const Entry& candidate) { return candidate.key == parameter.key; });
    if (entry == grouped.end()) entry = grouped.insert(grouped.end(), Entry{parameter.key, {}});
    entry->values.push_back(parameter.value);
  }
  return grouped;
}

QueryMap parseQuery(std::string_view rawQuery) {
  QueryMap query;
  // An empty raw query gives an empty map rather than one parameter with an empty key.
  if (rawQuery.empty()) return query;
  query.reserve(static_cast<std::size_t>(std::count(rawQuery.begin(), rawQuery.end(), '&')) + 1);
  std::string_view rest = rawQuery;
  while (!rest.empty()) {
    auto [pair, after, more] = cut(rest, '&');
    rest = after;
    // Empty pairs, as in "a=1&&b=2" or after a trailing "&", are skipped.
    if (pair.empty()) continue;
    auto [rawKey, rawValue, hasValue] = cut(pair, '=');
    auto key = unescapeQueryComponent(rawKey);
    auto value = unescapeQueryComponent(rawValue);
    // A pair whose key or value fails to decode, such as "a=%zz", is dropped and parsing goes on
    // with the next pair.
    if (key && value) query.add(*key, std::move(*value));
  }
  return query;
}

Result<std::string> unescapeQueryComponent(std::string_view text) { return unescape(text, Part::QueryComponent); }

Result<std::string> unescapePath(std::string_view text) { return unescape(text, Part::Plain); }

std::string escapePathSegment(std::string_view text) { return escape(text, keptInPathSegment, false); }

std::string escapeQueryComponent(std::string_view text) { return escape(text, isUnreserved, true); }

}  // namespace tarnwick::base
