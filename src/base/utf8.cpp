/*
 * Decodes, encodes, counts and cuts UTF-8 by code point, and converts UTF-16 to UTF-8. decode
 * accepts only shortest-form sequences of scalar values; length and prefix step one byte over
 * anything it refuses, so each invalid byte counts as one character instead of ending the walk.
 */
#include "base/utf8.h"

namespace tarnwick::base::utf8 {

std::optional<Decoded> decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t cp;
  char32_t minimum;
  // The lead byte's high bits give the length and its low bits the first bits of the value: "E2 82
  // AC" starts with 1110 and keeps 0x2, and the two continuation bytes add 0x02 and 0x2C to give
  // U+20AC.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // `minimum` refuses overlong forms: "C0 80" builds 0, below 0x80, so it fails; surrogates and
  // values above U+10FFFF fail too.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

std::optional<Decoded> decodeLast(std::string_view text) {
  // A valid sequence is at most four bytes long and its lead byte is never a continuation
  // byte, so at most one of the candidate starts can decode to exactly the rest of `text`.
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    // The decoded length must equal the tail's length, so a sequence that ends before the last
    // byte is not taken.
    auto decoded = decode(text.substr(text.size() - length));
    if (decoded && decoded->length == length) return decoded;
  }
  return std::nullopt;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string fromUtf16(std::u16string_view text) {
  std::string out;
  // One byte per unit is only a starting size; non-ASCII units take two to four bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = U+1F600, and the pre-increment skips the low unit.
      append(out, 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else if (unit >= 0xD800 && unit < 0xE000) {
      // A surrogate without its partner becomes U+FFFD.
      append(out, 0xFFFD);
    } else {
      append(out, unit);
    }
  }
  return out;
}

namespace {

std::size_t stepLength(std::string_view text) {
  auto decoded = decode(text);
  return decoded ? decoded->length : 1;
}

}  // namespace

bool isValid(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decode(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += stepLength(text.substr(i))) ++count;
  return count;
}

std::string_view prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) i += stepLength(text.substr(i));
  return text.substr(0, i);
}

}  // namespace tarnwick::base::utf8
