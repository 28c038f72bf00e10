#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 code-point helpers. Invalid sequences (overlong forms, surrogates, values past
// U+10FFFF, truncated sequences) never decode.
namespace tarnwick::base::utf8 {

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // bytes consumed, 1 to 4
};

// The first code point of `text`, or nothing when `text` is empty or does not start
// with a valid sequence.
std::optional<Decoded> decode(std::string_view text);

// The last code point of `text`, or nothing when `text` is empty or does not end with a
// valid sequence.
std::optional<Decoded> decodeLast(std::string_view text);

void append(std::string& out, char32_t codePoint);

// UTF-8 from UTF-16 (Windows' wide strings); an unpaired surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view text);

bool isValid(std::string_view text);

// Number of code points; each invalid byte counts as one.
std::size_t length(std::string_view text);

// The first `count` code points of `text` (each invalid byte counting as one).
std::string_view prefix(std::string_view text, std::size_t count);

}  // namespace tarnwick::base::utf8
