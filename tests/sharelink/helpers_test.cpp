#include "sharelink/helpers.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tarnwick::sharelink {
namespace {

TEST(NormalizeUUID, CanonicalForms) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"b831381d-6324-4d53-ad4f-8cda48b30811", "b831381d-6324-4d53-ad4f-8cda48b30811"},
      {"  B831381D-6324-4D53-AD4F-8CDA48B30811\t", "b831381d-6324-4d53-ad4f-8cda48b30811"},
      {"{B831381D63244D53AD4F8CDA48B30811}", "b831381d-6324-4d53-ad4f-8cda48b30811"},
      {"{{b831381d-6324-4d53-ad4f-8cda48b30811}", "b831381d-6324-4d53-ad4f-8cda48b30811"},
  };
  for (const auto& c : cases) {
    auto uuid = normalizeUUID(c.input);
    ASSERT_TRUE(uuid) << c.input << ": " << uuid.error().text();
    EXPECT_EQ(*uuid, c.expected) << c.input;
  }
}

TEST(NormalizeUUID, Failures) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "empty uuid"},
      {" {} ", "empty uuid"},
      {"ABCD", "invalid uuid \"abcd\""},
      {"b831381d-6324-4d53-ad4f-8cda48b3081", "invalid uuid \"b831381d-6324-4d53-ad4f-8cda48b3081\""},
      {"b831381d-6324-4d53-ad4f-8cda48b3081g", "invalid uuid \"b831381d-6324-4d53-ad4f-8cda48b3081g\""},
      {"b831381d6324-4d53-ad4f-8cda48b30811a", "invalid uuid \"b831381d6324-4d53-ad4f-8cda48b30811a\""},
      {"B831381D63244D53AD4F8CDA48B3081", "invalid uuid \"b831381d63244d53ad4f8cda48b3081\""},
  };
  for (const auto& c : cases) {
    auto uuid = normalizeUUID(c.input);
    ASSERT_FALSE(uuid) << c.input;
    EXPECT_EQ(uuid.error().text(), c.error);
  }
}

TEST(SplitUUIDPassword, Table) {
  constexpr std::string_view kUUID = "b831381d-6324-4d53-ad4f-8cda48b30811";
  struct Case {
    std::string input;
    std::string uuid;
    std::string password;
  };
  const Case cases[] = {
      {"", "", ""},
      {"  ", "", ""},
      {std::string(kUUID), std::string(kUUID), ""},
      {std::string(kUUID) + ":pass:word", std::string(kUUID), "pass:word"},
      {std::string(kUUID) + ":", std::string(kUUID) + ":", ""},
      {"B831381D63244D53AD4F8CDA48B30811:pw", "B831381D63244D53AD4F8CDA48B30811", "pw"},
      {"user:pw", "user:pw", ""},
      {":pw", ":pw", ""},
  };
  for (const auto& c : cases) {
    auto split = splitUUIDPassword(c.input);
    EXPECT_EQ(split.uuid, c.uuid) << c.input;
    EXPECT_EQ(split.password, c.password) << c.input;
  }
}

TEST(DecodeBase64, LenientForms) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  const Case cases[] = {
      {"aGVsbG8/d29ybGQ+", "hello?world>"},
      {"aGVsbG8_d29ybGQ-", "hello?world>"},  // URL-safe alphabet
      {"aGk", "hi"},                         // missing padding
      {"  aGVs\r\nbG8g\nd29y\tbGQ=\n", "hello world"},
      {"aGk=====", "hi"},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.input);
    ASSERT_TRUE(decoded) << c.input << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, c.expected);
  }
  EXPECT_FALSE(decodeBase64("a$b"));
  EXPECT_FALSE(decodeBase64("abcde"));
}

// Subscription bodies come wrapped, URL-safe and over-padded; the decoder takes them all.
TEST(DecodeBase64, ToleratesSubscriptionLayout) {
  for (const std::string text : {"aGk/Pn7/", " aGk_\r\nPn7_\t", "aGk/Pn7/====", "aGk/\nPn7/"}) {
    auto decoded = decodeBase64(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, "hi?>~\xff") << text;
  }
  auto unpadded = decodeBase64("aGk");
  ASSERT_TRUE(unpadded);
  EXPECT_EQ(*unpadded, "hi");
  EXPECT_FALSE(decodeBase64("not*base64"));
}

TEST(Tags, FragmentAndSanitizing) {
  struct Case {
    std::string fragment;
    std::string fallback;
    std::string expected;
  };
  const Case cases[] = {
      {"Tokyo 01", "vmess-x", "Tokyo 01"},
      {"Tokyo+01", "vmess-x", "Tokyo 01"},
      {"Tokyo%2001", "vmess-x", "Tokyo 01"},
      {"100%", "vmess-x", "100%"},  // a bad escape keeps the text
      {"", "vmess-example.com", "vmess-example.com"},
      {"\x01\x02\t\n", "ss-host", "ss-host"},
      {"", "", "node"},
      {"  spaced  ", "x", "spaced"},
      {"a\x07"
       "b",
       "x", "ab"},
      {std::string(40, 'x'), "x", std::string(32, 'x')},
      // 33 code points of three bytes each: cut after the 32nd code point, not byte.
      {[] {
         std::string s;
         for (int i = 0; i < 33; ++i) s += "\xE7\xAF\x80";
         return s;
       }(),
       "x",
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "\xE7\xAF\x80";
         return s;
       }()},
      // The cut is not trimmed again.
      {std::string(31, 'x') + " y", "x", std::string(31, 'x') + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(tagFromFragment(c.fragment, c.fallback), c.expected) << c.fragment;
  EXPECT_EQ(sanitizeTag(" \x1f "), "node");
}

TEST(SplitMethodPass, Table) {
  auto plain = splitMethodPass("aes-128-gcm:pa:ss");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->method, "aes-128-gcm");
  EXPECT_EQ(plain->password, "pa:ss");
  auto empty = splitMethodPass("none:");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->password, "");
  for (std::string_view bad : {"nocolon", ":password", ""}) {
    auto split = splitMethodPass(bad);
    ASSERT_FALSE(split) << bad;
    EXPECT_EQ(split.error().text(), "ss: method:password format invalid");
  }
}

TEST(SplitHostPort, Table) {
  struct Case {
    std::string_view input;
    std::string_view host;
    std::int64_t port;
  };
  const Case good[] = {
      {"example.com:443", "example.com", 443},
      {"[2001:db8::1]:8388", "2001:db8::1", 8388},
      {":80", "", 80},
      {"host:99999", "host", 99999},  // no range check
  };
  for (const auto& c : good) {
    auto split = splitHostPort(c.input);
    ASSERT_TRUE(split) << c.input << ": " << split.error().text();
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
  }
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"example.com", "address \"example.com\": missing port"},
      {"2001:db8::1:80", "address \"2001:db8::1:80\": too many colons"},
      {"[2001:db8::1]", "address \"[2001:db8::1]\": missing port"},
      {"[::1:80", "address \"[::1:80\": missing \"]\""},
      {"host:http", "invalid port \"http\""},
      {"host:", "invalid port \"\""},
      {"a]b:1", "address \"a]b:1\": unexpected \"]\""},
  };
  for (const auto& [input, error] : bad) {
    auto split = splitHostPort(input);
    ASSERT_FALSE(split) << input;
    EXPECT_EQ(split.error().text(), error);
  }
}

TEST(QueryAccess, FirstBoolIntPort) {
  auto query = base::parseQuery("a=&b=+%20B+&b=second&flag=+TRUE+&off=enabled&n=42&bad=4x&neg=-3");
  EXPECT_EQ(queryFirst(query, {"missing", "a", "b"}), "B");
  EXPECT_EQ(queryFirst(query, {"missing"}), "");
  EXPECT_TRUE(queryBool(query, {"flag"}));
  EXPECT_FALSE(queryBool(query, {"off"}));
  EXPECT_FALSE(queryBool(query, {"missing"}));
  for (std::string_view word : {"1", "on", "YES", "true"}) {
    EXPECT_TRUE(queryBool(base::parseQuery("x=" + std::string(word)), {"x"})) << word;
  }
  EXPECT_EQ(queryInt(query, {"n"}), 42);
  EXPECT_EQ(queryInt(query, {"bad"}), 0);
  EXPECT_EQ(queryInt(query, {"neg"}), -3);
  EXPECT_EQ(queryInt(query, {"missing"}), 0);
  EXPECT_EQ(parsePort(" 8388 "), 8388);
  EXPECT_EQ(parsePort("70000"), 70000);
  EXPECT_EQ(parsePort("80a"), 0);
  EXPECT_EQ(parsePort("99999999999999999999"), 0);
}

TEST(Lists, ALPNAndCSVInts) {
  EXPECT_EQ(parseALPN("h2;http/1.1"), (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(parseALPN(" h3 , ;h2,"), (std::vector<std::string>{"h3", "h2"}));
  EXPECT_EQ(parseALPN(" ,; "), std::nullopt);
  EXPECT_EQ(parseALPN(""), std::nullopt);
  EXPECT_EQ(parseCSVInts("0, 1,2"), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(parseCSVInts("1,,2,"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(parseCSVInts("1,x"), std::nullopt);
  EXPECT_EQ(parseCSVInts("  "), std::nullopt);
}

TEST(HTTPShare, LikelyProxyOrSubscription) {
  struct Case {
    std::string url;
    bool likely;
  };
  const Case cases[] = {
      {"http://example.com:8080", true},
      {"http://user@example.com", true},
      {"http://example.com:8080/", true},
      {"http://example.com", false},
      {"http://example.com:8080/sub", false},
      {"http://example.com:8080/?token=abc", true},
      {"http://example.com:8080/?token=" + std::string(58, 'a'), true},  // 64 bytes
      {"http://example.com:8080/?token=" + std::string(59, 'a'), false},
      {"http://:8080", false},
  };
  for (const auto& c : cases) {
    auto url = base::parseUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(isLikelyHTTPProxyShare(*url), c.likely) << c.url;
  }
  EXPECT_TRUE(looksLikeNaiveHTTPS("HTTPS://user:pass@example.com:443"));
  EXPECT_FALSE(looksLikeNaiveHTTPS("https://example.com:443"));
  EXPECT_FALSE(looksLikeNaiveHTTPS("https://:pass@example.com:443"));
  EXPECT_FALSE(looksLikeNaiveHTTPS("http://user:pass@example.com:443"));
  EXPECT_FALSE(looksLikeNaiveHTTPS("https://user:pass@example.com/sub"));
  EXPECT_FALSE(looksLikeNaiveHTTPS("https://user@exa mple.com"));
}

TEST(LooseCoercion, DocumentValues) {
  struct Case {
    base::Json value;
    std::string text;
    std::int64_t integer;
    bool flag;
  };
  const Case cases[] = {
      {"abc", "abc", 0, false},
      {" 42 ", " 42 ", 42, false},
      {"YES", "YES", 0, true},
      {8080.0, "8080", 8080, true},
      {1.5, "1.5", 1, true},
      {-2.75, "-2.75", -2, true},
      {0.0, "0", 0, false},
      {1e20, "100000000000000000000", 0, true},  // does not fit into 64 bits
      {true, "true", 0, true},
      {false, "false", 0, false},
      {std::int64_t{443}, "", 443, false},  // an integer from the YAML reader
      {std::uint64_t{7}, "", 7, false},
      {nullptr, "", 0, false},
      {base::Json::array({1}), "", 0, false},
      {base::Json::object(), "", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anyString(c.value), c.text) << c.value.dump();
    EXPECT_EQ(anyInt(c.value), c.integer) << c.value.dump();
    EXPECT_EQ(anyBool(c.value), c.flag) << c.value.dump();
  }
}

TEST(LooseCoercion, JsonNumbersBecomeFloatingPoint) {
  auto document = base::parseJson(R"({"port": 8080, "list": [1, -2, "3"], "half": 1.5})");
  ASSERT_TRUE(document);
  jsonNumbersAsFloat(*document);
  EXPECT_TRUE((*document)["port"].is_number_float());
  EXPECT_EQ(anyString((*document)["port"]), "8080");
  EXPECT_EQ(anyString((*document)["list"][1]), "-2");
  EXPECT_EQ(anyString((*document)["list"][2]), "3");
  EXPECT_EQ(anyString((*document)["half"]), "1.5");
}

TEST(Userinfo, EscapedAndDecodedAgain) {
  auto url = base::parseUrl("trojan://pa%2Fss:w%40rd+x@host:1");
  ASSERT_TRUE(url);
  EXPECT_EQ(escapedUserinfo(*url), "pa%2Fss:w%40rd+x");
  // Keys and passwords are often Base64: a "+" is kept, never read as a space.
  EXPECT_EQ(decodeAgain(escapedUserinfo(*url)), "pa/ss:w@rd+x");
  EXPECT_EQ(decodeAgain("a%2Bb+c%2B"), "a+b+c+");
  EXPECT_EQ(userOrUserPassword(*url), "pa/ss:w@rd+x");
  EXPECT_EQ(decodeAgain("100%"), "100%");
  auto emptyPassword = base::parseUrl("x://user:@host:1");
  ASSERT_TRUE(emptyPassword);
  EXPECT_EQ(userOrUserPassword(*emptyPassword), "user");
  EXPECT_EQ(escapedUserinfo(*emptyPassword), "user:");
}

}  // namespace
}  // namespace tarnwick::sharelink
