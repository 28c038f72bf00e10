#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/utf8.h"

namespace tarnwick::base {
namespace {

// Builds the tree from the parser's events and refuses a container nested deeper than
// kMaxJsonDepth as it opens, so hostile input never reaches the recursive code that walks
// documents later.
template <class Value>
class TreeBuilder {
 public:
  using String = typename Value::string_t;

  explicit TreeBuilder(Value& root) : root_(root) {}

  bool null() { return add(Value(nullptr)); }
  bool boolean(bool value) { return add(Value(value)); }
  bool number_integer(typename Value::number_integer_t value) { return add(Value(value)); }
  bool number_unsigned(typename Value::number_unsigned_t value) { return add(Value(value)); }
  bool number_float(typename Value::number_float_t value, const String& written) {
    // The parser turns a whole number too large for 64 bits into a floating-point one,
    // which would be written back as another number; such a number is refused instead.
    if (written.find_first_of(".eE") == String::npos) {
      failure_ = "json: the whole number " + std::string(written.data(), std::min<std::size_t>(written.size(), 40)) +
                 (written.size() > 40 ? "..." : "") + " does not fit in 64 bits";
      return false;
    }
    return add(Value(value));
  }
  bool string(String& value) { return add(Value(value)); }
  // Only the binary formats produce these, never JSON text.
  bool binary(typename Value::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(String& name) {
    auto& members = open_.back()->template get_ref<typename Value::object_t&>();
    if constexpr (std::is_same_v<Value, Json>) {
      // Documents written by this program list their keys in order, so the end is where
      // each new key belongs and the insertion needs no search.
      slot_ = &members.try_emplace(members.end(), name)->second;
    } else {
      slot_ = &members[name];
    }
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    failure_ = std::string("json: ") + error.what();
    return false;
  }

  std::string failure() const { return failure_; }

 private:
  // Where the next value goes: the root, the end of the open array, or the slot of the key
  // just read. A container stays where it was put while it is open, so the pointers held
  // in open_ stay valid.
  Value* place(Value&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      auto& elements = parent.template get_ref<typename Value::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool add(Value&& value) {
    place(std::move(value));
    return true;
  }

  bool open(Value&& container) {
    if (open_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      failure_ = "json: nesting too deep";
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  Value& root_;
  std::vector<Value*> open_;
  Value* slot_ = nullptr;
  std::string failure_;
};

template <class Value>
Result<Value> parseLimited(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would drop whatever follows
  // it; JSON has no place for one outside a string, and inside one it must be escaped.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("json: unexpected NUL byte at offset " + std::to_string(nul));
  }
  Value root;
  TreeBuilder<Value> builder(root);
  if (!Value::sax_parse(text.begin(), text.end(), &builder)) return fail(builder.failure());
  return root;
}

// The text being written. The library compiles std::string's append and push_back out of
// line, and calling them for every few bytes took most of the writer's time; this grows
// the string in large steps and copies into it directly, inline at each call.
class Output {
 public:
  explicit Output(std::size_t expectedSize) { extendTo(expectedSize); }

  [[gnu::always_inline]] void put(char c) {
    *room(1) = c;
    ++size_;
  }
  [[gnu::always_inline]] void put(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  [[gnu::always_inline]] void putSpaces(std::size_t count) {
    std::memset(room(count), ' ', count);
    size_ += count;
  }

  std::string take() {
    text_.resize(size_);
    size_ = 0;
    return std::move(text_);
  }

 private:
  char* room(std::size_t count) {
    if (text_.size() - size_ < count) extendTo(std::max(text_.size() * 2, size_ + count + 4096));
    return text_.data() + size_;
  }

  // The new room is left as the allocator gives it: filling it first would touch every page
  // of a generous guess, which costs more than the writing on a large document.
  void extendTo(std::size_t length) {
    text_.resize_and_overwrite(length, [](char*, std::size_t size) { return size; });
  }

  std::string text_;
  std::size_t size_ = 0;
};

void appendNumber(Output& out, double value) {
  if (!std::isfinite(value)) {
    out.put("null");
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
    out.put(text);
    return;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  out.put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

template <class Integer>
void appendInteger(Output& out, Integer value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

// Bytes written as they are: printable ASCII but the quote, the backslash and the three
// HTML-significant characters.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

bool isPlain(char c) { return kPlainBytes[static_cast<unsigned char>(c)]; }

// The part of a string from its first byte that needs escaping on.
void appendEscaped(Output& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (!text.empty()) {
    // Runs of plain ASCII are copied without decoding.
    auto run = static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), isPlain) - text.begin());
    if (run > 0) {
      out.put(text.substr(0, run));
      text.remove_prefix(run);
      continue;
    }
    auto decoded = utf8::decode(text);
    if (!decoded) {
      out.put("\\ufffd");
      text.remove_prefix(1);
      continue;
    }
    char32_t cp = decoded->codePoint;
    switch (cp) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default:
        // HTML-significant characters and the two JavaScript line terminators are escaped
        // so the text can be embedded in a page safely.
        if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
          const char escape[] = {
              '\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
          out.put(std::string_view(escape, sizeof escape));
        } else {
          out.put(text.substr(0, decoded->length));
        }
    }
    text.remove_prefix(decoded->length);
  }
}

void appendString(Output& out, std::string_view text) {
  // Most strings, and nearly every key, need no escaping and are copied whole.
  auto plain = static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), isPlain) - text.begin());
  out.put('"');
  out.put(text.substr(0, plain));
  if (plain < text.size()) appendEscaped(out, text.substr(plain));
  out.put('"');
}

template <class Value>
class Writer {
 public:
  Writer(bool indent, std::size_t expectedSize)
      : indent_(indent), keySeparator_(indent ? ": " : ":"), out_(expectedSize) {}

  std::string write(const Value& value) {
    append(value, 0);
    return out_.take();
  }

  // The parts of a list written element by element, as append writes an array.
  void appendListElement(const Value& element, bool first) {
    out_.put(first ? '[' : ',');
    newline(1);
    append(element, 1);
  }
  std::string finishList(bool empty, std::string_view trailer) {
    if (empty) {
      out_.put("[]");
    } else {
      newline(0);
      out_.put(']');
    }
    out_.put(trailer);
    return out_.take();
  }

 private:
  void newline(int depth) {
    if (!indent_) return;
    out_.put('\n');
    out_.putSpaces(static_cast<std::size_t>(depth) * 2);
  }

  void append(const Value& value, int depth) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
      case Type::object: {
        if (value.empty()) {
          out_.put("{}");
          return;
        }
        out_.put('{');
        bool first = true;
        for (const auto& [key, member] : value.template get_ref<const typename Value::object_t&>()) {
          if (!first) out_.put(',');
          first = false;
          newline(depth + 1);
          appendString(out_, key);
          out_.put(keySeparator_);
          append(member, depth + 1);
        }
        newline(depth);
        out_.put('}');
        return;
      }
      case Type::array: {
        if (value.empty()) {
          out_.put("[]");
          return;
        }
        out_.put('[');
        bool first = true;
        for (const auto& element : value.template get_ref<const typename Value::array_t&>()) {
          if (!first) out_.put(',');
          first = false;
          newline(depth + 1);
          append(element, depth + 1);
        }
        newline(depth);
        out_.put(']');
        return;
      }
      case Type::string: appendString(out_, value.template get_ref<const std::string&>()); return;
      case Type::boolean: out_.put(value.template get<bool>() ? "true" : "false"); return;
      case Type::number_integer: appendInteger(out_, value.template get<std::int64_t>()); return;
      case Type::number_unsigned: appendInteger(out_, value.template get<std::uint64_t>()); return;
      case Type::number_float: appendNumber(out_, value.template get<double>()); return;
      default: out_.put("null");
    }
  }

  bool indent_;
  std::string_view keySeparator_;
  Output out_;
};

// Room for a small document before the output first grows.
constexpr std::size_t kInitialOutput = 4096;

}  // namespace

Result<Json> parseJson(std::string_view text) { return parseLimited<Json>(text); }

Result<OrderedJson> parseOrderedJson(std::string_view text) { return parseLimited<OrderedJson>(text); }

Result<Json> parseDocument(std::string_view text) {
  auto value = parseJson(text);
  if (!value) return value;
  if (!value->is_object()) return fail("json: the top level is not an object");
  return value;
}

std::string writeDocument(const Json& value, std::size_t expectedSize) {
  return Writer<Json>(true, std::max(expectedSize, kInitialOutput)).write(value);
}
class DocumentListWriter::State {
 public:
  explicit State(std::size_t expectedSize) : writer(true, std::max(expectedSize, kInitialOutput)) {}
  Writer<Json> writer;
  bool empty = true;
};

DocumentListWriter::DocumentListWriter(std::size_t expectedSize) : state_(std::make_unique<State>(expectedSize)) {}
DocumentListWriter::~DocumentListWriter() = default;

void DocumentListWriter::add(const Json& element) {
  state_->writer.appendListElement(element, state_->empty);
  state_->empty = false;
}

std::string DocumentListWriter::finish(std::string_view trailer) {
  std::string text = state_->writer.finishList(state_->empty, trailer);
  state_->empty = true;
  return text;
}

std::string writeDocument(const OrderedJson& value) { return Writer<OrderedJson>(true, kInitialOutput).write(value); }
std::string writeCompact(const Json& value) { return Writer<Json>(false, kInitialOutput).write(value); }
std::string writeCompact(const OrderedJson& value) { return Writer<OrderedJson>(false, kInitialOutput).write(value); }

}  // namespace tarnwick::base
