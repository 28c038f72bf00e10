/*
 * Classifies code points by Unicode category through utf8proc and trims, compares, splits and
 * parses byte strings. The trimming functions walk both ends of a string_view, decoding UTF-8 only
 * for non-ASCII bytes and stopping at the first sequence that does not decode, so they return a
 * view into the caller's text rather than a copy. Case handling touches only A to Z; every other
 * byte passes through unchanged.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>

#include <utf8proc.h>

#include "base/utf8.h"

namespace tarnwick::base {
namespace {

utf8proc_category_t categoryOf(char32_t codePoint) {
  // Values above U+10FFFF are not code points; reporting them as unassigned (Cn) keeps them out of
  // every class below without passing them to utf8proc.
  if (codePoint > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(codePoint));
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool inSet(char32_t codePoint, std::string_view set) {
  while (!set.empty()) {
    auto decoded = utf8::decode(set);
    // Bytes of `set` that do not decode are skipped one at a time, so they can never match a code
    // point.
    if (!decoded) {
      set.remove_prefix(1);
      continue;
    }
    if (decoded->codePoint == codePoint) return true;
    set.remove_prefix(decoded->length);
  }
  return false;
}

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// An ASCII byte is a whole code point at either end, so the common case needs no decoding.
template <class Predicate>
std::string_view trimWhile(std::string_view text, Predicate matches) {
  while (!text.empty()) {
    if (isAscii(text.front())) {
      if (!matches(static_cast<char32_t>(text.front()))) break;
      text.remove_prefix(1);
      continue;
    }
    // A non-ASCII byte that does not start a valid sequence stops trimming at this end, so invalid
    // UTF-8 is kept.
    auto decoded = utf8::decode(text);
    if (!decoded || !matches(decoded->codePoint)) break;
    text.remove_prefix(decoded->length);
  }
  while (!text.empty()) {
    if (isAscii(text.back())) {
      if (!matches(static_cast<char32_t>(text.back()))) break;
      text.remove_suffix(1);
      continue;
    }
    auto decoded = utf8::decodeLast(text);
    if (!decoded || !matches(decoded->codePoint)) break;
    text.remove_suffix(decoded->length);
  }
  return text;
}

}  // namespace

bool isSpace(char32_t codePoint) {
  // Below U+0100 the switch decides alone: tab through carriage return and U+0085 are control
  // characters, not separators, so the category test further down would reject them.
  if (codePoint <= 0xFF) {
    switch (codePoint) {
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case 0x85:
      case 0xA0: return true;
      default: return false;
    }
  }
  auto category = categoryOf(codePoint);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

bool isLetter(char32_t codePoint) {
  auto category = categoryOf(codePoint);
  // utf8proc numbers Lu, Ll, Lt, Lm and Lo consecutively, so one range test covers all five letter
  // categories.
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool isDigit(char32_t codePoint) { return categoryOf(codePoint) == UTF8PROC_CATEGORY_ND; }

std::string_view trimSpace(std::string_view text) { return trimWhile(text, isSpace); }

std::string_view trimChars(std::string_view text, std::string_view set) {
  return trimWhile(text, [set](char32_t codePoint) { return inSet(codePoint, set); });
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  // Bytes outside A to Z, including every byte of a multi-byte UTF-8 sequence, are copied
  // unchanged.
  std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
  return out;
}

bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool startsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoreCaseAscii(std::string_view text, std::string_view word) {
  auto same = [](char x, char y) { return lowerAscii(x) == lowerAscii(y); };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Each separator found closes a piece and moves `start` past it; the piece after the last
  // separator is pushed after the loop, so "a,,b" gives "a", "", "b" and "a," gives "a", "".
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + 1) {
    pieces.push_back(text.substr(start, at - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<std::int64_t> parseInt64(std::string_view text) {
  // from_chars takes a "-" but not a "+"; after a "+" a digit must follow, so "+-1" fails.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `end` must reach the end of the text, so "12x" fails; a value beyond the int64 range sets `ec`
  // and fails as well.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace tarnwick::base
