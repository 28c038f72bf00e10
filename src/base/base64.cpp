#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/format.h"
#include "base/text.h"

namespace tarnwick::base {
namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kNotInAlphabet = -1;
// Tab, line feed, carriage return and space, which the lenient reading steps over.
constexpr int kSkipped = -2;

constexpr std::array<int, 256> makeDecodeTable(bool lenient) {
  std::array<int, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kStandardAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<int>(i);
  }
  if (lenient) {
    table['-'] = table['+'];
    table['_'] = table['/'];
    for (unsigned char blank : {'\t', '\n', '\r', ' '}) table[blank] = kSkipped;
  }
  return table;
}

constexpr std::array<int, 256> kDecodeTable = makeDecodeTable(false);
constexpr std::array<int, 256> kLenientDecodeTable = makeDecodeTable(true);

int lenientValue(char c) { return kLenientDecodeTable[static_cast<unsigned char>(c)]; }

Error badInput(std::size_t offset) { return errorf("bad Base64 data at byte %d", offset); }

std::string encode(std::string_view data, std::string_view alphabet, bool padded) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
  for (; i + 3 <= data.size(); i += 3) {
    unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(group >> shift) & 0x3F];
  }
  std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  unsigned group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
  out += alphabet[(group >> 18) & 0x3F];
  out += alphabet[(group >> 12) & 0x3F];
  if (rest == 2) out += alphabet[(group >> 6) & 0x3F];
  if (padded) out.append(3 - rest, '=');
  return out;
}

}  // namespace

Result<std::string> decodeBase64(std::string_view text, bool padded) {
  std::size_t length = text.size();
  if (padded) {
    if (length % 4 != 0) return fail(badInput(length / 4 * 4));
    // Padding takes the last one or two places of the final group and nothing else.
    // Any "=" left after these is outside the alphabet and rejected below.
    for (int padding = 0; padding < 2 && length > 0 && text[length - 1] == '='; ++padding) --length;
  } else if (length % 4 == 1) {
    return fail(badInput(length - 1));
  }

  std::string out;
  out.reserve(length / 4 * 3 + 2);
  unsigned group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    int value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value == kNotInAlphabet) return fail(badInput(i));
    group = (group << 6 | static_cast<unsigned>(value)) & 0xFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return out;
}

// Reads `text` as if its blanks were removed, "-" and "_" were "+" and "/", and padding were
// added: then the padded and the unpadded readings both come down to the symbols before the
// trailing "=", and only an error's offset depends on which reading gave it.
Result<std::string> decodeBase64Lenient(std::string_view text) {
  text = trimSpace(text);
  while (!text.empty() && (text.back() == '=' || lenientValue(text.back()) == kSkipped)) text.remove_suffix(1);

  std::string out(text.size() / 4 * 3 + 2, '\0');
  std::size_t written = 0;
  std::size_t symbols = 0;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = lenientValue(text[i]);
    if (value == kSkipped) continue;
    if (value == kNotInAlphabet) {
      // The unpadded reading, whose error is the one given, first refuses a length that
      // leaves one symbol over.
      std::size_t total = static_cast<std::size_t>(
          std::count_if(text.begin(), text.end(), [](char c) { return lenientValue(c) != kSkipped; }));
      return fail(badInput(total % 4 == 1 ? total - 1 : symbols));
    }
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++symbols % 4 == 0) {
      out[written++] = static_cast<char>(group >> 16);
      out[written++] = static_cast<char>(group >> 8);
      out[written++] = static_cast<char>(group);
      group = 0;
    }
  }
  // Bits left over in the last group are dropped, as the strict decoder drops them.
  switch (symbols % 4) {
    case 1: return fail(badInput(symbols - 1));
    case 2: out[written++] = static_cast<char>(group >> 4); break;
    case 3:
      out[written++] = static_cast<char>(group >> 10);
      out[written++] = static_cast<char>(group >> 2);
      break;
    default: break;
  }
  out.resize(written);
  return out;
}

std::string encodeBase64(std::string_view data) { return encode(data, kStandardAlphabet, true); }

std::string encodeBase64UrlUnpadded(std::string_view data) { return encode(data, kUrlAlphabet, false); }

}  // namespace tarnwick::base
