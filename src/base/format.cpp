/*
 * formatImpl walks the pattern and takes the arguments in order as verbs appear, turning each into
 * text through FormatArg::plain. errorArgs runs the same walk and also keeps the error behind the
 * first %w as the new Error's cause. quote escapes text byte by byte as it decodes UTF-8.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace tarnwick::base {
namespace {

std::string doubleText(double value) {
  // Whole numbers below 1e21 print with no fraction or exponent, so 3.0 gives "3". Other values
  // take the shortest round-trip form, so 0.1 gives "0.1".
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e21) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return std::string(buffer, end);
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

void appendHex(std::string& out, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Emits exactly `digits` hex digits, most significant first: the value 0x7F with 2 digits gives
  // "7f".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string FormatArg::plain() const {
  struct Visitor {
    std::string operator()(std::string_view v) const { return std::string(v); }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(std::uint64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return doubleText(v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const Error* v) const { return v->text(); }
  };
  return std::visit(Visitor{}, value_);
}

const Error* FormatArg::error() const {
  auto* e = std::get_if<const Error*>(&value_);
  return e ? *e : nullptr;
}

bool FormatArg::isInteger() const {
  return std::holds_alternative<std::int64_t>(value_) || std::holds_alternative<std::uint64_t>(value_);
}

namespace {

std::string formatImpl(std::string_view pattern, std::initializer_list<FormatArg> args, const Error** wrapped) {
  std::string out;
  out.reserve(pattern.size() + 16);
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    char verb = pattern[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    switch (verb) {
      // A string argument is quoted from its own bytes; any other kind is quoted from its plain
      // text, so the integer 5 prints as "5" with its quotes.
      case 'q': out += arg.string() ? quote(*arg.string()) : quote(arg.plain()); break;
      case 'w':
        // The first %w whose argument is an error fixes the cause; later ones, and %w with a
        // non-error argument, only print.
        if (wrapped && !*wrapped) *wrapped = arg.error();
        out += arg.plain();
        break;
      case 'd':
      case 's':
      case 'v': out += arg.plain(); break;
      // An unknown verb still uses up its argument and prints it as %!<verb>(value), so %x with 7
      // gives %!x(7).
      default:
        out += "%!";
        out += verb;
        out += '(' + arg.plain() + ')';
    }
  }
  return out;
}

}  // namespace

std::string formatArgs(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return formatImpl(pattern, args, nullptr);
}

Error errorArgs(std::string_view pattern, std::initializer_list<FormatArg> args) {
  const Error* cause = nullptr;
  std::string text = formatImpl(pattern, args, &cause);
  // The cause is copied out here because the FormatArg held only a pointer to the caller's Error.
  if (cause) return Error(std::move(text), *cause);
  return Error(std::move(text));
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = utf8::decode(text.substr(i));
    // A byte that does not start valid UTF-8 is escaped on its own, and decoding resumes at the
    // next byte, so 0xFF gives \xff.
    if (!decoded) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    char32_t cp = decoded->codePoint;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          appendHex(out, cp, 2);
        } else if (cp >= 0x80 && cp < 0xA0) {
          out += "\\u";
          appendHex(out, cp, 4);
        } else {
          out.append(text.substr(i, decoded->length));
        }
    }
    i += decoded->length;
  }
  out += '"';
  return out;
}

}  // namespace tarnwick::base
