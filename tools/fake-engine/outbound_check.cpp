/*
 * Decides whether a parsed JSON configuration's "outbounds" and "endpoints" lists would be
 * accepted, and if not builds the message the engine prints. findRefusal makes two passes over
 * both sections. decodeSection checks shapes, types, unknown fields and number types;
 * createSection then checks required fields, listed values, port ranges and per-type TLS rules.
 * Both passes walk nested objects through Checker, which follows the ObjectTable and Field
 * descriptions of outbound_tables.h and stops at the first fault. Only that first fault is
 * reported.
 */
#include "outbound_check.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include "outbound_tables.h"

namespace fake_engine {
namespace {

using tarnwick::base::Json;

// sing-box reads a configuration in two steps: it decodes the whole file, then creates each
// outbound and endpoint. The messages of the two steps differ.
enum class Step { Decode, Create };

// Names the JSON kind the way decode messages do. Numbers carry their text, so 1.5 gives "number
// 1.5".
std::string kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    default: return "number " + value.dump();
  }
}

// For example, the string "x" checked as uint16 gives "json: cannot unmarshal string into Go value
// of type uint16".
std::string cannotDecode(const Json& value, std::string_view goType) {
  return "json: cannot unmarshal " + kindOf(value) + " into Go value of type " + std::string(goType);
}

// Absent, null, "", [] or {}: what the engine treats as not given.
bool blank(const Json* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  if (value->is_array() || value->is_object()) return value->empty();
  // Numbers and booleans, even 0 and false, are never blank; setting is what treats those as off.
  return false;
}

// Whether a setting is switched on: neither blank nor false nor zero.
bool setting(const Json& value) {
  // So "alpn": [] and "insecure": false both count as off, while any non-empty string, list or
  // object counts as on.
  if (blank(&value)) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value != 0;
  return true;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto entry = object.find(std::string(key));
  return entry == object.end() ? nullptr : &*entry;
}

// True only when key names an object whose "enabled" is the boolean true; a missing block, or
// "enabled": 1, counts as off.
bool enabled(const Json& object, std::string_view key) {
  const Json* block = member(object, key);
  if (block == nullptr || !block->is_object()) return false;
  const Json* flag = member(*block, "enabled");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// Linear search; the first field with the name wins.
const Field* findField(std::span<const Field> fields, std::string_view name) {
  auto found = std::find_if(fields.begin(), fields.end(), [&](const Field& field) { return field.name == name; });
  return found == fields.end() ? nullptr : &*found;
}

template <typename Entry>
const Entry* findType(std::span<const Entry> entries, std::string_view type) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.type == type; });
  return found == entries.end() ? nullptr : &*found;
}

// The whole text must be a decimal number from 1 to 65535, so "0", "65536", "80a" and "" all fail.
bool portNumber(std::string_view text, int& port) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// "N" or "N:M" with 1 <= N <= M <= 65535.
bool portRange(const Json& value) {
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  auto colon = text.find(':');
  int low = 0;
  int high = 0;
  // A single port: "443" passes, "0" fails.
  if (colon == std::string_view::npos) return portNumber(text, low);
  // "1000:2000" passes. "2000:1000" fails because low exceeds high, and "1000:" fails on its empty
  // upper part.
  return portNumber(text.substr(0, colon), low) && portNumber(text.substr(colon + 1), high) && low <= high;
}

std::string joined(std::span<const std::string_view> names) {
  std::string text;
  for (auto name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// Checks one JSON object against its table in a single step. It keeps only the step, so each entry
// gets a fresh Checker. Nested tables are checked by recursion through object and fieldValue, and
// the first fault found is returned.
class Checker {
 public:
  explicit Checker(Step step) : step_(step) {}

  // The first fault of one object against its table; `where` names it in messages
  // ("outbounds[3].tls" and the like; "" for the entry itself).
  std::optional<std::string> object(const Json& value, const ObjectTable& table, const std::string& where) {
    // A non-object, at the top or nested, gets the decode-style message in either step.
    if (!value.is_object()) return at(where, cannotDecode(value, "object"));
    // Decode step: each key must be in the table, or among the shared dial fields when the table
    // takes them.
    if (step_ == Step::Decode) {
      for (const auto& [key, item] : value.items()) {
        const Field* field = findField(table.fields, key);
        if (field == nullptr && table.dial) field = findField(dialFields(), key);
        if (field == nullptr) return at(where, "json: unknown field \"" + key + "\"");
      }
    } else {
      // Create step: requirements are checked in table order, before any field value.
      for (std::string_view requirement : table.required) {
        if (auto fault = required(value, requirement)) return at(where, *fault);
      }
    }
    // Both steps then check the values of table fields. Dial fields are accepted by name only.
    for (const auto& [key, item] : value.items()) {
      const Field* field = findField(table.fields, key);
      if (field == nullptr) continue;  // a dial field: not looked into
      if (auto fault = fieldValue(item, *field, join(where, key))) return fault;
    }
    return std::nullopt;
  }

 private:
  // "outbounds[3]" and "tls" give "outbounds[3].tls"; an empty where gives just the key.
  static std::string join(const std::string& where, std::string_view key) {
    return where.empty() ? std::string(key) : where + "." + std::string(key);
  }

  // Prefixes where and ": " to the message unless where is empty, as it is for a top-level entry
  // in the create step.
  static std::string at(const std::string& where, const std::string& message) {
    return where.empty() ? message : where + ": " + message;
  }

  // A requirement is either "tls" or one or more names joined by '|', any one of which must be
  // non-blank. For "a|b" the loop visits "a" (bar 1), then "b" (bar clamped to size 3), and stops
  // at start 4. If both are blank, the message reads: missing required field "a" or "b".
  std::optional<std::string> required(const Json& value, std::string_view requirement) {
    if (requirement == "tls") {
      // The engine starts a type that needs TLS only with TLS switched on.
      if (!enabled(value, "tls")) return "TLS required";
      return std::nullopt;
    }
    std::string names;
    for (std::size_t start = 0; start <= requirement.size();) {
      auto bar = std::min(requirement.find('|', start), requirement.size());
      std::string_view name = requirement.substr(start, bar - start);
      if (!blank(member(value, name))) return std::nullopt;
      names += (names.empty() ? "\"" : " or \"") + std::string(name) + "\"";
      start = bar + 1;
    }
    return "missing required field " + names;
  }

  std::optional<std::string> fieldValue(const Json& item, const Field& field, const std::string& where) {
    // A null value counts as not given and is never checked further.
    if (item.is_null()) return std::nullopt;
    switch (field.shape) {
      case Shape::Value: return knownValue(item, field, where);
      case Shape::Port:
      // Port must be nonzero in the create step; ListenPort allows 0.
      case Shape::ListenPort: return port(item, field.shape == Shape::Port, where);
      case Shape::PortRanges: return portRanges(item, where);
      case Shape::Object: return object(item, *field.table, where);
      case Shape::ObjectOrBool:
        // A boolean is accepted as it is; any other value must fit the table.
        if (item.is_boolean()) return std::nullopt;
        return object(item, *field.table, where);
      case Shape::ObjectList: {
        // A single object is accepted in place of a list and checked as one entry. List items are
        // named with their index, as in where[2].
        if (!item.is_array()) return object(item, *field.table, where);
        for (std::size_t i = 0; i < item.size(); ++i) {
          if (auto fault = object(item[i], *field.table, where + "[" + std::to_string(i) + "]")) return fault;
        }
        return std::nullopt;
      }
      case Shape::Transport: return transport(item, where);
    }
    return std::nullopt;
  }

  std::optional<std::string> knownValue(const Json& item, const Field& field, const std::string& where) {
    // Only the create step checks listed values, and only for non-empty strings on fields that
    // list any.
    if (step_ != Step::Create || field.values.empty() || !item.is_string() || blank(&item)) return std::nullopt;
    const std::string& text = item.get_ref<const std::string&>();
    if (std::find(field.values.begin(), field.values.end(), text) != field.values.end()) return std::nullopt;
    return where + ": unknown value \"" + text + "\" (supported: " + joined(field.values) + ")";
  }

  std::optional<std::string> port(const Json& item, bool nonZero, const std::string& where) {
    if (step_ == Step::Decode) {
      // Decode step: the value must be a non-negative integer no greater than 65535, so 70000, -1,
      // 1.5 and "80" all give the uint16 decode message. Because the check short-circuits,
      // get<std::uint64_t> is reached only for non-negative integers.
      bool fits = item.is_number_unsigned() || (item.is_number_integer() && item.get<std::int64_t>() >= 0);
      if (!fits || item.get<std::uint64_t>() > 65535) return where + ": " + cannotDecode(item, "uint16");
      return std::nullopt;
    }
    // Create step: 0 is refused only for Port fields.
    if (nonZero && item == 0) return where + ": port 0 is outside 1-65535";
    return std::nullopt;
  }

  std::optional<std::string> portRanges(const Json& item, const std::string& where) {
    if (step_ == Step::Decode) {
      // The decode step accepts a single string or a list of strings and leaves range checks to
      // the create step.
      if (item.is_string()) return std::nullopt;
      if (!item.is_array()) return where + ": " + cannotDecode(item, "[]string");
      for (const auto& entry : item) {
        if (!entry.is_string()) return where + ": " + cannotDecode(entry, "string");
      }
      return std::nullopt;
    }
    // A lone string is wrapped into a one-item list, so both forms are checked by the same loop.
    const Json list = item.is_array() ? item : Json::array({item});
    for (const auto& entry : list) {
      // The decode step has already made sure every entry is a string, so get<std::string> holds
      // here.
      if (!portRange(entry)) return where + ": bad port range: " + entry.get<std::string>();
    }
    return std::nullopt;
  }

  std::optional<std::string> transport(const Json& item, const std::string& where) {
    if (!item.is_object()) return where + ": " + cannotDecode(item, "object");
    const Json* type = member(item, "type");
    // A transport is ignored when it has no type and at most one key, so {"path": "/"} passes.
    // {"type": "", "path": "/"} goes on with an empty name and fails decoding as "unknown
    // transport type: ".
    if (blank(type) && item.size() <= 1) return std::nullopt;  // {} or {"type": ""}: no transport
    std::string name = type != nullptr && type->is_string() ? type->get<std::string>() : std::string();
    const TypeEntry* entry = findType(transportTypes(), name);
    if (entry == nullptr) {
      // An unknown type is a decode fault. The create step passes over it, since the decode step
      // would already have stopped there.
      if (step_ == Step::Decode) return where + ": unknown transport type: " + name;
      return std::nullopt;
    }
    return object(item, *entry->table, where);
  }

  Step step_;
};

// The checks of one entry's type beyond its table: QUIC types and TLS subsets.
std::optional<std::string> typeRules(const Json& entry, const TypeEntry& type) {
  const Json* tls = member(entry, "tls");
  if (tls == nullptr || !tls->is_object()) return std::nullopt;
  if (type.quic && enabled(*tls, "utls")) return "unsupported usage for uTLS";
  if (type.quic && enabled(*tls, "reality")) return "unsupported usage for reality";
  if (!type.tlsSubset.empty()) {
    for (const auto& [key, value] : tls->items()) {
      bool supported = std::find(type.tlsSubset.begin(), type.tlsSubset.end(), key) != type.tlsSubset.end();
      if (!supported && setting(value)) {
        return "tls." + key + " is not supported by " + std::string(type.type) +
               " (supported: " + joined(type.tlsSubset) + ")";
      }
    }
  }
  return std::nullopt;
}

// Pairs a top-level list with the type tables that check it. removed lists types that get their
// own message instead of "unknown".
struct Section {
  const char* key;       // "outbounds"
  const char* singular;  // "outbound"
  std::span<const TypeEntry> types;
  std::span<const RemovedType> removed;
};

// A missing or null list is accepted; any other non-array fails as "[]option." plus the singular
// name. Each entry must be an object with a non-empty string type that is neither removed nor
// unknown before its fields are checked. Places read like "outbounds[0].type".
std::optional<std::string> decodeSection(const Json& document, const Section& section) {
  const Json* list = member(document, section.key);
  if (list == nullptr || list->is_null()) return std::nullopt;
  if (!list->is_array())
    return std::string(section.key) + ": " + cannotDecode(*list, "[]option." + std::string(section.singular));
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    std::string where = std::string(section.key) + "[" + std::to_string(i) + "]";
    if (!entry.is_object()) return where + ": " + cannotDecode(entry, "object");
    const Json* type = member(entry, "type");
    if (type != nullptr && !type->is_string()) return where + ".type: " + cannotDecode(*type, "string");
    std::string name = type == nullptr ? std::string() : type->get<std::string>();
    if (name.empty()) return where + ": missing " + std::string(section.singular) + " type";
    if (const RemovedType* removed = findType(section.removed, name))
      return where + ": " + std::string(removed->message);
    const TypeEntry* known = findType(section.types, name);
    if (known == nullptr) return where + ": unknown " + std::string(section.singular) + " type: " + name;
    if (auto fault = Checker(Step::Decode).object(entry, *known->table, where)) return fault;
  }
  return std::nullopt;
}

// Runs only after decodeSection has passed for every section. That is why each entry can be taken
// as an object with a known string type here without checking. Faults are named from the entry,
// for example "initialize outbound[1]: TLS required".
std::optional<std::string> createSection(const Json& document, const Section& section) {
  const Json* list = member(document, section.key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    const TypeEntry* known = findType(section.types, entry["type"].get<std::string>());
    std::string where = "initialize " + std::string(section.singular) + "[" + std::to_string(i) + "]";
    // Table checks come before the type rules, so a missing field is reported ahead of a TLS
    // fault.
    if (auto fault = Checker(Step::Create).object(entry, *known->table, "")) return where + ": " + *fault;
    if (auto fault = typeRules(entry, *known)) return where + ": " + *fault;
  }
  return std::nullopt;
}

}  // namespace

// Every section is decoded before any is created, so a decode fault in endpoints is reported ahead
// of a create fault in outbounds. A document that is not an object is not refused here.
std::optional<std::string> findRefusal(const Json& document, const std::string& path) {
  if (!document.is_object()) return std::nullopt;
  // Endpoints have no removed types, so each endpoint entry is only either known or unknown.
  const Section sections[] = {
      {"outbounds", "outbound", outboundTypes(), removedOutboundTypes()},
      {"endpoints", "endpoint", endpointTypes(), {}},
  };
  for (const Section& section : sections) {
    if (auto fault = decodeSection(document, section)) return "decode config at " + path + ": " + *fault;
  }
  for (const Section& section : sections) {
    if (auto fault = createSection(document, section)) return "create service: " + *fault;
  }
  return std::nullopt;
}

}  // namespace fake_engine
