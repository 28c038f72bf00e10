/*
 * Tests the URL parser and the query and escaping helpers used for share links. parseUrl splits
 * text into scheme, user info, host, port, path, raw query, fragment and opaque part. It
 * percent-decodes user info, host, path and fragment but leaves the query raw. parseQuery then
 * decodes the pairs into a QueryMap, which keeps keys in first-seen order with all values per key.
 * Escaping is checked against unescaping over all 256 byte values.
 */
#include "base/url.h"

#include <ostream>

#include <gtest/gtest.h>

namespace tarnwick::base {

// gtest finds this printer by argument-dependent lookup because it sits in Url's namespace.
// Without it, a failed EXPECT_EQ on a Url would print raw object bytes instead of field names.
void PrintTo(const Url& url, std::ostream* out) {
  *out << "{scheme=" << testing::PrintToString(url.scheme) << " userinfo=" << url.hasUserinfo
       << " username=" << testing::PrintToString(url.username) << " password=" << testing::PrintToString(url.password)
       << " hasPassword=" << url.hasPassword << " host=" << testing::PrintToString(url.host)
       << " port=" << testing::PrintToString(url.port) << " path=" << testing::PrintToString(url.path)
       << " rawQuery=" << testing::PrintToString(url.rawQuery) << " fragment=" << testing::PrintToString(url.fragment)
       << " opaque=" << testing::PrintToString(url.opaque) << "}";
}

namespace {

// Returns every byte value from 0 to 255 once, in order, as input for the round-trip test.
std::string allBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Input without a scheme is accepted. "//host" sets host and port, "///..." is all path, and
// "relative/path" splits into path and query. A scheme without "//" puts the rest into opaque, as
// mailto shows.
TEST(ParseUrl, SplitsShareLinksIntoTheirParts) {
  struct Case {
    std::string_view text;
    Url expected;
  };
  // Fields left out of an expected Url keep their defaults, so each case also requires those parts
  // to stay empty or false. The scheme is lowered, so SS becomes ss. Brackets are stripped from
  // IPv6 hosts, and %25 in a zone becomes %. A colon with no digits gives no port. The query
  // starts at the first ?, and later ? characters remain part of it. In the fragment, + stays a
  // plus.
  const Case cases[] = {
      {"vless://uuid@example.com:443?type=ws&path=%2Fws#My%20Node",
       {.scheme = "vless",
        .hasUserinfo = true,
        .username = "uuid",
        .host = "example.com",
        .port = "443",
        .rawQuery = "type=ws&path=%2Fws",
        .fragment = "My Node"}},
      {"SS://YWVz:pa%40ss@[2001:db8::1]:8388/?plugin=x#tag",
       {.scheme = "ss",
        .hasUserinfo = true,
        .username = "YWVz",
        .password = "pa@ss",
        .hasPassword = true,
        .host = "2001:db8::1",
        .port = "8388",
        .path = "/",
        .rawQuery = "plugin=x",
        .fragment = "tag"}},
      // A colon with nothing after it still marks a password.
      {"http://user:@proxy.local",
       {.scheme = "http", .hasUserinfo = true, .username = "user", .hasPassword = true, .host = "proxy.local"}},
      // The user info runs to the last "@"; "+" stays a plus outside queries.
      {"trojan://p@ss+w@rd@1.2.3.4:443",
       {.scheme = "trojan", .hasUserinfo = true, .username = "p@ss+w@rd", .host = "1.2.3.4", .port = "443"}},
      {"http://u%20v:p%3Aw@h",
       {.scheme = "http", .hasUserinfo = true, .username = "u v", .password = "p:w", .hasPassword = true, .host = "h"}},
      {"https://host:/path", {.scheme = "https", .host = "host", .path = "/path"}},
      {"http://[::1]", {.scheme = "http", .host = "::1"}},
      {"http://[::1]:", {.scheme = "http", .host = "::1"}},
      {"wg://[::ffff:1.2.3.4]:51820", {.scheme = "wg", .host = "::ffff:1.2.3.4", .port = "51820"}},
      {"http://[fe80::1%25en0]:8080/", {.scheme = "http", .host = "fe80::1%en0", .port = "8080", .path = "/"}},
      // Without brackets the last colon still separates the port.
      {"http://2001:db8::1:443", {.scheme = "http", .host = "2001:db8::1", .port = "443"}},
      {"http://ex%C3%A4mple.com/a%2Fb%20c", {.scheme = "http", .host = "exämple.com", .path = "/a/b c"}},
      {"hy2://pw@h:1?x=1?y#a+b%2Bc",
       {.scheme = "hy2",
        .hasUserinfo = true,
        .username = "pw",
        .host = "h",
        .port = "1",
        .rawQuery = "x=1?y",
        .fragment = "a+b+c"}},
      {"http://h/#", {.scheme = "http", .host = "h", .path = "/"}},
      {"http://h?", {.scheme = "http", .host = "h"}},
      {"file:///etc/hosts", {.scheme = "file", .path = "/etc/hosts"}},
      {"mailto:someone@example.com?subject=x",
       {.scheme = "mailto", .rawQuery = "subject=x", .opaque = "someone@example.com"}},
      {"//cdn.example:8443/sub", {.host = "cdn.example", .port = "8443", .path = "/sub"}},
      {"///three/slashes", {.path = "///three/slashes"}},
      {"relative/path?q=1", {.path = "relative/path", .rawQuery = "q=1"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parseUrl(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(ParseUrl, ExplicitPortMeansDigitsAfterTheHost) {
  struct Case {
    std::string_view text;
    bool explicitPort;
  };
  // Neither a colon with no digits nor the colon between user and password counts as a port.
  // "[::1]:0" does count, so a port of zero is still explicit.
  const Case cases[] = {
      {"https://h:8443", true}, {"https://[::1]:0", true}, {"https://h", false},
      {"https://h:", false},    {"https://u:p@h", false},
  };
  for (const auto& c : cases) {
    auto parsed = parseUrl(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->hasExplicitPort(), c.explicitPort) << c.text;
  }
}

TEST(ParseUrl, RejectsMalformedUrls) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Errors are compared as full text, so any change in the parser's wording must be made here too.
  // %25 is accepted inside a bracketed zone, but other escapes such as %0A there are refused, and
  // a plain host refuses every escape. A raw control character fails anywhere except in the
  // fragment.
  const Case cases[] = {
      {"http://host:80a/", R"(port ":80a" after host is not a number)"},
      {"vless://id@host:port?x=1", R"(port ":port" after host is not a number)"},
      {"http://u:p@[::1]x", R"(port "x" after host is not a number)"},
      {"http://[::1", R"(IPv6 host without closing "]")"},
      {"http://[example.com]:80", R"(host "example.com" in brackets is not an IPv6 address)"},
      {"http://[1.2.3.4]/", R"(host "1.2.3.4" in brackets is not an IPv6 address)"},
      {"http://[1:2:3:4:5:6:7:8:9]/", R"(host "1:2:3:4:5:6:7:8:9" in brackets is not an IPv6 address)"},
      {"http://[1::2::3]/", R"(host "1::2::3" in brackets is not an IPv6 address)"},
      {"http://[fe80::1%25]/", R"(host "fe80::1%" in brackets is not an IPv6 address)"},
      {"http://[::1%25a%0Ab]/", R"(percent escape "%0A" not allowed in host name)"},
      {"http://ho st/", R"(character " " not allowed in host name)"},
      {"http://ho{st}/", R"(character "{" not allowed in host name)"},
      {"http://ho%41st/", R"(percent escape "%41" not allowed in host name)"},
      {"http://host/%zz", R"(bad percent escape "%zz")"},
      {"http://host/%4", R"(bad percent escape "%4")"},
      {"http://host/x#%", R"(bad percent escape "%")"},
      {"http://us%zzer@host", R"(bad percent escape "%zz")"},
      {"http://a:b%@host", R"(bad percent escape "%")"},
      {"http://us er@host", "user info holds characters a URL may not carry there"},
      {"http://ünicode@host", "user info holds characters a URL may not carry there"},
      {"://host", R"(missing scheme before ":")"},
      {"1a:b/c", "colon in the first path segment of a relative URL"},
      {"http://host\n/", "control character in URL"},
      {"http://host/\x7f", "control character in URL"},
  };
  for (const auto& c : cases) {
    auto parsed = parseUrl(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().text(), c.message) << c.text;
  }
}

TEST(ParseUrl, ControlCharactersAreAllowedInTheFragment) {
  // Tags may carry anything; the tag rules clean control characters later.
  auto parsed = parseUrl("ss://a@h:1#x\ty%01");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->fragment, "x\ty\x01");
}

TEST(ParseQuery, CollectsValuesPerKeyInOrder) {
  // Pairs are split only on &. An empty pair between && is skipped, and a key with no = gets an
  // empty value. Only the first = separates key from value, so k=v=w keeps the value "v=w".
  QueryMap query = parseQuery("a=1&b=2&a=3&flag&=empty-key&k=v=w&&");
  ASSERT_EQ(query.size(), 5u);
  EXPECT_EQ(query.entries()[0].key, "a");
  EXPECT_EQ(query.entries()[1].key, "b");
  EXPECT_EQ(query.entries()[2].key, "flag");
  EXPECT_EQ(query.entries()[3].key, "");
  EXPECT_EQ(query.entries()[4].key, "k");
  EXPECT_EQ(query.values("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(query.first("b"), "2");
  EXPECT_EQ(query.values("flag"), std::vector<std::string>{""});
  EXPECT_EQ(query.first(""), "empty-key");
  EXPECT_EQ(query.first("k"), "v=w");
  // A missing key gives an empty vector from values and an empty string from first. Since "flag"
  // also gives an empty first value, only contains tells a missing key apart from an empty one.
  EXPECT_FALSE(query.contains("missing"));
  EXPECT_TRUE(query.values("missing").empty());
  EXPECT_EQ(query.first("missing"), "");
}

TEST(ParseQuery, DecodesAndSkipsOnlyTheBadPairs) {
  struct Case {
    std::string_view rawQuery;
    std::vector<QueryMap::Entry> expected;
  };
  // A pair whose key or value holds a bad escape is dropped as a whole while its neighbours stay,
  // so in "a%zz=1&b=%4&c=3" only c survives. Escaped & and = are decoded after splitting, so they
  // end up inside values.
  const Case cases[] = {
      {"", {}},
      {"name=a+b%20c%2B", {{"name", {"a b c+"}}}},
      {"path=%2Fws%3Fed%3D2048&sni=%E4%B8%AD", {{"path", {"/ws?ed=2048"}}, {"sni", {"中"}}}},
      {"a%zz=1&b=%4&c=3", {{"c", {"3"}}}},
      {"alpn=h2;http/1.1&sni=x", {{"alpn", {"h2;http/1.1"}}, {"sni", {"x"}}}},  // ";" is no separator
      {"alpn=h2%3Bhttp/1.1", {{"alpn", {"h2;http/1.1"}}}},
      {"x=%26&x=%3D", {{"x", {"&", "="}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseQuery(c.rawQuery).entries(), c.expected) << c.rawQuery;
  }
}

TEST(QueryMap, AddAndSet) {
  QueryMap query;
  EXPECT_TRUE(query.empty());
  query.add("path", "/a");
  query.add("host", "h");
  query.add("path", "/b");
  // set replaces all values of an existing key and keeps its position. A new key is appended at
  // the end, so the result equals plain adds made in the order shown below.
  query.set("host", "other");
  query.set("new", "n");
  std::vector<QueryMap::Entry> expected = {{"path", {"/a", "/b"}}, {"host", {"other"}}, {"new", {"n"}}};
  EXPECT_EQ(query.entries(), expected);

  QueryMap same;
  same.add("path", "/a");
  same.add("path", "/b");
  same.add("host", "other");
  same.add("new", "n");
  EXPECT_EQ(query, same);
}

TEST(Unescape, QueryComponentReadsPlusAsSpacePathDoesNot) {
  struct Case {
    std::string_view text;
    std::optional<std::string> query;
    std::optional<std::string> path;
  };
  // Only query decoding turns + into a space. Both decoders accept hex digits in either case, and
  // a % without two hex digits fails the whole string.
  const Case cases[] = {
      {"a+b%2B", "a b+", "a+b+"},           {"%e4%B8%AD", "中", "中"},
      {"100%25", "100%", "100%"},           {"", "", ""},
      {"%", std::nullopt, std::nullopt},    {"%G0", std::nullopt, std::nullopt},
      {"ok%2", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto query = unescapeQueryComponent(c.text);
    auto path = unescapePath(c.text);
    EXPECT_EQ(query ? std::optional(*query) : std::nullopt, c.query) << c.text;
    EXPECT_EQ(path ? std::optional(*path) : std::nullopt, c.path) << c.text;
  }
}

TEST(Escape, PathSegmentKeepsOnlyItsSafeCharacters) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Unreserved characters and the set $&+:=@ are kept. Slash, semicolon, comma, ?, #, space and %
  // are escaped. Non-ASCII text is escaped byte by byte in upper-case hex.
  const Case cases[] = {
      {"GLOBAL", "GLOBAL"}, {"az-AZ_09.~$&+:=@", "az-AZ_09.~$&+:=@"}, {"a/b c;d,e?f#g", "a%2Fb%20c%3Bd%2Ce%3Ff%23g"},
      {"100%", "100%25"},   {"节点", "%E8%8A%82%E7%82%B9"},           {"🇭🇰 HK", "%F0%9F%87%AD%F0%9F%87%B0%20HK"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapePathSegment(c.text), c.expected) << c.text;
  }
}

TEST(Escape, QueryComponentUsesPlusForSpace) {
  // Here &, =, / and non-ASCII bytes are escaped while ~ is kept. A literal + and $ are escaped
  // too, because an unescaped + is read back as a space.
  EXPECT_EQ(escapeQueryComponent("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(escapeQueryComponent("+$"), "%2B%24");
}

TEST(Escape, EveryByteSurvivesARoundTrip) {
  const std::string bytes = allBytes();
  // Unescaping must invert escaping for every byte value, including NUL, %, + and bytes above
  // 0x7F, so each comes back unchanged.
  EXPECT_EQ(unescapePath(escapePathSegment(bytes)), bytes);
  EXPECT_EQ(unescapeQueryComponent(escapeQueryComponent(bytes)), bytes);
  // An escaped segment never carries a separator of the surrounding URL.
  EXPECT_EQ(escapePathSegment(bytes).find_first_of("/?#; ,"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::base
