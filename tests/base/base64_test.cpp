#include "base/base64.h"

#include <gtest/gtest.h>

namespace tarnwick::base {
namespace {

std::string allBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(Base64, KnownVectorsEncodeAndDecodeBothWays) {
  struct Case {
    std::string_view data;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(encodeBase64(c.data), c.encoded);
    EXPECT_EQ(decodeBase64(c.encoded, true), std::string(c.data));
    std::string_view unpadded = c.encoded.substr(0, c.encoded.find('='));
    EXPECT_EQ(decodeBase64(unpadded, false), std::string(c.data));
    EXPECT_EQ(encodeBase64UrlUnpadded(c.data), unpadded);
  }
}

TEST(Base64, EveryByteValueSurvivesARoundTrip) {
  const std::string bytes = allBytes();
  for (std::size_t length = 0; length <= 4; ++length) {
    std::string data = bytes.substr(256 - length) + bytes;
    EXPECT_EQ(decodeBase64(encodeBase64(data), true), data);
    EXPECT_EQ(decodeBase64Lenient(encodeBase64UrlUnpadded(data)), data);
  }
}

TEST(Base64, UrlSafeEncoderUsesDashAndUnderscore) {
  EXPECT_EQ(encodeBase64("\xfb\xff"), "+/8=");
  EXPECT_EQ(encodeBase64UrlUnpadded("\xfb\xff"), "-_8");
}

TEST(Base64, StrictDecodingRejectsMalformedText) {
  struct Case {
    std::string_view text;
    bool padded;
  };
  const Case cases[] = {
      {"Zg=", true},                                                   // not whole groups
      {"Zg", true},                                                    // padding missing
      {"Z===", true},                                                  // one character cannot make a byte
      {"====", true},      {"Zm9v=", true},       {"Zg==Zg==", true},  // data after padding
      {"Zm=v", true},                                                  // padding in the middle of a group
      {"Zm9v\n", true},                                                // white space is not skipped
      {"Zm9v Zm9v", true}, {"Zm-v", true},                             // URL-safe alphabet
      {"Zm_v", true},      {"Zm9\xc3\xa4", true}, {"Zg==", false},     // padding where none is expected
      {"Z", false},        {"Zm9vY", false},      {"Zm9!", false},
  };
  for (const auto& c : cases) {
    auto decoded = decodeBase64(c.text, c.padded);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_NE(decoded.error().text().find("Base64"), std::string::npos) << decoded.error().text();
  }
}

TEST(Base64, ErrorNamesTheOffendingByte) {
  auto decoded = decodeBase64("Zm9v!m9v", true);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text(), "bad Base64 data at byte 4");
}

TEST(Base64, LeftoverBitsNeedNotBeZero) {
  // "Zh" carries "f" plus four set bits that do not make a byte; sloppy encoders emit this.
  EXPECT_EQ(decodeBase64("Zh==", true), "f");
  EXPECT_EQ(decodeBase64("Zh", false), "f");
}

TEST(Base64Lenient, AcceptsWhatShareLinksAndSubscriptionsCarry) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Zm9vYmFy", "foobar"},
      {"  Zm9vYmFy \r\n", "foobar"},
      {"\u3000Zm9vYmFy\u00a0", "foobar"},  // Unicode white space at the ends
      {"Zm9v\r\nYmFy\n", "foobar"},        // broken over lines
      {"Zm9v\tYm Fy", "foobar"},           // tabs and spaces inside
      {"Zm9vYg", "foob"},                  // padding missing
      {"Zm9vYg=", "foob"},                 // padding short
      {"Zg===", "f"},                      // too much padding: only the unpadded reading works
      {"-_8", "\xfb\xff"},                 // URL-safe alphabet
      {"-_8=", "\xfb\xff"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeBase64Lenient(c.text), std::string(c.expected)) << c.text;
  }
}

TEST(Base64Lenient, RejectsWhatNoReadingCanDecode) {
  for (std::string_view text : {"Zm9v!", "Z", "Zg==Zg==", "Zm9v\vYmFy", "Zm=v", "vmess://abc"}) {
    auto decoded = decodeBase64Lenient(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_NE(decoded.error().text().find("Base64"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnwick::base
