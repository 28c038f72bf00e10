/*
 * Exercises the UTF-8 helpers in tarnwick::base::utf8. decode reads the first code point of a view
 * with its byte length, and decodeLast reads the final one. append encodes a code point onto a
 * string, and isValid, length, prefix and fromUtf16 work on whole strings. The append test checks
 * its output by feeding it back through decode, so a fault in either function shows up there. Each
 * table-driven loop streams the failing input after its assertion so the report names the case.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace tarnwick::base::utf8 {
namespace {

TEST(Utf8Decode, ReadsValidSequencesOfEveryLength) {
  struct Case {
    std::string_view text;
    char32_t codePoint;
    std::size_t length;
  };
  // The NUL case is built with an explicit length of 2 because a plain literal would end at the
  // zero byte. decode must then stop after that first byte, giving code point 0 and length 1.
  const Case cases[] = {
      {"a", U'a', 1},    {std::string_view("\0z", 2), 0, 1}, {"é!", 0xE9, 2}, {"中文", 0x4E2D, 3},
      {"😀", 0x1F600, 4}, {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.text);
    // ASSERT ends the test here, so the dereferences below are never reached on an empty optional.
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded->codePoint, c.codePoint);
    EXPECT_EQ(decoded->length, c.length);
  }
}

TEST(Utf8Decode, RejectsInvalidSequences) {
  const std::string_view cases[] = {
      "",
      "\x80",              // continuation byte first
      "\xc0\xaf",          // overlong "/"
      "\xe0\x80\xaf",      // overlong, three bytes
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xe4\xb8",          // truncated
      "\xe4\x41\xad",      // continuation missing
      "\xf8\x88\x80\x80\x80",
      "\xff",
  };
  for (auto text : cases) {
    EXPECT_FALSE(decode(text).has_value()) << testing::PrintToString(text);
    // decode rejects the empty view, but isValid accepts the empty string (see
    // ValidityLengthAndPrefix). The validity check is therefore skipped for that case.
    if (!text.empty()) {
      EXPECT_FALSE(isValid(text)) << testing::PrintToString(text);
    }
  }
}

TEST(Utf8DecodeLast, FindsTheFinalCodePoint) {
  struct Case {
    std::string_view text;
    std::optional<char32_t> codePoint;
    std::size_t length;
  };
  const Case cases[] = {
      {"abc", U'c', 1},
      {"a中", 0x4E2D, 3},
      {"x😀", 0x1F600, 4},
      {"é", 0xE9, 2},
      {"", std::nullopt, 0},
      {"a\xe4\xb8", std::nullopt, 0},         // truncated at the end
      {"\xe4\xb8\xad\xad", std::nullopt, 0},  // a stray continuation byte after a character
      {"\xff", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto decoded = decodeLast(c.text);
    // Presence must match before anything else, and ASSERT stops the test before *c.codePoint
    // could dereference an empty expectation.
    ASSERT_EQ(decoded.has_value(), c.codePoint.has_value()) << testing::PrintToString(c.text);
    if (!decoded) continue;
    EXPECT_EQ(decoded->codePoint, *c.codePoint);
    EXPECT_EQ(decoded->length, c.length);
  }
}

TEST(Utf8Append, EncodesTheBoundariesOfEachLength) {
  struct Case {
    char32_t codePoint;
    std::size_t length;
  };
  // Each pair is the smallest and largest code point for one encoded length, so an off-by-one in
  // any threshold changes the byte count checked below.
  const Case cases[] = {{0, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}};
  for (const auto& c : cases) {
    // The leading "x" shows that append adds to existing content rather than replacing it. Both
    // the size check and substr(1) account for that byte.
    std::string out = "x";
    append(out, c.codePoint);
    ASSERT_EQ(out.size(), 1 + c.length) << static_cast<unsigned>(c.codePoint);
    auto decoded = decode(std::string_view(out).substr(1));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->codePoint, c.codePoint);
  }
}

TEST(Utf8Text, ValidityLengthAndPrefix) {
  EXPECT_TRUE(isValid(""));
  EXPECT_TRUE(isValid("plain 香港 😀"));
  EXPECT_FALSE(isValid("ok\xff"));

  const std::string_view mixed = "a中\xff😀b";  // the invalid byte counts as one
  // prefix counts code points, not bytes. Count 2 spans "a" and the three-byte "中", count 3 ends
  // right after the lone invalid byte, and a count past the end returns the whole view.
  EXPECT_EQ(length(mixed), 5u);
  EXPECT_EQ(length(""), 0u);
  EXPECT_EQ(prefix(mixed, 0), "");
  EXPECT_EQ(prefix(mixed, 2), "a中");
  EXPECT_EQ(prefix(mixed, 3), "a中\xff");
  EXPECT_EQ(prefix(mixed, 4), "a中\xff😀");
  EXPECT_EQ(prefix(mixed, 99), mixed);
}

TEST(Utf8Test, FromUtf16) {
  struct Case {
    std::u16string_view wide;
    std::string_view narrow;
  };
  // Unpaired surrogates cannot be written as string literals.
  const char16_t loneHigh[] = {u'a', 0xD800, u'b'};
  const char16_t loneLow[] = {0xDC00};
  // A lone high or low surrogate becomes the same three bytes EF BF BD, and the units around it
  // still convert. The "b" is a separate literal because a hex escape would otherwise swallow it
  // as another digit.
  const Case cases[] = {
      {u"", ""},
      {u"config.json", "config.json"},
      {u"节点 é", "节点 é"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string_view(loneHigh, 3),
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string_view(loneLow, 1), "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(fromUtf16(c.wide), c.narrow);
}

}  // namespace
}  // namespace tarnwick::base::utf8
