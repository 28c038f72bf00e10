#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the importers and the configuration code. They take any
// bytes: invalid UTF-8 never matches a Unicode class and is never trimmed.
namespace tarnwick::base {

// White space as the import rules count it: tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0 and the separators (Zs, Zl, Zp) beyond Latin-1.
bool isSpace(char32_t codePoint);
// Letters of any script (Lu, Ll, Lt, Lm, Lo).
bool isLetter(char32_t codePoint);
// Decimal digits of any script (Nd).
bool isDigit(char32_t codePoint);

// `text` without leading and trailing white space (see isSpace).
std::string_view trimSpace(std::string_view text);
// `text` without the leading and trailing characters that occur in `set`; both are read
// as UTF-8, so a set may hold non-ASCII characters.
std::string_view trimChars(std::string_view text, std::string_view set);

std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);
bool startsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix);
bool containsIgnoreCaseAscii(std::string_view text, std::string_view word);

// The pieces between the separators: n separators give n + 1 pieces, so an empty text
// gives one empty piece. The pieces point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);
// The same pieces handed to `visit` one by one, for callers that need no list.
template <class Visit>
void forEachPiece(std::string_view text, char separator, Visit&& visit) {
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    visit(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// A decimal integer with an optional "+" or "-" sign and nothing else around it; nothing
// when the text is not such a number or does not fit into 64 bits.
std::optional<std::int64_t> parseInt64(std::string_view text);

}  // namespace tarnwick::base
