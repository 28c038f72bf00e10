#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json.h"
#include "sharelink/clash_internal.h"
#include "support/json.h"

namespace tarnwick::sharelink {
namespace {

using testing::json;

base::Json read(std::string_view yaml) {
  auto document = readClashYaml(yaml);
  EXPECT_TRUE(document) << yaml << " gave " << document.error().text();
  return document ? *document : base::Json();
}

std::string errorOf(std::string_view yaml) {
  auto document = readClashYaml(yaml);
  EXPECT_FALSE(document) << yaml;
  return document ? std::string() : document.error().text();
}

// `levels` sequences inside one another around a single scalar.
std::string nested(int levels) { return std::string(levels, '[') + "x" + std::string(levels, ']'); }

TEST(ClashYamlTest, ResolvesPlainScalarsAndKeepsQuotedOnesAsText) {
  auto document = read(R"(
int: 12
negative: -7
hex: 0x1f
octal: 0o17
float: 2.5
exponent: 1e3
quoted: "12"
single: 'true'
tagged: !!str 12
yes: true
no: FALSE
tilde: ~
empty:
word: text
infinity: -.inf
big: 99999999999999999999
)");
  ASSERT_TRUE(document["infinity"].is_number_float());
  EXPECT_LT(document["infinity"].get<double>(), 0);
  EXPECT_TRUE(std::isinf(document["infinity"].get<double>()));
  document.erase("infinity");
  EXPECT_EQ(document, json(R"({"int":12,"negative":-7,"hex":31,"octal":15,"float":2.5,"exponent":1000.0,
      "quoted":"12","single":"true","tagged":"12","yes":true,"no":false,"tilde":null,"empty":null,
      "word":"text","big":1e20})"))
      << base::writeDocument(document);
  EXPECT_TRUE(document["int"].is_number_integer());
  EXPECT_TRUE(document["exponent"].is_number_float());
  EXPECT_TRUE(document["big"].is_number_float());
}

TEST(ClashYamlTest, MergeKeysFillInWhatTheMappingLeavesOut) {
  auto document = read(R"(
base: &base {a: 1, b: 1}
other: &other {b: 2, c: 2}
explicitFirst: {a: 0, <<: *base}
explicitLast: {<<: *base, a: 0}
several: {<<: [*base, *other], d: 3}
quoted: {"<<": *base}
notAMapping: {<<: 5, e: 4}
)");
  EXPECT_EQ(document["explicitFirst"], json(R"({"a":0,"b":1})"));
  EXPECT_EQ(document["explicitLast"], json(R"({"a":0,"b":1})"));
  EXPECT_EQ(document["several"], json(R"({"a":1,"b":1,"c":2,"d":3})"));
  EXPECT_EQ(document["quoted"], json(R"({"<<":{"a":1,"b":1}})"));
  EXPECT_EQ(document["notAMapping"], json(R"({"e":4})"));
}

TEST(ClashYamlTest, AliasesCopyValuesAndNameKeys) {
  auto document = read(R"(
name: &key server
list: &list [1, "two", {three: 3}]
copy: *list
*key : s.example
? [complex, key]
: dropped
~: dropped too
)");
  EXPECT_EQ(document, json(R"({"name":"server","list":[1,"two",{"three":3}],"copy":[1,"two",{"three":3}],
      "server":"s.example"})"))
      << base::writeDocument(document);
}

TEST(ClashYamlTest, ReadsTheFirstDocumentOnly) {
  EXPECT_EQ(read("a: 1\n---\nb: 2\n"), json(R"({"a":1})"));
  EXPECT_TRUE(read("").is_null());
  EXPECT_TRUE(read("# nothing here\n").is_null());
}

TEST(ClashYamlTest, RefusesAliasesThatExpandTooFar) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'h'; ++level) {
    std::string previous = std::string("*") + static_cast<char>(level - 1);
    bomb += std::string(1, level) + ": &" + level + " [" + previous;
    for (int i = 0; i < 9; ++i) bomb += ", " + previous;
    bomb += "]\n";
  }
  EXPECT_EQ(errorOf(bomb), "document expands to too many values");
  // Within the budget the same shape reads.
  EXPECT_EQ(read("a: &a [x, x]\nb: [*a, *a]\n")["b"], json(R"([["x","x"],["x","x"]])"));
}

TEST(ClashYamlTest, RefusesNestingBeyondTheLimit) {
  // The reader itself stops deep flow nesting before the limit is reached.
  EXPECT_FALSE(readClashYaml("a: " + nested(base::kMaxJsonDepth + 100) + "\n"));
  // Aliases can build deeper values than the text shows: each counts the height of what it
  // names where it is placed. Here the scalar ends up exactly at the limit, then one below it.
  constexpr int kHeight = 255;
  std::string anchored = "a: &a " + nested(kHeight) + "\n";
  auto placed = [&](int levels) {
    return anchored + "b: " + std::string(levels, '[') + "*a" + std::string(levels, ']') + "\n";
  };
  EXPECT_TRUE(read(placed(base::kMaxJsonDepth - kHeight - 1)).is_object());
  EXPECT_EQ(errorOf(placed(base::kMaxJsonDepth - kHeight)), "document nested too deeply");
  // An alias inside the node it names would repeat forever, unless it is dropped anyway:
  // as a key that is no scalar, or as the value of one.
  EXPECT_EQ(errorOf("a: &a [1, *a]\n"), "document nested too deeply");
  EXPECT_EQ(read("a: &a {*a : 1, b: 2}\n"), json(R"({"a":{"b":2}})"));
  EXPECT_EQ(read("a: &a {[x]: *a, b: 2}\n"), json(R"({"a":{"b":2}})"));
}

TEST(ClashYamlTest, ReportsSyntaxErrorsWithoutThrowing) {
  EXPECT_FALSE(errorOf("a: [1, 2\n").empty());
  EXPECT_FALSE(errorOf("a: *missing\n").empty());
}

}  // namespace
}  // namespace tarnwick::sharelink
