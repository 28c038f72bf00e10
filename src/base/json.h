#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tarnwick::base {

// A configuration document: a generic JSON tree whose objects keep their keys sorted by
// bytes. `OrderedJson` keeps insertion order, for files with a fixed key order.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deeper nesting than this is refused when parsing, so hostile input cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 512;

// Any JSON value. Never throws.
Result<Json> parseJson(std::string_view text);
Result<OrderedJson> parseOrderedJson(std::string_view text);

// A configuration document: the top level must be an object.
Result<Json> parseDocument(std::string_view text);

// Writes with two-space indentation, "<", ">" and "&" inside strings as \u003c, \u003e and
// \u0026, whole numbers without a decimal point and no newline after the last brace.
// `expectedSize`, when known (a rewritten file is about as long as it was), saves growing
// the text step by step.
std::string writeDocument(const Json& value, std::size_t expectedSize = 0);
std::string writeDocument(const OrderedJson& value);

// Writes a list one element at a time, giving the text writeDocument gives for a Json array
// of the same elements, so that values held elsewhere need not be copied into an array.
class DocumentListWriter {
 public:
  explicit DocumentListWriter(std::size_t expectedSize = 0);
  ~DocumentListWriter();
  DocumentListWriter(const DocumentListWriter&) = delete;
  DocumentListWriter& operator=(const DocumentListWriter&) = delete;

  void add(const Json& element);
  // The whole text, with `trailer` after the closing bracket; the writer is empty afterwards.
  std::string finish(std::string_view trailer = {});

 private:
  class State;
  std::unique_ptr<State> state_;
};

// The same escaping and numbers on one line, as request bodies are sent.
std::string writeCompact(const Json& value);
std::string writeCompact(const OrderedJson& value);

}  // namespace tarnwick::base
