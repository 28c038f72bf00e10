/*
 * Exercises the JSON layer. parseDocument reads a top-level object into a Json tree, writeDocument
 * prints it indented by two spaces with sorted keys, writeCompact prints it on one line, and
 * DocumentListWriter builds an array element by element. The tests pin down what the parser
 * refuses: tops that are not objects, NUL bytes, whole numbers beyond 64 bits, and nesting deeper
 * than kMaxJsonDepth. Several checks parse the written text again and compare trees, so the writer
 * and the parser must stay inverses of each other.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace tarnwick::base {
namespace {

TEST(JsonWriterTest, WritesTheDocumentFormat) {
  struct Case {
    const char* input;
    const char* written;
  };
  const Case cases[] = {
      {R"({"b":1,"a":{"d":[],"c":{}}})", "{\n  \"a\": {\n    \"c\": {},\n    \"d\": []\n  },\n  \"b\": 1\n}"},
      {R"({"port":7890,"one":1.0,"half":1.5,"neg":-2.0})",
       "{\n  \"half\": 1.5,\n  \"neg\": -2,\n  \"one\": 1,\n  \"port\": 7890\n}"},
      {R"({"s":"<a href='x'>&amp;</a>"})", "{\n  \"s\": \"\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e\"\n}"},
      {R"({"s":"tab\tline\nquote\"back\\ctl\u0001"})", "{\n  \"s\": \"tab\\tline\\nquote\\\"back\\\\ctl\\u0001\"\n}"},
      {R"({"s":"节点 ✓","list":[true,false,null]})",
       "{\n  \"list\": [\n    true,\n    false,\n    null\n  ],\n  \"s\": \"节点 ✓\"\n}"},
      {R"({"big":1e21,"small":0.000001,"tiny":1e-7})",
       "{\n  \"big\": 1e+21,\n  \"small\": 0.000001,\n  \"tiny\": 1e-7\n}"},
      {R"({"B":1,"a":2,"_":3})", "{\n  \"B\": 1,\n  \"_\": 3,\n  \"a\": 2\n}"},
  };
  for (const auto& c : cases) {
    auto parsed = parseDocument(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().text();
    EXPECT_EQ(writeDocument(*parsed), c.written) << c.input;
    // What was written reads back to the same tree.
    auto again = parseDocument(writeDocument(*parsed));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *parsed) << c.input;
  }
}

TEST(JsonWriterTest, OrderedDocumentsKeepTheirKeyOrder) {
  // OrderedJson keeps insertion order, so "zeta" stays first. The indented and compact writers
  // escape & the same way.
  OrderedJson document = OrderedJson::object();
  document["zeta"] = 1;
  document["alpha"] = "a&b";
  EXPECT_EQ(writeDocument(document), "{\n  \"zeta\": 1,\n  \"alpha\": \"a\\u0026b\"\n}");
  EXPECT_EQ(writeCompact(document), R"({"zeta":1,"alpha":"a\u0026b"})");
}

TEST(JsonWriterTest, TheExpectedSizeNeverChangesTheText) {
  // Long strings, escapes and many members, so the text outgrows every guess below.
  Json document = Json::object();
  for (int i = 0; i < 300; ++i) {
    document["member-" + std::to_string(i)] = {{"text", std::string(static_cast<std::size_t>(i) * 7, 'x') + "<&>\n"},
                                               {"list", {i, -i, i * 0.5, true, nullptr}}};
  }
  const std::string plain = writeDocument(document);
  // The expected size is only a capacity hint. Values below, just under, equal to and far above
  // the real length must all give identical text.
  for (std::size_t expected : {std::size_t{1}, std::size_t{100}, plain.size() - 1, plain.size(), plain.size() * 3}) {
    EXPECT_EQ(writeDocument(document, expected), plain) << expected;
  }
  auto again = parseDocument(plain);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, document);
}

TEST(JsonWriterTest, AListWrittenElementByElementReadsAsTheArray) {
  const Json elements[] = {
      Json::object(),
      {{"b", "<&>"}, {"a", {1, 2.5, nullptr}}},
      Json::array(),
      "text\n",
      {{"nested", {{"list", Json::array({Json::object(), Json::array({true})})}}}},
  };
  for (std::size_t count = 0; count <= std::size(elements); ++count) {
    Json array = Json::array();
    // The constructor argument differs only when count is 2, which checks that the output does not
    // depend on it.
    DocumentListWriter writer(count == 2 ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) {
      array.push_back(elements[i]);
      writer.add(elements[i]);
    }
    // finish appends its argument after the closing bracket and resets the writer, which the next
    // add/finish pair relies on. With count 0, the result must equal an empty array written by
    // writeDocument.
    EXPECT_EQ(writer.finish("\n"), writeDocument(array) + "\n") << count;
    // A finished writer starts a new list.
    writer.add(elements[1]);
    EXPECT_EQ(writer.finish(), writeDocument(Json::array({elements[1]})));
  }
}

TEST(JsonParseTest, ARepeatedKeyKeepsItsLastValue) {
  // Duplicate keys keep the value seen last. In OrderedJson the key also keeps the position where
  // it first appeared, so z stays before a and holds 3.
  auto sorted = parseDocument(R"({"b":1,"a":{"x":1},"b":2,"a":[3]})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(writeCompact(*sorted), R"({"a":[3],"b":2})");

  auto ordered = parseOrderedJson(R"({"z":1,"a":2,"z":3})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(writeCompact(*ordered), R"({"z":3,"a":2})");
}

TEST(JsonParseTest, RefusesWhatIsNotADocument) {
  // Only a top-level object counts as a document, so arrays, strings, numbers and null fail along
  // with broken syntax and trailing text.
  for (const char* input : {"", "[1,2]", "\"text\"", "42", "null", "{", R"({"a":})", "{} {}"}) {
    auto parsed = parseDocument(input);
    EXPECT_FALSE(parsed) << input;
  }
  // Syntax errors keep the parser's own account of what went wrong and where.
  for (const char* input : {"{", R"({"a":})", "{} {}", R"({"a":tru})"}) {
    // parseJson is the lower-level reader. Its errors carry the "json: " prefix and the parser's
    // line position.
    auto parsed = parseJson(input);
    ASSERT_FALSE(parsed) << input;
    EXPECT_TRUE(parsed.error().text().starts_with("json: ")) << parsed.error().text();
    EXPECT_NE(parsed.error().text().find("parse error at line 1"), std::string::npos) << parsed.error().text();
  }
}

// Bytes after a NUL and numbers the tree cannot hold would be lost on the next save, so
// every reader refuses them.
TEST(JsonParseTest, RefusesWhatASaveWouldLose) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string_view message;
  };
  // Each message is matched as a substring. Offset 7 is the index just after {"a":1}, which is
  // seven bytes long. For the 300-digit number, only the presence of "..." in the message is
  // checked.
  const Case cases[] = {
      {"{\"a\":1}\0\0garbage"s, "NUL byte at offset 7"},
      {"{\"a\":1}\0"s, "NUL byte"},
      {"{\"a\":\"x\0y\"}"s, "NUL byte"},
      {R"({"id":123456789012345678901234567890})",
       "whole number 123456789012345678901234567890 does not fit in 64 bits"},
      {R"({"n":18446744073709551616})", "does not fit in 64 bits"},
      {R"({"n":-9223372036854775809})", "does not fit in 64 bits"},
      {R"({"n":[1,)" + std::string(300, '9') + "]}", "..."},
  };
  for (const auto& c : cases) {
    auto document = parseDocument(c.input);
    ASSERT_FALSE(document) << c.input;
    EXPECT_NE(document.error().text().find(c.message), std::string::npos) << document.error().text();
    // The other two readers must refuse the same inputs, so no entry point loads text that writing
    // back would change.
    EXPECT_FALSE(parseJson(c.input)) << c.input;
    EXPECT_FALSE(parseOrderedJson(c.input)) << c.input;
  }
  // The 64-bit limits themselves and numbers written with a fraction or an exponent stay.
  auto edges = parseDocument(R"({"max":18446744073709551615,"min":-9223372036854775808,"f":1.5e300,"g":10.0})");
  ASSERT_TRUE(edges) << edges.error().text();
  EXPECT_EQ((*edges)["max"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ((*edges)["min"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*edges)["f"].is_number_float());
  EXPECT_TRUE((*edges)["g"].is_number_float());
}

TEST(JsonParseTest, RefusesHostileNesting) {
  // 100000 nested arrays must be refused with a depth message rather than processed level by
  // level.
  std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto parsed = parseDocument(deep);
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().text().find("too deep"), std::string::npos);

  std::string fine = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(parseDocument(fine));

  // The limit counts containers, and brackets inside strings are text.
  auto nested = [](int levels) {
    // The outer object counts as one level, so levels-1 arrays make exactly levels containers. For
    // example, nested(3) gives {"a":[[]]}, which is one object and two arrays.
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(parseDocument(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parseDocument(nested(kMaxJsonDepth + 1)));
  // A thousand brackets inside a string value, followed by an escaped quote and a brace, add no
  // depth because they are string content.
  EXPECT_TRUE(parseDocument("{\"a\":\"" + std::string(1000, '[') + "\\\"{\"}"));
}

}  // namespace
}  // namespace tarnwick::base
