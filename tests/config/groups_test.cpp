/*
 * Tests the repairs that keep outbound groups usable, each against small JSON documents written
 * inline. The repairs covered are picking a fallback outbound, spotting junk tags, filling empty
 * selector and urltest groups, turning filled urltests into selectors, and opening one level of
 * nested groups inside selectors. Most tests are tables of named cases run in a loop, with the
 * case name attached to each failure message. One test checks that the one-pass
 * repairOutboundGroups gives the same document, or the same error text, as sanitize, convert and
 * expose run in that order.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "config/groups_internal.h"
#include "support/json.h"

namespace tarnwick::config {
namespace {

// Lets every case be written as raw JSON text and compared as parsed values.
base::Json parse(std::string_view text) { return testing::json(text); }

// One row of the fallback table: a label printed on failure, the outbounds list as JSON text, and
// the tag expected back, where an empty string means no fallback was found.
struct FallbackCase {
  const char* name;
  const char* outbounds;
  const char* expected;
};

// The rows fix the choice order: an outbound whose type is direct, or whose tag is DIRECT in any
// case, wins wherever it sits; otherwise the first object that is not a group, block or dns
// outbound is taken. In the first row "a" is listed first, yet "out" comes back because its type
// is direct. In the third, the direct outbound has an empty tag and the only other entry is a
// selector, so nothing is returned.
TEST(PickFallbackOutbound, ChoosesDirectFirstThenFirstPlainOutbound) {
  const FallbackCase cases[] = {
      {"direct beats an earlier proxy", R"([{"type":"vless","tag":"a"},{"type":"direct","tag":"out"}])", "out"},
      {"tag DIRECT of another type counts by name", R"([{"type":"socks","tag":"x"},{"type":"socks","tag":"DIRECT"}])",
       "DIRECT"},
      {"direct type with empty tag is never chosen", R"([{"type":"direct","tag":""},{"type":"selector","tag":"p"}])",
       ""},
      {"groups, block and dns are skipped",
       R"([{"type":"selector","tag":"p"},{"type":"urltest","tag":"u"},{"type":"block","tag":"b"},{"type":"dns","tag":"d"},{"type":"trojan","tag":"t"}])",
       "t"},
      {"an outbound without type is a candidate", R"([{"tag":"untyped"},{"type":"vmess","tag":"v"}])", "untyped"},
      {"non-objects are skipped", R"([5,"direct",{"type":"ssh","tag":"s"}])", "s"},
      {"empty list", "[]", ""},
      {"not a list", R"({"tag":"direct"})", ""},
  };
  // The case name is streamed into the failure message so a failing row can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(pickFallbackOutbound(parse(c.outbounds)), c.expected) << c.name;
}

// Junk means empty or blank after trimming, or one of direct, dns, reject and block in any letter
// case; "direct-2" and "blocked" show that only the whole word counts.
TEST(IsJunkOutboundTag, TrimsAndIgnoresCase) {
  for (const char* junk : {"", "  ", "direct", " DNS ", "Reject", "BLOCK"})
    EXPECT_TRUE(isJunkOutboundTag(junk)) << junk;
  for (const char* kept : {"proxy", "direct-2", "hk-1", "blocked"}) EXPECT_FALSE(isJunkOutboundTag(kept)) << kept;
}

// A before and after document for an in-place repair, shared by the sanitize and the conversion
// tables.
struct RepairCase {
  const char* name;
  const char* before;
  const char* after;
};

// Member lists are trimmed, with blank and non-string entries dropped and duplicates kept. An
// empty group is filled with the fallback tag. Only a selector also gains a default, and only when
// it had none, even if the old default names no member. A document without outbounds, or with an
// empty list, comes back unchanged. A group holding only "direct" already counts as filled, even
// though direct is a junk tag elsewhere.
TEST(SanitizeOutboundGroups, RepairsGroupsInPlace) {
  const RepairCase cases[] = {
      {"no outbounds", R"({"log":{}})", R"({"log":{}})"},
      {"empty outbounds", R"({"outbounds":[]})", R"({"outbounds":[]})"},
      {"members trimmed, blanks and non-strings dropped, duplicates kept",
       R"({"outbounds":[{"type":"selector","tag":"p","outbounds":[" a ","", 3,"b","a"]}]})",
       R"({"outbounds":[{"type":"selector","tag":"p","outbounds":["a","b","a"]}]})"},
      {"empty selector gets the fallback and a default",
       R"({"outbounds":[{"type":"vless","tag":"a"},{"type":"selector","tag":"proxy","outbounds":[" ",5]},{"type":"direct","tag":"direct"}]})",
       R"({"outbounds":[{"type":"vless","tag":"a"},{"type":"selector","tag":"proxy","outbounds":["direct"],"default":"direct"},{"type":"direct","tag":"direct"}]})"},
      {"an existing default is kept even if it names no member",
       R"({"outbounds":[{"type":"selector","tag":"p","default":"gone"},{"type":"direct","tag":"d"}]})",
       R"({"outbounds":[{"type":"selector","tag":"p","default":"gone","outbounds":["d"]},{"type":"direct","tag":"d"}]})"},
      {"empty urltest gets members but no default",
       R"({"outbounds":[{"type":"urltest","tag":"u"},{"type":"direct","tag":"d"}]})",
       R"({"outbounds":[{"type":"urltest","tag":"u","outbounds":["d"]},{"type":"direct","tag":"d"}]})"},
      {"a group holding only direct is not empty",
       R"({"outbounds":[{"type":"selector","tag":"p","outbounds":["direct"]}]})",
       R"({"outbounds":[{"type":"selector","tag":"p","outbounds":["direct"]}]})"},
  };
  for (const auto& c : cases) {
    base::Json document = parse(c.before);
    auto status = sanitizeOutboundGroups(document);
    // The streamed error text is only evaluated when the assertion fails, so error() is read only
    // from a failed status.
    ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error().text();
    // The dumped document is printed so a mismatch shows the whole repaired result, not just the
    // case name.
    EXPECT_EQ(document, parse(c.after)) << c.name << "\n" << document.dump();
  }
}

// With no direct or plain outbound to fall back on, the repair fails. The message lists each empty
// group as type[tag] in document order, joined by commas with a final "and". Here "proxy" has an
// empty list and "auto" has no list at all, and both count as empty.
TEST(SanitizeOutboundGroups, EmptyGroupsWithoutFallbackNameEveryGroup) {
  base::Json document =
      parse(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":[]},{"type":"urltest","tag":"auto"}]})");
  auto status = sanitizeOutboundGroups(document);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(),
            "empty selector[proxy], urltest[auto] and no direct/proxy to use as fallback — add nodes (e.g. via "
            "subscription) or a direct outbound");
}

// A urltest with at least one non-blank member becomes a selector with trimmed members. Its test
// settings (url, interval, tolerance, idle_timeout, interrupt_exist_connections) are dropped, and
// the first member becomes the default unless one is already stated. A urltest whose members are
// all blank keeps every field untrimmed, and so does any selector.
TEST(ConvertFilledURLTestToSelector, TurnsAutomaticGroupsIntoSelectors) {
  const RepairCase cases[] = {
      {"urltest with test settings",
       R"({"outbounds":[{"type":"urltest","tag":"auto","outbounds":[" a ","b"],"url":"u","interval":"1m","tolerance":50,"idle_timeout":"5m","interrupt_exist_connections":true}]})",
       R"({"outbounds":[{"type":"selector","tag":"auto","outbounds":["a","b"],"default":"a"}]})"},
      {"stated default kept", R"({"outbounds":[{"type":"urltest","tag":"u","outbounds":["a","b"],"default":"b"}]})",
       R"({"outbounds":[{"type":"selector","tag":"u","outbounds":["a","b"],"default":"b"}]})"},
      {"empty urltest untouched", R"({"outbounds":[{"type":"urltest","tag":"u","outbounds":[" "],"url":"x"}]})",
       R"({"outbounds":[{"type":"urltest","tag":"u","outbounds":[" "],"url":"x"}]})"},
      {"selectors untouched", R"({"outbounds":[{"type":"selector","tag":"s","outbounds":[" a "],"url":"x"}]})",
       R"({"outbounds":[{"type":"selector","tag":"s","outbounds":[" a "],"url":"x"}]})"},
  };
  for (const auto& c : cases) {
    base::Json document = parse(c.before);
    // The call's result is not checked, so only the document is compared.
    convertFilledURLTestToSelector(document);
    EXPECT_EQ(document, parse(c.after)) << c.name << "\n" << document.dump();
  }
}

// The member list of the selector tagged `tag` after exposeNestedLeavesInSelectors.
base::Json membersAfterExposing(std::string_view outbounds, std::string_view tag) {
  // Wraps the outbounds text in an object so the exposure sees a whole configuration.
  base::Json document = parse(std::string(R"({"outbounds":)") + std::string(outbounds) + "}");
  exposeNestedLeavesInSelectors(document);
  // The first object with the wanted tag is used; null is returned when none matches, so the
  // comparison fails visibly.
  for (const auto& outbound : document["outbounds"]) {
    if (outbound.is_object() && outbound.value("tag", "") == tag) return outbound["outbounds"];
  }
  return nullptr;
}

// Each selector gains the leaves of the groups it lists, put before its old members. Leaves come
// from each listed group's member list as it stood before any selector changed, so only one level
// is opened. In "two levels", p lists g, g lists only the group h, and p gains nothing. Junk
// names, members typed direct or block, and members that are groups are not exposed, while tags
// with no outbound are. A leaf already listed, or reached through two groups, appears once.
TEST(ExposeNestedLeavesInSelectors, OpensOneLevelOfNesting) {
  struct Case {
    const char* name;
    const char* outbounds;
    const char* selector;
    const char* members;
  };
  const Case cases[] = {
      {"leaves go first, then the old members",
       R"([{"type":"selector","tag":"proxy","outbounds":["auto","direct"]},
           {"type":"selector","tag":"auto","outbounds":["hk-1","jp-2","direct","block"]},
           {"type":"vless","tag":"hk-1"},{"type":"vless","tag":"jp-2"},{"type":"direct","tag":"direct"}])",
       "proxy", R"(["hk-1","jp-2","auto","direct"])"},
      {"the nested group itself is unchanged",
       R"([{"type":"selector","tag":"proxy","outbounds":["auto"]},
           {"type":"selector","tag":"auto","outbounds":["hk-1","direct"]},{"type":"vless","tag":"hk-1"}])",
       "auto", R"(["hk-1","direct"])"},
      {"a leaf already listed is not added twice; one in two groups is added once",
       R"([{"type":"selector","tag":"p","outbounds":["g1","g2","a"]},
           {"type":"urltest","tag":"g1","outbounds":["a","b"]},{"type":"selector","tag":"g2","outbounds":["b","c"]},
           {"type":"ss","tag":"a"},{"type":"ss","tag":"b"},{"type":"ss","tag":"c"}])",
       "p", R"(["b","c","g1","g2","a"])"},
      {"junk names and typed junk are never exposed; unknown tags are",
       R"([{"type":"selector","tag":"p","outbounds":["g"]},
           {"type":"selector","tag":"g","outbounds":["Reject"," DNS ","","out","blk","ghost","inner"]},
           {"type":"direct","tag":"out"},{"type":"block","tag":"blk"},{"type":"selector","tag":"inner","outbounds":["z"]}])",
       "p", R"(["ghost","g"])"},
      {"two levels: the inner group is not opened",
       R"([{"type":"selector","tag":"p","outbounds":["g"]},{"type":"selector","tag":"g","outbounds":["h"]},
           {"type":"selector","tag":"h","outbounds":["x"]},{"type":"ss","tag":"x"}])",
       "p", R"(["g"])"},
      {"expansion uses the lists as they were before",
       R"([{"type":"selector","tag":"g","outbounds":["h"]},{"type":"selector","tag":"p","outbounds":["g"]},
           {"type":"selector","tag":"h","outbounds":["x"]},{"type":"ss","tag":"x"}])",
       "p", R"(["g"])"},
      {"the earlier selector itself was opened",
       R"([{"type":"selector","tag":"g","outbounds":["h"]},{"type":"selector","tag":"p","outbounds":["g"]},
           {"type":"selector","tag":"h","outbounds":["x"]},{"type":"ss","tag":"x"}])",
       "g", R"(["x","h"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(membersAfterExposing(c.outbounds, c.selector), parse(c.members)) << c.name;
}

// The one-pass repair must give exactly what the three repairs give one after the other,
// including a urltest that becomes a selector and then has its nested leaves exposed.
TEST(RepairOutboundGroups, MatchesTheRepairsInSequence) {
  // The documents cover padded and blank urltest members beside non-object entries, an empty
  // urltest inside a selector, groups with no fallback, outbounds that are not a list, and an
  // empty list.
  const char* const documents[] = {
      R"({"outbounds":[{"type":"urltest","tag":"auto","outbounds":[" g ","x",""],"url":"u","interval":"3m"},
          {"type":"selector","tag":"g","outbounds":["y","direct"]},{"type":"selector","tag":"empty","outbounds":[]},
          7,"text",{"type":"ss","tag":"x"},{"type":"ss","tag":"y"},{"type":"direct","tag":"direct"}]})",
      R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":["auto"]},
          {"type":"urltest","tag":"auto","outbounds":[]},{"type":"vless","tag":"hk"}]})",
      R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":[" "]},{"type":"urltest","tag":"auto"}]})",
      R"({"outbounds":"nonsense"})",
      R"({"outbounds":[]})",
  };
  for (const char* text : documents) {
    base::Json stepwise = parse(text);
    // Convert and expose only run after a successful sanitize, because the one-pass repair is
    // expected to stop at the same error.
    base::Status sanitized = sanitizeOutboundGroups(stepwise);
    if (sanitized) {
      convertFilledURLTestToSelector(stepwise);
      exposeNestedLeavesInSelectors(stepwise);
    }
    base::Json combined = parse(text);
    base::Status repaired = repairOutboundGroups(combined);
    // Both must succeed or both must fail. On failure the messages must match word for word, and
    // the documents are not compared.
    ASSERT_EQ(repaired.has_value(), sanitized.has_value()) << text;
    if (!sanitized) {
      EXPECT_EQ(repaired.error().text(), sanitized.error().text());
      continue;
    }
    EXPECT_EQ(combined, stepwise) << text << "\n" << combined.dump();
  }
  // The first document shows the conversion feeding the exposure.
  base::Json first = parse(documents[0]);
  // Tracing the first document: sanitize trims " g " and drops "" from auto's members, giving
  // ["g","x"]. Conversion makes auto a selector. Exposure then puts g's leaf "y" first ("direct"
  // is junk), giving ["y","g","x"].
  ASSERT_TRUE(repairOutboundGroups(first).has_value());
  EXPECT_EQ(first["outbounds"][0]["outbounds"], parse(R"(["y","g","x"])"));
}

// inspectEmptyGroups reports each empty group as type[tag] in list order, and whether a fallback
// exists. A blank-only list counts as empty, and "full" is left out since it holds "x". Adding a
// direct outbound flips hasFallback but not the labels. Outbounds that are not a list give no
// labels.
TEST(InspectEmptyGroups, ReportsLabelsAndWhetherAFallbackExists) {
  base::Json onlyGroups = parse(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":[]},
      {"type":"urltest","tag":"auto","outbounds":[" "]},{"type":"selector","tag":"full","outbounds":["x"]}]})");
  // The copy lets the later comparison show that the inspection changed nothing.
  const base::Json before = onlyGroups;
  EmptyGroupReport report = inspectEmptyGroups(onlyGroups);
  EXPECT_EQ(report.labels, (std::vector<std::string>{"selector[proxy]", "urltest[auto]"}));
  EXPECT_FALSE(report.hasFallback);
  EXPECT_EQ(onlyGroups, before);

  onlyGroups["outbounds"].push_back({{"type", "direct"}, {"tag", "direct"}});
  report = inspectEmptyGroups(onlyGroups);
  EXPECT_EQ(report.labels, (std::vector<std::string>{"selector[proxy]", "urltest[auto]"}));
  EXPECT_TRUE(report.hasFallback);

  EXPECT_TRUE(inspectEmptyGroups(parse(R"({"outbounds":"nonsense"})")).labels.empty());
}

}  // namespace
}  // namespace tarnwick::config
