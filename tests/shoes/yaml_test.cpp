/*
 * Checks the shoes YAML writer by writing values and reading them back with yaml-cpp. A
 * parameterised suite pairs each scalar with whether yamlNeedsQuotes must quote it, then confirms
 * that the written line starts with a double quote exactly when expected and that the text reads
 * back unchanged. A seeded random test applies the same round-trip checks to short generated
 * strings. The remaining tests pin the exact block layout and key order, show that a value cannot
 * add keys, and fix the errors for invalid UTF-8 and over-long keys.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "base/format.h"
#include "shoes/yaml_internal.h"

namespace tarnwick::shoes {
namespace {

using base::Json;

// Reads `text` back the way a YAML reader would: the value of key "k", and whether it came
// back as a plain scalar that a reader would resolve to something other than a string.
struct ReadBack {
  std::string value;
  bool plain = false;
  bool resolvesToNonString = false;
};

ReadBack readBack(const std::string& yaml) {
  YAML::Node node = YAML::Load(yaml)["k"];
  ReadBack result;
  result.value = node.as<std::string>();
  // yaml-cpp gives a plain, untagged scalar the non-specific tag "?" and a quoted one does not, so
  // only plain scalars go on to the resolution checks.
  result.plain = node.Tag() == "?";
  if (result.plain) {
    bool flag = false;
    double number = 0;
    long long whole = 0;
    // A plain scalar counts as non-string if yaml-cpp reads it as null or can decode it as a bool,
    // a double or a long long. For example, "yes" decodes as true and "123" as a number, while
    // "selector" fails every decode.
    result.resolvesToNonString = node.IsNull() || YAML::convert<bool>::decode(node, flag) ||
                                 YAML::convert<double>::decode(node, number) ||
                                 YAML::convert<long long>::decode(node, whole);
  }
  return result;
}

// Writes `text` as the value of key "k". A failed write is recorded as a test failure with its
// error text, and an empty string is returned.
std::string writeValue(const std::string& text) {
  auto yaml = writeShoesYaml(Json{{"k", text}});
  EXPECT_TRUE(yaml.has_value()) << (yaml ? "" : yaml.error().text());
  return yaml.value_or("");
}

struct ScalarCase {
  std::string text;
  bool quoted;
};

// Prints a case as its quoted text, so failing parameters that hold blanks or control bytes stay
// readable in test output.
void PrintTo(const ScalarCase& c, std::ostream* out) { *out << base::quote(c.text); }

class YamlScalarTest : public ::testing::TestWithParam<ScalarCase> {};

// The predicate and the writer must agree: the emitted line begins with `k: "` exactly when
// quoting is expected, and the value reads back as the same string, never as a bool, number or
// null.
TEST_P(YamlScalarTest, QuotesOnlyWhatAReaderWouldMisreadAndReadsBackTheSameText) {
  const auto& c = GetParam();
  EXPECT_EQ(yamlNeedsQuotes(c.text), c.quoted);
  std::string yaml = writeValue(c.text);
  EXPECT_EQ(yaml.starts_with("k: \""), c.quoted) << yaml;
  ReadBack back = readBack(yaml);
  EXPECT_EQ(back.value, c.text) << yaml;
  EXPECT_FALSE(back.resolvesToNonString) << yaml;
}

// The cases fall into three groups: plain text that must stay unquoted, words and numbers a reader
// would resolve to another type, and text with indicators, blanks or control bytes that a plain
// scalar cannot carry.
INSTANTIATE_TEST_SUITE_P(
    Scalars, YamlScalarTest,
    ::testing::Values(
        // Plain: what the runtime file is made of.
        ScalarCase{"selector", false}, ScalarCase{"127.0.0.1:9090", false}, ScalarCase{"hk.example.com:443", false},
        ScalarCase{"0.0.0.0/0", false}, ScalarCase{"10.0.0.0/8", false}, ScalarCase{"fc00::/7", false},
        ScalarCase{"aes-128-gcm", false}, ScalarCase{"0123abcd", false}, ScalarCase{"节点 1", false},
        ScalarCase{"/home/u/.tarnwick/rule-set/geosite-cn.srs", false}, ScalarCase{"C:/Users/x/a.srs", false},
        ScalarCase{"a,b", false}, ScalarCase{"key:value", false}, ScalarCase{"a#b", false},
        // Words and numbers a reader would resolve.
        ScalarCase{"", true}, ScalarCase{"true", true}, ScalarCase{"False", true}, ScalarCase{"yes", true},
        ScalarCase{"NO", true}, ScalarCase{"on", true}, ScalarCase{"Off", true}, ScalarCase{"y", true},
        ScalarCase{"N", true}, ScalarCase{"null", true}, ScalarCase{"~", true}, ScalarCase{"123", true},
        ScalarCase{"-1", true}, ScalarCase{"+1", true}, ScalarCase{"0x1F", true}, ScalarCase{"0o17", true},
        ScalarCase{"0b101", true}, ScalarCase{"1_000", true}, ScalarCase{"1e5", true}, ScalarCase{"12e4", true},
        ScalarCase{"3.14", true}, ScalarCase{".5", true}, ScalarCase{".inf", true}, ScalarCase{"-.Inf", true},
        ScalarCase{".NaN", true}, ScalarCase{"12:30", true}, ScalarCase{"1:20:30.5", true},
        ScalarCase{"2024-01-01", true}, ScalarCase{"10.0.0.1", true}, ScalarCase{"<<", true}, ScalarCase{"=", true},
        // Indicators, blanks and characters a plain scalar cannot hold.
        ScalarCase{"*", true}, ScalarCase{"[::1]:443", true}, ScalarCase{"::1", true}, ScalarCase{"- item", true},
        ScalarCase{"? q", true}, ScalarCase{"a: b", true}, ScalarCase{"a #c", true}, ScalarCase{"trailing:", true},
        ScalarCase{" lead", true}, ScalarCase{"trail ", true}, ScalarCase{"line\nbreak", true},
        ScalarCase{"tab\there", true}, ScalarCase{"#comment", true}, ScalarCase{"&anchor", true},
        ScalarCase{"!tag", true}, ScalarCase{"|", true}, ScalarCase{">", true}, ScalarCase{"'", true},
        ScalarCase{"\"q\\", true}, ScalarCase{"%", true}, ScalarCase{"@", true}, ScalarCase{"`", true},
        ScalarCase{"{x}", true}, ScalarCase{"[x]", true}, ScalarCase{",x", true}, ScalarCase{"del\x7f", true},
        ScalarCase{std::string("nul\0x", 5), true}, ScalarCase{"bom\xEF\xBB\xBF", true},
        ScalarCase{"nel\xC2\x85", true}, ScalarCase{"ls\xE2\x80\xA8", true}, ScalarCase{"c1\xC2\x9B", true}));

TEST(YamlWriterTest, RandomStringsReadBackUnchanged) {
  const std::vector<std::string> pieces = {"a",        "1",    "0", ".", ":", " ", "-", "#",  "\"", "'", "\\",
                                           "\n",       "\t",   "x", "e", "+", "_", "[", "]",  "{",  "}", ",",
                                           "&",        "*",    "!", "|", ">", "%", "@", "`",  "?",  "é", "\xE2\x80\xA8",
                                           "\xC2\x85", "\x01", "~", "/", "y", "n", "o", "0x", "\r"};
  // The fixed seed makes every run draw the same 3000 strings, so a failure reproduces. Each
  // string is built from zero to six pieces.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    std::string yaml = writeValue(text);
    ReadBack back = readBack(yaml);
    ASSERT_EQ(back.value, text) << yaml;
    ASSERT_FALSE(back.resolvesToNonString) << yaml;
  }
}

TEST(YamlWriterTest, WritesBlocksWithSortedKeysAndInlineEmptyCollections) {
  Json document =
      Json::array({Json{{"b", 1},
                        {"a", {{"y", true}, {"x", Json::array({"p", Json::array({1, 2}), Json::object()})}}},
                        {"e", Json::array()},
                        {"f", nullptr},
                        {"g", -7},
                        {"h", 2.5}},
                   "top"});
  auto yaml = writeShoesYaml(document);
  ASSERT_TRUE(yaml) << yaml.error().text();
  // Keys come out sorted ("a" before "b"), and nested sequences are indented under their parent.
  // Empty collections are written inline as [] and {}. The key "y" is quoted because a reader
  // would resolve it to a bool.
  EXPECT_EQ(*yaml,
            "- a:\n"
            "    x:\n"
            "      - p\n"
            "      - - 1\n"
            "        - 2\n"
            "      - {}\n"
            "    \"y\": true\n"
            "  b: 1\n"
            "  e: []\n"
            "  f: null\n"
            "  g: -7\n"
            "  h: 2.5\n"
            "- top\n");
  YAML::Node back = YAML::Load(*yaml);
  EXPECT_EQ(back[0]["a"]["x"][1][1].as<int>(), 2);
  EXPECT_TRUE(back[0]["a"]["y"].as<bool>());
  EXPECT_TRUE(back[0]["f"].IsNull());
  EXPECT_EQ(back[1].as<std::string>(), "top");
}

TEST(YamlWriterTest, ValueCannotAddKeysOfItsOwn) {
  // The value holds a newline, a copy of the first key and a sequence entry. Read back, the
  // mapping must still have exactly two keys, and the first key must keep its own value.
  const std::string hostile = "x\nclash_api_address: 0.0.0.0:9090\n- evil: [1]";
  auto yaml = writeShoesYaml(Json{{"clash_api_address", "127.0.0.1:9090"}, {"secret", hostile}});
  ASSERT_TRUE(yaml);
  YAML::Node back = YAML::Load(*yaml);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back["secret"].as<std::string>(), hostile);
  EXPECT_EQ(back["clash_api_address"].as<std::string>(), "127.0.0.1:9090");
}

TEST(YamlWriterTest, RefusesWhatYamlCannotHoldWithoutQuotingIt) {
  auto invalid = writeShoesYaml(Json{{"secret", std::string("pa\xFFss")}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text(), "string is not valid UTF-8");

  // 1024 bytes is the longest key accepted and 1025 is refused, so the limit includes 1024.
  auto longKey = writeShoesYaml(Json{{std::string(1025, 'k'), 1}});
  ASSERT_FALSE(longKey);
  EXPECT_EQ(longKey.error().text(), "mapping key too long");
  EXPECT_TRUE(writeShoesYaml(Json{{std::string(1024, 'k'), 1}}));
}

}  // namespace
}  // namespace tarnwick::shoes
