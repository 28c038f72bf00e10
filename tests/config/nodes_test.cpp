/*
 * Tests node editing on a real config.json in a sandboxed data directory. The operations covered
 * are adding share-link nodes under free tags to the main "proxy" selector, removing nodes along
 * with every reference to them, listing switchable nodes, and recording a selector's default.
 * uniqueTag and isJunkTag are tested directly; the NodesTest fixture writes the file, runs one
 * call, and reads the stored JSON back for each assertion. Failure cases check that a missing,
 * unparsable or null file keeps its bytes. The last test checks that edits which change nothing
 * keep both the content and the modification time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/files.h"
#include "base/json.h"
#include "config/nodes_internal.h"
#include "support/json.h"
#include "support/sandbox.h"

namespace tarnwick::config {
namespace {

base::Json parse(std::string_view text) { return testing::json(text); }

// A minimal vless node whose outbound tag equals its name, with a fixed server unless one is
// given.
sharelink::Node node(std::string tag, std::string server = "198.51.100.7") {
  return {tag, {{"type", "vless"}, {"tag", tag}, {"server", server}, {"server_port", 443}}};
}

// uniqueTag trims the proposal and uses "node" when nothing is left. If that name is taken, it
// appends -2, -3 and so on until a tag is free. "a" yields "a-3" because "a" and "a-2" are taken;
// blank input yields "node-2" because "node" is used.
TEST(UniqueTag, TrimsThenNumbers) {
  std::unordered_set<std::string> used{"a", "a-2", "node", "b"};
  EXPECT_EQ(uniqueTag("  fresh ", used), "fresh");
  EXPECT_EQ(uniqueTag("a", used), "a-3");
  EXPECT_EQ(uniqueTag(" \t", used), "node-2");
  EXPECT_EQ(uniqueTag("b ", used), "b-2");

  // With every short form taken the search goes on past the set's size, never giving a
  // used tag.
  std::unordered_set<std::string> crowded{"x"};
  for (int n = 2; n <= 999; ++n) crowded.insert("x-" + std::to_string(n));
  // After the loop the set holds 999 tags, so this adds "x-1000" and the next line adds "x-1001".
  // The first free suffix is then 1002.
  crowded.insert("x-" + std::to_string(crowded.size() + 1));
  crowded.insert("x-" + std::to_string(crowded.size() + 1));
  std::string tag = uniqueTag("x", crowded);
  EXPECT_FALSE(crowded.contains(tag)) << tag;
  EXPECT_EQ(tag, "x-1002");
}

TEST(IsJunkTag, MatchesTheGroupVocabulary) {
  // Junk is direct, dns, block or reject in any case with surrounding spaces trimmed, plus the
  // empty string; "directly" does not match.
  for (const char* junk : {"direct", " DNS", "Block ", "REJECT", ""}) EXPECT_TRUE(isJunkTag(junk)) << junk;
  for (const char* kept : {"proxy", "directly", "hk"}) EXPECT_FALSE(isJunkTag(kept)) << kept;
}

// Each accessor rereads config.json, so assertions see what was stored on disk rather than an
// in-memory copy.
class NodesTest : public testing::SandboxedTest {
 protected:
  std::filesystem::path file() const { return dataDir() / "config.json"; }
  void write(std::string_view text) const { testing::writeFile(file(), text); }
  base::Json stored() const { return parse(testing::readFile(file())); }
  // The member list of the first selector tagged `tag` in the stored file.
  base::Json selector(std::string_view tag = "proxy") const {
    const base::Json document = stored();
    for (const auto& outbound : document["outbounds"]) {
      if (outbound.value("type", "") == "selector" && outbound.value("tag", "") == tag) return outbound;
    }
    return nullptr;
  }
  std::vector<std::string> add(std::vector<sharelink::Node> nodes) {
    // The loop after this call shows each chosen tag is written back into the node's outbound.
    // Since nodes is a by-value copy, the caller's list is left alone.
    auto tags = AddNodesToConfigFile(file(), nodes);
    EXPECT_TRUE(tags.has_value()) << tags.error().text();
    for (std::size_t i = 0; tags && i < nodes.size(); ++i) EXPECT_EQ(nodes[i].Outbound["tag"], (*tags)[i]);
    // Gives an empty list on failure, after the EXPECT above has already marked the test failed.
    return tags.value_or(std::vector<std::string>{});
  }
};

// New nodes go after the existing "proxy" members, "direct" is moved to the end, and the last node
// added becomes the default. Adding "B" again gives "B-2" because B is taken. The 6 outbounds are
// the 4 written plus C and B-2. Blank names become "node", then "node-2"; a later batch goes on at
// "node-3" because the earlier tags are now stored.
TEST_F(NodesTest, AddsUnderFreeTagsAndKeepsDirectLast) {
  write(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["auto","direct","B"]},
                         {"type":"vless","tag":"B"},{"type":"urltest","tag":"auto","outbounds":["B"]},
                         {"type":"direct","tag":"direct"}],"route":{"final":"direct"}})");
  EXPECT_EQ(add({node("C")}), (std::vector<std::string>{"C"}));
  EXPECT_EQ(selector()["outbounds"], parse(R"(["auto","B","C","direct"])"));
  EXPECT_EQ(selector()["default"], "C");
  EXPECT_EQ(add({node("B")}), (std::vector<std::string>{"B-2"}));
  EXPECT_EQ(selector()["outbounds"], parse(R"(["auto","B","C","B-2","direct"])"));
  EXPECT_EQ(selector()["default"], "B-2");
  EXPECT_EQ(stored()["route"]["final"], "direct");
  EXPECT_EQ(stored()["outbounds"].size(), 6u);

  EXPECT_EQ(add({node(" "), node("")}), (std::vector<std::string>{"node", "node-2"}));
  EXPECT_EQ(add({node("")}), (std::vector<std::string>{"node-3"}));
}

// Only string members survive, so 5 and null are dropped. A proposed tag already in the member
// list is not added again, even when no outbound carried it. When nothing joins, "direct" stays
// where it was. A member list that is not an array is replaced by the new tags plus "direct". The
// default is always the last tag returned, even "ghost" when it did not join.
TEST_F(NodesTest, AddKeepsOnlyStringMembersAndSkipsNamesAlreadyListed) {
  struct Case {
    const char* name;
    const char* members;
    std::vector<const char*> proposed;
    const char* expectedMembers;
  };
  const Case cases[] = {
      {"a listed name without an outbound does not join twice",
       R"(["A",5,"ghost","direct"])",
       {"ghost", "new"},
       R"(["A","ghost","new","direct"])"},
      {"nothing joins: the strings stay as they are",
       R"(["ghost",null,"direct","A"])",
       {"ghost"},
       R"(["ghost","direct","A"])"},
      {"a list of another kind starts afresh", R"("A")", {"new"}, R"(["new","direct"])"},
  };
  for (const auto& c : cases) {
    // Each case rewrites the whole file, so no case sees an earlier case's edits.
    write(std::string(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":)") + c.members +
          R"(},{"type":"vless","tag":"A"},{"type":"direct","tag":"direct"}]})");
    std::vector<sharelink::Node> nodes;
    for (const char* tag : c.proposed) nodes.push_back(node(tag));
    auto tags = AddNodesToConfigFile(file(), nodes);
    ASSERT_TRUE(tags.has_value()) << c.name;
    EXPECT_EQ(selector()["outbounds"], parse(c.expectedMembers)) << c.name;
    EXPECT_EQ(selector()["default"], tags->back()) << c.name;
  }
}

// Matching is case-sensitive, so "Proxy" is not reused. A new "proxy" selector is placed first, a
// "direct" outbound is appended, and the node follows it. A route with final "proxy" and
// auto_detect_interface is created.
TEST_F(NodesTest, CreatesTheMainSelectorWhenMissing) {
  write(R"({"outbounds":[{"type":"selector","tag":"Proxy","outbounds":["x"]},{"type":"vless","tag":"x"}]})");
  EXPECT_EQ(add({node("A")}), (std::vector<std::string>{"A"}));
  EXPECT_EQ(stored()["outbounds"], parse(R"([
      {"type":"selector","tag":"proxy","outbounds":["A","direct"],"default":"A"},
      {"type":"selector","tag":"Proxy","outbounds":["x"]},{"type":"vless","tag":"x"},
      {"type":"direct","tag":"direct"},
      {"type":"vless","tag":"A","server":"198.51.100.7","server_port":443}])"));
  EXPECT_EQ(stored()["route"], parse(R"({"final":"proxy","auto_detect_interface":true})"));
}

TEST_F(NodesTest, NodesNeverTakeTheTagsOfCreatedOutbounds) {
  write(R"({"log":{}})");
  // Tags created during the add count as taken, so nodes named proxy and direct get -2 even though
  // the file had no outbounds.
  EXPECT_EQ(add({node("proxy"), node("direct")}), (std::vector<std::string>{"proxy-2", "direct-2"}));
  EXPECT_EQ(selector()["outbounds"], parse(R"(["proxy-2","direct-2","direct"])"));
}

// Even an empty batch sets route.final to "proxy" when it is an empty string or null, keeping
// other keys. A non-string such as 7 is left as is. A route that is not an object is replaced by a
// fresh one.
TEST_F(NodesTest, RouteFinalIsFilledOnlyWhenEmpty) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"final":"direct"})", R"({"final":"direct"})"},
      {R"({"final":""})", R"({"final":"proxy"})"},
      {R"({"final":null,"rules":[]})", R"({"final":"proxy","rules":[]})"},
      {R"({"final":7})", R"({"final":7})"},
      {R"("nonsense")", R"({"final":"proxy","auto_detect_interface":true})"},
  };
  for (const auto& [route, expected] : cases) {
    write(std::string(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["direct"]}],"route":)") + route +
          "}");
    add({});
    EXPECT_EQ(stored()["route"], parse(expected)) << route;
    // An empty batch changes no members and no default.
    EXPECT_EQ(selector()["outbounds"], parse(R"(["direct"])"));
    EXPECT_FALSE(selector().contains("default"));
  }
}

TEST_F(NodesTest, AddFailuresChangeNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    const char* prefix;
  };
  // A missing file fails with a message starting "open", and bad or null JSON fails with "parse
  // config: ".
  const Case cases[] = {
      {"missing", std::nullopt, "open"},
      {"bad JSON", std::string("{"), "parse config: "},
      {"literal null", std::string("null"), "parse config: "},
  };
  for (const auto& c : cases) {
    // Removing first makes the "missing" case really have no file; the other cases then write
    // their own content.
    std::filesystem::remove(file());
    if (c.content) write(*c.content);
    std::vector<sharelink::Node> nodes{node("A")};
    auto tags = AddNodesToConfigFile(file(), nodes);
    ASSERT_FALSE(tags.has_value()) << c.name;
    EXPECT_TRUE(tags.error().text().starts_with(c.prefix)) << c.name << ": " << tags.error().text();
    if (c.content) {
      EXPECT_EQ(testing::readFile(file()), *c.content) << c.name;
    }
  }
  write(R"({"log":{}})");
  // An outbound that is an array rather than an object makes the add fail without writing the
  // file.
  std::vector<sharelink::Node> bad{{"x", base::Json::array({1})}};
  EXPECT_FALSE(AddNodesToConfigFile(file(), bad).has_value());
  EXPECT_EQ(testing::readFile(file()), R"({"log":{}})");
}

// The wrappers resolve ActiveConfig to the config.json the fixture wrote. RemoveNodesFromConfig
// returns the count removed, and RemoveNodeFromConfig fails with a quoted "not found" message once
// the tag is gone.
TEST_F(NodesTest, ActiveConfigWrappersUseTheSettings) {
  AppSettings settings;
  settings.ActiveConfig = "config.json";
  write(R"({"outbounds":[{"type":"direct","tag":"direct"}]})");
  std::vector<sharelink::Node> nodes{node("A"), node("B")};
  auto tags = AddNodesToActiveConfig(settings, nodes);
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(*RemoveNodesFromConfig(settings, {"A"}), 1);
  EXPECT_TRUE(RemoveNodeFromConfig(settings, "B").has_value());
  auto missing = RemoveNodeFromConfig(settings, "B");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "node \"B\" not found");
}

// Removing " B " trims the name, deletes the vless B, and drops "B" from every member list,
// including the group tagged B. That group and the non-object "raw" both stay. The proxy default,
// which named B, moves to the next non-junk member; it becomes "direct" when that is all that is
// left, and is removed when the list is empty. Once any name is removed, non-string members go
// too, but a list without strings is left unchanged.
TEST_F(NodesTest, RemoveTakesOutboundsAndReferencesAndPicksNewDefaults) {
  struct Case {
    const char* name;
    const char* members;
    const char* expectedMembers;
    const char* expectedDefault;  // nullptr: no default
  };
  const Case cases[] = {
      {"next real member", R"(["B","direct","C"])", R"(["direct","C"])", "C"},
      {"only direct left", R"(["B","direct"])", R"(["direct"])", "direct"},
      {"nothing left", R"(["B"])", "[]", nullptr},
      {"other kinds go once any name is listed", R"([1,"B",{"x":1},"C"])", R"(["C"])", "C"},
      {"a list without names is left alone", R"([1,null])", "[1,null]", nullptr},
  };
  for (const auto& c : cases) {
    write(
        std::string(R"({"outbounds":[{"type":"selector","tag":"proxy","default":"B","outbounds":)") + c.members +
        R"(},{"type":"selector","tag":"B","outbounds":["B"]},{"type":"vless","tag":"B"},{"type":"vless","tag":"C"},)" +
        R"("raw",{"type":"direct","tag":"direct"}]})");
    auto removed = RemoveNodesFromConfigFile(file(), {" B "});
    ASSERT_TRUE(removed.has_value()) << c.name;
    EXPECT_EQ(*removed, 1) << c.name;
    base::Json proxy = selector();
    EXPECT_EQ(proxy["outbounds"], parse(c.expectedMembers)) << c.name;
    if (c.expectedDefault == nullptr) {
      EXPECT_FALSE(proxy.contains("default")) << c.name;
    } else {
      EXPECT_EQ(proxy["default"], c.expectedDefault) << c.name;
    }
    // The group tagged B stays, emptied of its reference; the vless B goes; "raw" stays.
    EXPECT_EQ(selector("B")["outbounds"], parse("[]")) << c.name;
    std::vector<std::string> tags;
    const base::Json document = stored();
    for (const auto& outbound : document["outbounds"])
      tags.push_back(outbound.is_object() ? outbound.value("tag", "") : "*");
    EXPECT_EQ(tags, (std::vector<std::string>{"proxy", "B", "C", "*", "direct"})) << c.name;
  }
}

// Junk tags are ignored, so the count is 0 and the file is not rewritten. The count is of distinct
// tags found as an outbound or a member. Here "A" (both) and "ghost" (member only) give 2, while
// "nowhere" and the repeated "A" add nothing.
TEST_F(NodesTest, RemoveCountsTagsFoundAndIgnoresJunk) {
  const std::string text = R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["A","ghost","direct"]},
                                            {"type":"vless","tag":"A"},{"type":"direct","tag":"direct"}]})";
  write(text);
  auto nothing = RemoveNodesFromConfigFile(file(), {"direct", "DNS", "  ", "reject"});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(*nothing, 0);
  EXPECT_EQ(testing::readFile(file()), text) << "the file is not touched";

  // A tag that only a group mentions still counts; an unknown one does not.
  auto removed = RemoveNodesFromConfigFile(file(), {"A", "ghost", "nowhere", "A"});
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(*removed, 2);
  EXPECT_EQ(selector()["outbounds"], parse(R"(["direct"])"));

  // A null file fails to parse and is not rewritten.
  write("null");
  auto nullFile = RemoveNodesFromConfigFile(file(), {"A"});
  ASSERT_FALSE(nullFile.has_value());
  EXPECT_TRUE(nullFile.error().text().starts_with("parse config: "));
  EXPECT_EQ(testing::readFile(file()), "null");
}

// The selector tagged exactly "proxy" wins. Failing that, one tagged proxy in another case is
// used, and otherwise the first selector. If the "proxy" tag belongs to a urltest, the result is
// empty even though Main exists. A default is only reported when it is a string, so 7 gives "".
// Junk names, groups, direct or blackhole typed outbounds and non-strings are skipped. Unknown
// tags, untyped outbounds and ordinary nodes are kept in order.
TEST_F(NodesTest, ListingChoosesTheSelectorAndSkipsGroupsAndJunk) {
  struct Case {
    const char* name;
    const char* outbounds;
    const char* selector;
    std::vector<std::string> tags;
    const char* defaultTag;
  };
  const Case cases[] = {
      {"proxy that is a urltest gives nothing",
       R"([{"type":"urltest","tag":"proxy","outbounds":["a"]},{"type":"selector","tag":"Main","outbounds":["a"]}])",
       "",
       {},
       ""},
      {"proxy wins over an earlier selector",
       R"([{"type":"selector","tag":"Main","outbounds":["m"]},{"type":"selector","tag":"proxy","outbounds":["p"],"default":"p"}])",
       "proxy",
       {"p"},
       "p"},
      {"Proxy in other case before the first selector",
       R"([{"type":"selector","tag":"Main","outbounds":["m"]},{"type":"selector","tag":"PROXY","outbounds":["q"]}])",
       "PROXY",
       {"q"},
       ""},
      {"only Main",
       R"([{"type":"selector","tag":"Main","outbounds":["m1","m2"],"default":7}])",
       "Main",
       {"m1", "m2"},
       ""},
      {"junk, groups and typed junk skipped; unknown and untyped kept",
       R"([{"type":"selector","tag":"proxy","outbounds":["DIRECT","Block","dns","reject","auto","out","bh","ghost","plain","n",5]},
           {"type":"urltest","tag":"auto"},{"type":"direct","tag":"out"},{"type":"blackhole","tag":"bh"},
           {"tag":"plain"},{"type":"vless","tag":"n"}])",
       "proxy",
       {"ghost", "plain", "n"},
       ""},
      {"no selector", R"([{"type":"vless","tag":"n"}])", "", {}, ""},
  };
  for (const auto& c : cases) {
    write(std::string(R"({"outbounds":)") + c.outbounds + "}");
    auto menu = ListSwitchableNodes(file());
    ASSERT_TRUE(menu.has_value()) << c.name;
    EXPECT_EQ(menu->selector, c.selector) << c.name;
    std::vector<std::string> tags;
    for (const auto& entry : menu->nodes) {
      tags.push_back(entry.Tag);
      // Every entry names the chosen selector as its group.
      EXPECT_EQ(entry.Group, c.selector);
    }
    EXPECT_EQ(tags, c.tags) << c.name;
    EXPECT_EQ(menu->defaultTag, c.defaultTag) << c.name;
  }
  // "[1]" parses, but the listing fails with a message starting "json: " rather than the "parse
  // config: " prefix that the edit functions add.
  write("[1]");
  auto bad = ListSwitchableNodes(file());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text().starts_with("json: ")) << "parse errors pass unchanged: " << bad.error().text();
}

// Only the first outbound that is a selector tagged "proxy" gets the default. The urltest before
// it and the selector after it are left alone, and the value need not be a member. A null file
// fails and is not rewritten.
TEST_F(NodesTest, SetSelectorDefaultRecordsTheChoice) {
  write(R"({"outbounds":[{"type":"urltest","tag":"proxy"},{"type":"selector","tag":"proxy","outbounds":["a"]},
                         {"type":"selector","tag":"proxy","outbounds":["b"]}]})");
  ASSERT_TRUE(SetSelectorDefault(file(), "proxy", "not-a-member").has_value());
  base::Json outbounds = stored()["outbounds"];
  EXPECT_FALSE(outbounds[0].contains("default"));
  EXPECT_EQ(outbounds[1]["default"], "not-a-member");
  EXPECT_FALSE(outbounds[2].contains("default"));

  write("null");
  EXPECT_FALSE(SetSelectorDefault(file(), "proxy", "a").has_value());
  EXPECT_EQ(testing::readFile(file()), "null");
}

// An edit that changes nothing leaves the file as the user wrote it: same bytes, same
// modification time, no rewrite in the program's own format.
TEST_F(NodesTest, EditsThatChangeNothingNeverWrite) {
  struct Case {
    const char* name;
    const char* text;
    // Returns true when the call gave the expected no-change result: a count of 0 or a success.
    std::function<bool()> edit;
  };
  const char* selectorFile =
      R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["a","direct"],"default":"a"},{"type":"vless","tag":"a"}]})";
  const Case cases[] = {
      {"removal from outbounds that are not a list", R"({"outbounds":{"a":{"tag":"a"}},"log":{}})",
       [&] { return RemoveNodesFromConfigFile(file(), {"a"}) == 0; }},
      {"removal without outbounds", R"({"log":{"level":"info"}})",
       [&] { return RemoveNodesFromConfigFile(file(), {"a"}) == 0; }},
      {"removal of unknown tags", selectorFile,
       [&] {
         return RemoveNodesFromConfigFile(file(), {"x", "y"}) == 0;
       }},
      {"the default already chosen", selectorFile,
       [&] { return SetSelectorDefault(file(), "proxy", "a").has_value(); }},
      {"a selector that is not there", selectorFile,
       [&] { return SetSelectorDefault(file(), "main", "a").has_value(); }},
      {"a default for outbounds that are not a list", R"({"outbounds":7})",
       [&] { return SetSelectorDefault(file(), "proxy", "a").has_value(); }},
  };
  // The file time is set two days back so a rewrite during the test would show up as a newer time.
  const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& c : cases) {
    write(c.text);
    std::filesystem::last_write_time(file(), longAgo);
    // As the file system stores it, which may be coarser.
    const auto before = std::filesystem::last_write_time(file());
    EXPECT_TRUE(c.edit()) << c.name;
    EXPECT_EQ(testing::readFile(file()), c.text) << c.name;
    EXPECT_EQ(std::filesystem::last_write_time(file()), before) << c.name << ": the file was rewritten";
  }

  // A removed default that named no member is still a change.
  write(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["b"],"default":"gone"}]})");
  // "gone" matches no outbound or member, so the count is 0. The default that named no member is
  // still replaced by the first member "b", and the file is written.
  EXPECT_EQ(RemoveNodesFromConfigFile(file(), {"gone"}), 0);
  EXPECT_EQ(selector()["default"], "b");
}

}  // namespace
}  // namespace tarnwick::config
