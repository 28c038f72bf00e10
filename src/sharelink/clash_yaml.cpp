#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <spanstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "sharelink/clash_internal.h"

namespace tarnwick::sharelink {
namespace {

bool isDigits(std::string_view text, int base) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok =
        base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c < static_cast<char>('0' + base);
    if (!ok) return false;
  }
  return true;
}

// [-+]? digits (. digits?)? ([eE] [-+]? digits)?, or [-+]? . digits (...)?
bool isDecimalFloat(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t integerDigits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++integerDigits;
  std::size_t fractionDigits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++fractionDigits;
  }
  if (integerDigits + fractionDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

std::optional<base::Json> resolveInteger(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  }
  if (!isDigits(digits, base)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error == std::errc::result_out_of_range || end != digits.data() + digits.size()) {
    // Too large for 64 bits: the reader keeps it as a floating-point number.
    if (base != 10) return std::nullopt;
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return base::Json(negative ? -value : value);
  }
  if (!negative) {
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return base::Json(static_cast<std::int64_t>(magnitude));
    }
    return base::Json(magnitude);
  }
  if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    return base::Json(static_cast<std::int64_t>(0 - magnitude));
  }
  return base::Json(-static_cast<double>(magnitude));
}

// A plain scalar resolved as the YAML 1.2 core schema does.
base::Json resolvePlain(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  char first = text[0];
  bool numeric = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
  if (!numeric) return std::string(text);
  if (auto integer = resolveInteger(text)) return *integer;
  if (isDecimalFloat(text)) {
    double value = 0;
    std::string_view digits = text;
    if (digits[0] == '+') digits.remove_prefix(1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() || error == std::errc::result_out_of_range) return value;
  }
  std::string_view special = text;
  bool negative = special[0] == '-';
  if (special[0] == '-' || special[0] == '+') special.remove_prefix(1);
  if (special == ".inf" || special == ".Inf" || special == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  return std::string(text);
}

// "!" marks a quoted scalar: always a string, as is an explicit !!str.
base::Json resolveScalar(const std::string& tag, const std::string& text) {
  // Nearly every scalar carries one of the two one-character tags.
  if (tag.size() == 1) return tag[0] == '!' ? base::Json(text) : resolvePlain(text);
  if (tag == "tag:yaml.org,2002:str") return text;
  if (tag == "tag:yaml.org,2002:null") return nullptr;
  return resolvePlain(text);
}

// yaml-cpp tags plain scalars "?" and quoted ones "!".
bool isPlain(const std::string& tag) { return tag.size() == 1 && tag[0] == '?'; }

// Builds the document straight from the parser's events: going through yaml-cpp's node
// graph first took longer than all the conversion that follows it.
class DocumentBuilder : public YAML::EventHandler {
 public:
  DocumentBuilder(std::size_t budget, TextKeyTest keepsText) : budget_(budget), keepsText_(keepsText) {}

  // Null when the document is empty.
  base::Json take() { return std::move(root_); }
  // Empty unless the budget or the depth limit was exceeded.
  const std::string& error() const { return error_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (failed()) return;
    if (expectsKey()) {
      remember(anchor, nullptr, 1, 0, std::nullopt);
      stack_.back().keyState = KeyState::Ignored;
      return;
    }
    if (!count(1) || !fitsDepth(0)) return;
    remember(anchor, nullptr, 1, 0, std::nullopt);
    finish(nullptr, 0);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& text) override {
    if (failed()) return;
    if (expectsKey()) {
      if (anchor != 0) remember(anchor, resolveScalar(tag, text), 1, 0, ScalarKey{text, isPlain(tag)});
      setKey(text, isPlain(tag));
      return;
    }
    if (!count(1) || !fitsDepth(0)) return;
    base::Json value = resolveScalar(tag, text);
    if (!value.is_string() && !value.is_null() && isPlain(tag) && underTextKey()) value = text;
    if (anchor != 0) remember(anchor, value, 1, 0, ScalarKey{text, isPlain(tag)});
    finish(std::move(value), 0);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (failed()) return;
    // An anchor still open names a collection that holds this alias.
    bool open = anchor >= anchors_.size() || !anchors_[anchor].complete;
    if (expectsKey()) {
      if (!open && anchors_[anchor].key) {
        setKey(anchors_[anchor].key->text, anchors_[anchor].key->plain);
      } else {
        stack_.back().keyState = KeyState::Ignored;
      }
      return;
    }
    if (open) {
      // Expanded, it would repeat forever; where the value is dropped anyway it is not needed.
      if (!dropping()) {
        fail("document nested too deeply");
      } else if (count(1)) {
        finish(nullptr, 0);
      }
      return;
    }
    const Anchor& named = anchors_[anchor];
    if (!count(named.count) || !fitsDepth(named.height)) return;
    finish(named.value, named.height);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(base::Json::array(), anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(base::Json::object(), anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // What the next complete value of a mapping is: a key, or the value of the key before it.
  enum class KeyState { Expected, Named, Merge, Ignored };

  struct Frame {
    base::Json value;
    YAML::anchor_t anchor = 0;
    std::size_t firstCount = 0;  // produced_ when the collection opened
    int height = 0;              // levels below it
    KeyState keyState = KeyState::Expected;
    bool dropped = false;  // a key that is not a scalar, or inside one or inside its value
    std::string key;
    std::vector<base::Json> merged;
  };

  struct ScalarKey {
    std::string text;
    bool plain = false;
  };

  struct Anchor {
    base::Json value;
    std::size_t count = 0;  // values it expands to
    int height = 0;
    bool complete = false;
    std::optional<ScalarKey> key;  // the scalar's text, so that an alias can name a key
  };

  bool failed() const { return !error_.empty(); }

  // The next value belongs to a mapping key whose values are text.
  bool underTextKey() const {
    if (keepsText_ == nullptr || stack_.empty()) return false;
    const Frame& top = stack_.back();
    return top.value.is_object() && top.keyState == KeyState::Named && keepsText_(top.key);
  }
  void fail(std::string text) {
    if (!failed()) error_ = std::move(text);
  }

  bool expectsKey() const {
    return !stack_.empty() && stack_.back().value.is_object() && stack_.back().keyState == KeyState::Expected;
  }

  // Whether the next value ends up nowhere in the document.
  bool dropping() const {
    if (stack_.empty()) return false;
    const Frame& top = stack_.back();
    return top.dropped || (top.value.is_object() && top.keyState == KeyState::Ignored);
  }

  void setKey(const std::string& text, bool plain) {
    Frame& frame = stack_.back();
    if (plain && text == "<<") {
      frame.keyState = KeyState::Merge;
    } else {
      frame.key = text;
      frame.keyState = KeyState::Named;
    }
  }

  bool count(std::size_t values) {
    if (values > budget_ - produced_) {
      fail("document expands to too many values");
      return false;
    }
    produced_ += values;
    return true;
  }

  // A value `height` levels tall placed at the current depth.
  bool fitsDepth(int height) {
    if (static_cast<int>(stack_.size()) + height > base::kMaxJsonDepth) {
      fail("document nested too deeply");
      return false;
    }
    return true;
  }

  void remember(YAML::anchor_t anchor, const base::Json& value, std::size_t values, int height,
                std::optional<ScalarKey> key) {
    if (anchor == 0) return;
    if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
    anchors_[anchor] = Anchor{value, values, height, true, std::move(key)};
  }

  void open(base::Json empty, YAML::anchor_t anchor) {
    if (failed()) return;
    std::size_t firstCount = produced_;
    // A collection used as a key has no string form: it is built, then dropped with its value.
    bool key = expectsKey();
    bool dropped = key || dropping();
    if (!key && (!count(1) || !fitsDepth(0))) return;
    if (anchor != 0) {
      if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
      anchors_[anchor].complete = false;
    }
    Frame& frame = stack_.emplace_back();
    frame.value = std::move(empty);
    frame.anchor = anchor;
    frame.firstCount = firstCount;
    frame.dropped = dropped;
  }

  void close() {
    if (failed()) return;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    // Merged mappings fill in only what the mapping does not set itself; earlier sources win.
    for (auto& source : frame.merged) {
      for (auto& [key, item] : source.items()) {
        if (!frame.value.contains(key)) frame.value[key] = std::move(item);
      }
    }
    remember(frame.anchor, frame.value, produced_ - frame.firstCount, frame.height, std::nullopt);
    finish(std::move(frame.value), frame.height);
  }

  void finish(base::Json value, int height) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& parent = stack_.back();
    parent.height = std::max(parent.height, height + 1);
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
      return;
    }
    switch (parent.keyState) {
      case KeyState::Named:
        parent.value.get_ref<base::Json::object_t&>().insert_or_assign(std::move(parent.key), std::move(value));
        break;
      case KeyState::Merge:
        if (value.is_object()) parent.merged.push_back(std::move(value));
        if (value.is_array()) {
          for (auto& source : value) {
            if (source.is_object()) parent.merged.push_back(std::move(source));
          }
        }
        break;
      case KeyState::Expected:
        // A collection key: its value is dropped too.
        parent.keyState = KeyState::Ignored;
        return;
      case KeyState::Ignored: break;
    }
    parent.keyState = KeyState::Expected;
  }

  std::size_t budget_;
  TextKeyTest keepsText_;
  std::size_t produced_ = 0;
  std::vector<Frame> stack_;
  std::vector<Anchor> anchors_;
  base::Json root_;
  std::string error_;
};

}  // namespace

base::Result<base::Json> readClashYaml(std::string_view text, TextKeyTest keepsText) {
  try {
    std::ispanstream input(std::span<const char>(text.data(), text.size()));
    YAML::Parser parser(input);
    // Every value takes at least a byte or two of text; only aliases can go beyond that.
    DocumentBuilder builder(text.size() * 2 + 100000, keepsText);
    parser.HandleNextDocument(builder);
    if (!builder.error().empty()) return base::fail(builder.error());
    return builder.take();
  } catch (const YAML::Exception& error) {
    return base::fail(error.what());
  } catch (const std::exception& error) {
    return base::fail(error.what());
  }
}

}  // namespace tarnwick::sharelink
