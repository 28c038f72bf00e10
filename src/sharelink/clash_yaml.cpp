#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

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
base::Json resolvePlain(const std::string& text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return nullptr;
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  char first = text[0];
  bool numeric = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
  if (!numeric) return text;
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
  return text;
}

base::Json resolveScalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  // "!" marks a quoted scalar: always a string, as is an explicit !!str.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return text;
  if (tag == "tag:yaml.org,2002:null") return nullptr;
  return resolvePlain(text);
}

class Converter {
 public:
  explicit Converter(std::size_t budget) : budget_(budget) {}

  // Nothing when the budget or the depth limit is exceeded; error() says which.
  std::optional<base::Json> convert(const YAML::Node& node, int depth) {
    if (budget_ == 0) return fail("document expands to too many values");
    --budget_;
    if (depth > base::kMaxJsonDepth) return fail("document nested too deeply");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: return base::Json(nullptr);
      case YAML::NodeType::Scalar: return resolveScalar(node);
      case YAML::NodeType::Sequence: {
        base::Json list = base::Json::array();
        for (const auto& element : node) {
          auto value = convert(element, depth + 1);
          if (!value) return std::nullopt;
          list.push_back(std::move(*value));
        }
        return list;
      }
      case YAML::NodeType::Map: return convertMap(node, depth);
    }
    return base::Json(nullptr);
  }

  const std::string& error() const { return error_; }

 private:
  std::optional<base::Json> fail(std::string text) {
    error_ = std::move(text);
    return std::nullopt;
  }

  std::optional<base::Json> convertMap(const YAML::Node& node, int depth) {
    base::Json object = base::Json::object();
    std::vector<YAML::Node> merged;
    for (const auto& entry : node) {
      const YAML::Node& key = entry.first;
      if (!key.IsScalar()) continue;  // complex keys have no string form
      if (key.Scalar() == "<<" && key.Tag() == "?") {
        if (entry.second.IsMap()) merged.push_back(entry.second);
        if (entry.second.IsSequence()) {
          for (const auto& source : entry.second) {
            if (source.IsMap()) merged.push_back(source);
          }
        }
        continue;
      }
      auto value = convert(entry.second, depth + 1);
      if (!value) return std::nullopt;
      object[key.Scalar()] = std::move(*value);
    }
    // Merged mappings fill in only what the mapping does not set itself; earlier sources win.
    for (const auto& source : merged) {
      auto value = convert(source, depth + 1);
      if (!value) return std::nullopt;
      for (auto& [key, item] : value->items()) {
        if (!object.contains(key)) object[key] = std::move(item);
      }
    }
    return object;
  }

  std::size_t budget_;
  std::string error_;
};

}  // namespace

base::Result<base::Json> readClashYaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    // Every value takes at least a byte or two of text; only aliases can go beyond that.
    Converter converter(text.size() * 2 + 100000);
    auto document = converter.convert(root, 0);
    if (!document) return base::fail(converter.error());
    return std::move(*document);
  } catch (const YAML::Exception& error) {
    return base::fail(error.what());
  } catch (const std::exception& error) {
    return base::fail(error.what());
  }
}

}  // namespace tarnwick::sharelink
