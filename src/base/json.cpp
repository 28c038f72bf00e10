#include "base/json.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace tarnwick::base {
namespace {

// Whether brackets outside strings nest deeper than kMaxJsonDepth. Checked before parsing
// rather than with a parser callback: nlohmann's callback parser rescans the enclosing
// container after every value, which makes long lists quadratic.
bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

template <class Value>
Result<Value> parseLimited(std::string_view text) {
  if (nestsTooDeep(text)) return fail("json: nesting too deep");
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& error) {
    return fail(std::string("json: ") + error.what());
  }
}

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, end);
    // Exponents are written without leading zeros: 1e-07 becomes 1e-7.
    auto e = text.find('e');
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') text.erase(e + 2, 1);
    out += text;
    return;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.append(buffer, end);
}

// ASCII that is written as it is.
bool isPlainAscii(char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of plain ASCII, the bulk of every document, are copied without decoding.
    std::size_t run = i;
    while (run < text.size() && isPlainAscii(text[run])) ++run;
    if (run > i) {
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    auto decoded = utf8::decode(text.substr(i));
    if (!decoded) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    char32_t cp = decoded->codePoint;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // HTML-significant characters and the two JavaScript line terminators are escaped
        // so the text can be embedded in a page safely.
        if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
          out += "\\u";
          out += kHex[(cp >> 12) & 0xF];
          out += kHex[(cp >> 8) & 0xF];
          out += kHex[(cp >> 4) & 0xF];
          out += kHex[cp & 0xF];
        } else {
          out.append(text.substr(i, decoded->length));
        }
    }
    i += decoded->length;
  }
  out += '"';
}

template <class Value>
class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  std::string write(const Value& value) {
    append(value, 0);
    return std::move(out_);
  }

 private:
  void newline(int depth) {
    if (!indent_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void append(const Value& value, int depth) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
      case Type::object: {
        if (value.empty()) {
          out_ += "{}";
          return;
        }
        out_ += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          appendString(out_, it.key());
          out_ += indent_ ? ": " : ":";
          append(it.value(), depth + 1);
        }
        newline(depth);
        out_ += '}';
        return;
      }
      case Type::array: {
        if (value.empty()) {
          out_ += "[]";
          return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : value) {
          if (!first) out_ += ',';
          first = false;
          newline(depth + 1);
          append(element, depth + 1);
        }
        newline(depth);
        out_ += ']';
        return;
      }
      case Type::string: appendString(out_, value.template get_ref<const std::string&>()); return;
      case Type::boolean: out_ += value.template get<bool>() ? "true" : "false"; return;
      case Type::number_integer: out_ += std::to_string(value.template get<std::int64_t>()); return;
      case Type::number_unsigned: out_ += std::to_string(value.template get<std::uint64_t>()); return;
      case Type::number_float: appendNumber(out_, value.template get<double>()); return;
      default: out_ += "null";
    }
  }

  bool indent_;
  std::string out_;
};

}  // namespace

Result<Json> parseJson(std::string_view text) { return parseLimited<Json>(text); }

Result<OrderedJson> parseOrderedJson(std::string_view text) { return parseLimited<OrderedJson>(text); }

Result<Json> parseDocument(std::string_view text) {
  auto value = parseJson(text);
  if (!value) return value;
  if (!value->is_object()) return fail("json: the top level is not an object");
  return value;
}

std::string writeDocument(const Json& value) { return Writer<Json>(true).write(value); }
std::string writeDocument(const OrderedJson& value) { return Writer<OrderedJson>(true).write(value); }
std::string writeCompact(const Json& value) { return Writer<Json>(false).write(value); }
std::string writeCompact(const OrderedJson& value) { return Writer<OrderedJson>(false).write(value); }

}  // namespace tarnwick::base
