/*
 * Checks isWebAddress against fixed strings: http and https addresses with a host pass in any
 * letter case, even with shell characters in the query.
 */
#include "desktop/web_address.h"

#include <gtest/gtest.h>

namespace tarnwick::desktop {
namespace {

TEST(WebAddressTest, OnlyHttpAndHttpsAddressesWithAHostAreOpened) {
  for (const char* url : {"http://127.0.0.1:9091/dashboard/", "https://example.com", "HTTPS://Example.com/a?b=c&d=e#f",
                          "http://127.0.0.1:9092/?port=9090&secret=a$(id)`x`'\";|"}) {
    EXPECT_TRUE(isWebAddress(url)) << url;
  }
  // Rejected: other schemes, an empty or missing host, no slashes after the scheme, spaces,
  // control characters and anything before the scheme.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "http://", "https:///path",
                          "http:example.com", "-http://example.com", "http://exa mple.com", "http://a\nb",
                          "http://a\tb", "", "xdg-open://x", " http://example.com"}) {
    EXPECT_FALSE(isWebAddress(url)) << url;
  }
}

}  // namespace
}  // namespace tarnwick::desktop
