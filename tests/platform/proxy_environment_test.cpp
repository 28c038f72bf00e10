/*
 * Checks two address helpers with table-driven cases. The first is proxyFromEnvironment, which is
 * handed a lookup function instead of the real environment so that each case supplies its own
 * variables. The second is checkHttpUrl, which must accept only absolute http and https addresses
 * with a valid host and port. The proxy cases cover choosing by scheme, lower-case and blank
 * variables, proxy values without a scheme, loopback hosts, and NO_PROXY matching by suffix, port
 * and letter case.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace tarnwick::platform {
namespace {

TEST(ProxyFromEnvironmentTest, PicksTheVariableForTheSchemeAndHonoursExclusions) {
  // One expectation: the address asked about, the variables the lookup can see, and the proxy
  // expected, where nullopt means a direct connection.
  struct Case {
    std::string url;
    std::map<std::string, std::string> environment;
    std::optional<std::string> proxy;
  };
  // Both scheme variables are set with different ports, so the port in the answer shows which one
  // was picked: 3128 for http and 3129 for https.
  const std::map<std::string, std::string> both = {{"HTTP_PROXY", "http://p:3128"}, {"HTTPS_PROXY", "http://s:3129"}};
  // Returns a copy of both with one more variable. Exclusion cases therefore keep both proxies
  // set, and a nullopt answer can only come from the exclusion.
  auto with = [&](std::string key, std::string value) {
    auto copy = both;
    copy[key] = value;
    return copy;
  };
  const Case cases[] = {
      {"http://example.com/x", both, "http://p:3128"},
      {"https://example.com/x", both, "http://s:3129"},
      {"https://example.com/x", {{"HTTP_PROXY", "http://p:3128"}}, std::nullopt},
      {"http://example.com/x", {{"http_proxy", "p:8080"}}, "http://p:8080"},
      {"http://example.com/x", {{"HTTP_PROXY", "  "}, {"http_proxy", "http://lower:1"}}, "http://lower:1"},
      {"http://example.com/x", {{"HTTP_PROXY", "socks5://s:1080"}}, "socks5://s:1080"},
      {"http://example.com/x", {}, std::nullopt},
      // Loopback always goes direct.
      {"http://127.0.0.1:9090/x", both, std::nullopt},
      {"http://127.4.5.6/x", both, std::nullopt},
      {"http://localhost/x", both, std::nullopt},
      {"http://[::1]:8080/x", both, std::nullopt},
      {"http://127.example.com/x", both, "http://p:3128"},
      // Exclusions.
      {"http://example.com/x", with("NO_PROXY", "*"), std::nullopt},
      {"http://example.com/x", with("NO_PROXY", "other.org, example.com"), std::nullopt},
      {"http://api.example.com/x", with("NO_PROXY", "example.com"), std::nullopt},
      {"http://api.example.com/x", with("no_proxy", ".example.com"), std::nullopt},
      {"http://notexample.com/x", with("NO_PROXY", "example.com"), "http://p:3128"},
      {"http://example.com/x", with("NO_PROXY", "example.com:8080"), "http://p:3128"},
      {"http://example.com:8080/x", with("NO_PROXY", "example.com:8080"), std::nullopt},
      {"https://example.com/x", with("NO_PROXY", "example.com:443"), std::nullopt},
      {"http://10.1.2.3/x", with("NO_PROXY", "10.1.2.3"), std::nullopt},
      {"http://[2001:db8::1]/x", with("NO_PROXY", "[2001:db8::1]"), std::nullopt},
      {"http://EXAMPLE.com/x", with("NO_PROXY", "example.COM"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Stands in for the environment: only names present in the case's map are found, so every
    // other variable reads as nullopt.
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(proxyFromEnvironment(c.url, lookup), c.proxy);
  }
}

TEST(CheckHttpUrlTest, AcceptsOnlyAbsoluteHttpAddresses) {
  for (std::string good : {"http://a", "https://a.b:8443/p?q=1#f", "http://[::1]:80/", "http://user:pw@host/"}) {
    EXPECT_TRUE(checkHttpUrl(good)) << good;
  }
  // The refused inputs include a missing host, port 0, a port that is not a number, a port above
  // 65535 and a space in the host. Each must fail with invalidRequest in particular, not with just
  // any error.
  for (std::string bad : {"", "ftp://a/", "HTTP//a", "/relative", "http:///path", "http://a:0/", "http://a:x/",
                          "http://a:70000/", "https://a b/"}) {
    auto result = checkHttpUrl(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().code(), make_error_code(HttpErrc::invalidRequest));
  }
}

}  // namespace
}  // namespace tarnwick::platform
