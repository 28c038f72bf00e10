/*
 * Tests the Unicode-aware text helpers: code-point classes, trimming that decodes UTF-8 from each
 * end, ASCII-only case folding and matching, splitting on a single separator, and strict decimal
 * parsing into int64. Trimming stops at the first byte sequence that is not valid UTF-8, so broken
 * text is returned as it is rather than cut in the middle of a character. The ASCII helpers leave
 * every non-ASCII byte untouched.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace tarnwick::base {
namespace {

TEST(CharacterClasses, SpaceLetterAndDigit) {
  struct Case {
    char32_t codePoint;
    bool space;
    bool letter;
    bool digit;
  };
  // Every code point is checked against all three classes, so each case also states which classes
  // it does not belong to. The values 0x110000 and 0xFFFFFFFF and a lone surrogate belong to none,
  // so a char32_t of any value can be passed without checking its range first.
  const Case cases[] = {
      {U' ', true, false, false},      {U'\t', true, false, false},       {U'\n', true, false, false},
      {U'\v', true, false, false},     {U'\f', true, false, false},       {U'\r', true, false, false},
      {0x85, true, false, false},     // next line
      {0xA0, true, false, false},     // no-break space
      {0x1680, true, false, false},   // ogham space mark
      {0x2000, true, false, false},   // en quad
      {0x200A, true, false, false},   // hair space
      {0x2028, true, false, false},   // line separator
      {0x2029, true, false, false},   // paragraph separator
      {0x202F, true, false, false},   // narrow no-break space
      {0x3000, true, false, false},   // ideographic space
      {0x1C, false, false, false},    // a control character, not white space
      {0x200B, false, false, false},  // zero-width space is a format character
      {0x180E, false, false, false},  // no longer a space separator
      {0xFEFF, false, false, false},   {U'a', false, true, false},        {U'Z', false, true, false},
      {0xE9, false, true, false},    // é
      {0x44F, false, true, false},   // Cyrillic я
      {0x4E2D, false, true, false},  // 中
      {0x2B0, false, true, false},   // modifier letter
      {U'_', false, false, false},     {U'0', false, false, true},        {U'9', false, false, true},
      {0x663, false, false, true},    // Arabic-Indic three
      {0xFF10, false, false, true},   // full-width zero
      {0xBD, false, false, false},    // ½ is a number but not a decimal digit
      {0x2160, false, false, false},  // Roman numeral one is a letter number
      {0xD800, false, false, false},  // surrogate
      {0x110000, false, false, false}, {0xFFFFFFFF, false, false, false},
  };
  for (const auto& c : cases) {
    // The trace prints the code point as a number, because many cases are invisible or unprintable
    // characters.
    SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
    EXPECT_EQ(isSpace(c.codePoint), c.space);
    EXPECT_EQ(isLetter(c.codePoint), c.letter);
    EXPECT_EQ(isDigit(c.codePoint), c.digit);
  }
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceFromBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The zero-width space is not white space, so it stays at both ends. Unicode separators and the
  // C1 next-line character are removed like ASCII space.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\r\nvmess://x\r\n", "vmess://x"},
      {"\u3000\u00a0name\u2029\u0085", "name"},
      {"\u200bname\u200b", "\u200bname\u200b"},
      {"\xff ", "\xff"},          // an invalid byte stops the trimming
      {" \xe4\xb8", "\xe4\xb8"},  // so does a truncated sequence at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.text), c.expected) << c.text;
  }
}

TEST(TrimChars, RemovesAnyMixOfTheSetFromBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view set;
    std::string_view expected;
  };
  // The set is read as characters, not bytes. A multibyte entry such as « matches as a whole,
  // while a lone lead byte in the set matches nothing. An empty set returns the text unchanged,
  // and a quote in the middle of the text is never removed.
  const Case cases[] = {
      {"\"' ss://x '\"\t", " \t\"'", "ss://x"},
      {"a'b", "'", "a'b"},
      {"''''", "'", ""},
      {"«name»", "«»", "name"},
      {"«name»", "", "«name»"},
      {"\xc2\xabx", "\xc2", "\xc2\xabx"},  // a stray byte in the set matches no character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimChars(c.text, c.set), c.expected) << c.text;
  }
}

TEST(AsciiCase, LowersAndComparesOnlyAscii) {
  // Only A to Z are lowered, and the two bytes of Ä pass through untouched. This is also why
  // equalsIgnoreCaseAscii treats Ä and ä as different.
  EXPECT_EQ(toLowerAscii("VMess://HOST-Ä"), "vmess://host-Ä");
  EXPECT_TRUE(equalsIgnoreCaseAscii("HTTPS", "https"));
  EXPECT_FALSE(equalsIgnoreCaseAscii("https", "http"));
  EXPECT_FALSE(equalsIgnoreCaseAscii("Ä", "ä"));
  EXPECT_TRUE(startsWithIgnoreCaseAscii("VLESS://abc", "vless://"));
  // An empty prefix matches every string. A prefix longer than the text never matches.
  EXPECT_TRUE(startsWithIgnoreCaseAscii("abc", ""));
  EXPECT_FALSE(startsWithIgnoreCaseAscii("vle", "vless://"));
  EXPECT_FALSE(startsWithIgnoreCaseAscii("vmess://", "vless://"));
  // The needle may sit anywhere, including after line breaks. A near miss such as "proxy-groups:"
  // must not match "proxies:".
  EXPECT_TRUE(containsIgnoreCaseAscii("port: 7890\nPROXIES:\n", "proxies:"));
  EXPECT_TRUE(containsIgnoreCaseAscii("xtls-rprx-Vision", "vision"));
  EXPECT_FALSE(containsIgnoreCaseAscii("proxie", "proxies"));
  EXPECT_FALSE(containsIgnoreCaseAscii("proxy-groups:", "proxies:"));
}

TEST(Split, GivesOneMorePieceThanSeparators) {
  using Pieces = std::vector<std::string_view>;
  // Empty pieces are kept at both ends and between adjacent separators. The empty string gives one
  // empty piece, and ",a,," gives four pieces.
  EXPECT_EQ(split("", ','), Pieces{""});
  EXPECT_EQ(split("a", ','), Pieces{"a"});
  EXPECT_EQ(split("a,b,c", ','), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(split(",a,,", ','), (Pieces{"", "a", "", ""}));
}

TEST(ParseInt64, AcceptsOnlyWholeDecimalNumbersInRange) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  // Only a single optional sign followed by ASCII digits is accepted, and leading zeros are
  // allowed. Space, underscores, hex prefixes, fractions and full-width digits all give nullopt.
  // Both int64 limits parse exactly, and one step past either limit gives nullopt rather than
  // wrapping around.
  const Case cases[] = {
      {"0", 0},
      {"443", 443},
      {"+443", 443},
      {"-17", -17},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // full-width one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInt64(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::base
