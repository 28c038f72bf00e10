#include "shoes/yaml_internal.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"

namespace tarnwick::shoes {
namespace {

// YAML limits a simple (implicit) mapping key to 1024 characters.
constexpr std::size_t kMaxKeyLength = 1024;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Words that YAML 1.1 or 1.2 readers resolve to null or a boolean in some spelling; the
// comparison ignores case, which covers every spelling the schemas list and a few more.
bool isReservedWord(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kWords = {"~",  "null", "true", "false", "yes", "no",
                                                              "on", "off",  "y",    "n",     "<<",  "="};
  for (auto word : kWords) {
    if (base::equalsIgnoreCaseAscii(text, word)) return true;
  }
  return false;
}

// "[0-9_]+" with at least one digit, consumed from the front of `text`.
std::size_t digitRun(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (isAsciiDigit(text[i]) || text[i] == '_')) ++i;
  return i;
}

// Integers and floats of both schemas: decimal, binary, octal and hexadecimal forms,
// underscores, exponents, the base-60 forms of YAML 1.1 ("1:30", "1:30.5") and the special
// values ".inf" and ".nan". Deliberately a little wider than the schemas so that no number
// is ever written plain; an address such as "127.0.0.1:9090" stays a string.
bool looksNumeric(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  if (base::equalsIgnoreCaseAscii(text, ".inf") || base::equalsIgnoreCaseAscii(text, ".nan")) return true;
  if (!isAsciiDigit(text.front()) && text.front() != '.') return false;

  if (text.size() > 2 && text[0] == '0' && std::string_view("xXoObB").find(text[1]) != std::string_view::npos) {
    bool allDigits = true;
    for (char c : text.substr(2)) allDigits = allDigits && (isHexDigit(c) || c == '_');
    if (allDigits) return true;
  }

  if (text.find(':') != std::string_view::npos) {
    std::size_t head = digitRun(text);
    if (head == 0) return false;
    std::string_view rest = text.substr(head);
    while (!rest.empty() && rest.front() == ':') {
      std::size_t group = digitRun(rest.substr(1));
      if (group == 0) return false;
      rest.remove_prefix(1 + group);
    }
    if (rest.empty()) return true;
    if (rest.front() != '.') return false;
    return digitRun(rest.substr(1)) == rest.size() - 1;
  }

  std::size_t i = 0;
  while (i < text.size() && (isAsciiDigit(text[i]) || text[i] == '_' || text[i] == '.')) ++i;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t exponent = i;
  while (i < text.size() && isAsciiDigit(text[i])) ++i;
  return i == text.size() && i > exponent;
}

// YAML 1.1 timestamps begin with a four-digit year and a dash.
bool looksLikeDate(std::string_view text) {
  return text.size() >= 5 && isAsciiDigit(text[0]) && isAsciiDigit(text[1]) && isAsciiDigit(text[2]) &&
         isAsciiDigit(text[3]) && text[4] == '-';
}

// Characters that a plain scalar may not carry, or that readers treat as line breaks or
// byte-order marks; they go into double quotes as escapes.
bool needsEscape(char32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
         cp == 0xFFFE || cp == 0xFFFF;
}

void appendHex(std::string& out, char prefix, char32_t cp, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = base::utf8::decode(text.substr(i));
    char32_t cp = decoded->codePoint;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (cp <= 0xFF && needsEscape(cp)) {
          appendHex(out, 'x', cp, 2);
        } else if (needsEscape(cp)) {
          appendHex(out, 'u', cp, 4);
        } else {
          out.append(text.substr(i, decoded->length));
        }
    }
    i += decoded->length;
  }
  out += '"';
}

class Writer {
 public:
  explicit Writer(std::size_t expectedSize) { out_.reserve(expectedSize); }

  base::Status document(const base::Json& value) {
    if (isBlock(value)) return block(value, 0, false);
    if (auto written = scalar(value); !written) return written;
    out_ += '\n';
    return {};
  }

  std::string take() { return std::move(out_); }

 private:
  static bool isBlock(const base::Json& value) { return (value.is_object() || value.is_array()) && !value.empty(); }

  void indent(int width) { out_.append(static_cast<std::size_t>(width), ' '); }

  // A non-empty mapping or sequence whose lines start at `width`; after a "- " the first
  // line continues the current one.
  base::Status block(const base::Json& value, int width, bool continuesLine) {
    bool first = true;
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first || !continuesLine) indent(width);
        first = false;
        if (it.key().size() > kMaxKeyLength) return base::fail("mapping key too long");
        if (auto written = string(it.key()); !written) return written;
        out_ += ':';
        if (auto written = valueAfterKey(it.value(), width); !written) return written;
      }
      return {};
    }
    for (const auto& item : value) {
      if (!first || !continuesLine) indent(width);
      first = false;
      out_ += "- ";
      if (isBlock(item)) {
        if (auto written = block(item, width + 2, true); !written) return written;
      } else {
        if (auto written = scalar(item); !written) return written;
        out_ += '\n';
      }
    }
    return {};
  }

  base::Status valueAfterKey(const base::Json& value, int width) {
    if (isBlock(value)) {
      out_ += '\n';
      return block(value, width + 2, false);
    }
    out_ += ' ';
    if (auto written = scalar(value); !written) return written;
    out_ += '\n';
    return {};
  }

  base::Status scalar(const base::Json& value) {
    switch (value.type()) {
      case base::Json::value_t::string: return string(value.get_ref<const std::string&>());
      case base::Json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; return {};
      case base::Json::value_t::number_integer: out_ += std::to_string(value.get<std::int64_t>()); return {};
      case base::Json::value_t::number_unsigned: out_ += std::to_string(value.get<std::uint64_t>()); return {};
      case base::Json::value_t::number_float: number(value.get<double>()); return {};
      case base::Json::value_t::object: out_ += "{}"; return {};
      case base::Json::value_t::array: out_ += "[]"; return {};
      default: out_ += "null"; return {};
    }
  }

  void number(double value) {
    if (std::isnan(value)) {
      out_ += ".nan";
    } else if (std::isinf(value)) {
      out_ += value < 0 ? "-.inf" : ".inf";
    } else {
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
      std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
      out_ += text;
      // Keeps the value a float when read back: "2" would be an integer.
      if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
    }
  }

  base::Status string(std::string_view text) {
    if (!base::utf8::isValid(text)) return base::fail("string is not valid UTF-8");
    if (yamlNeedsQuotes(text)) {
      appendQuoted(out_, text);
    } else {
      out_ += text;
    }
    return {};
  }

  std::string out_;
};

}  // namespace

bool yamlNeedsQuotes(std::string_view text) {
  if (text.empty()) return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(text.front()) != std::string_view::npos) return true;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return true;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) return true;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (needsEscape(byte)) return true;
      ++i;
      continue;
    }
    auto decoded = base::utf8::decode(text.substr(i));
    if (!decoded || needsEscape(decoded->codePoint)) return true;
    i += decoded->length;
  }
  return isReservedWord(text) || looksNumeric(text) || looksLikeDate(text);
}

base::Result<std::string> writeShoesYaml(const base::Json& document, std::size_t expectedSize) {
  Writer writer(expectedSize);
  if (auto written = writer.document(document); !written) return base::fail(written.error());
  return writer.take();
}

}  // namespace tarnwick::shoes
