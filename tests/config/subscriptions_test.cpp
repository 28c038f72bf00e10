/*
 * Tests the subscription store, a JSON file in the sandbox data folder that holds the add, tag,
 * remove, load and get operations. Each test starts from an empty folder and checks either the
 * exact bytes on disk or what load reads back. The cases cover how a name is derived from a URL,
 * trimming and deduplication, unknown-URL errors, and broken or blocked files that must stay
 * untouched. The last test checks that concurrent read-modify-write calls from several threads
 * lose no change.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/subscriptions_internal.h"
#include "support/sandbox.h"

namespace tarnwick::config {
namespace {

using testing::readFile;
using testing::writeFile;

// The fixture reads the store file as raw text, so tests can compare exact bytes as well as parsed
// entries.
class SubscriptionsTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    // The data folder must exist before a test writes a file there directly or before the store
    // writes into it.
    std::filesystem::create_directories(dataDir());
  }
  std::filesystem::path file() const { return dataDir() / "subscriptions.json"; }
  std::string content() const { return readFile(file()); }
};

TEST_F(SubscriptionsTest, FileHasFixedKeyOrderAndEscapes) {
  ASSERT_TRUE(AddSubscription("https://sub.example.com:8443/api?token=a&b=<c>"));
  ASSERT_TRUE(SetSubscriptionNodeTags("https://sub.example.com:8443/api?token=a&b=<c>", {"A", "B"}));
  ASSERT_TRUE(AddSubscription("http://x.test/s"));
  EXPECT_EQ(content(), R"({
  "items": [
    {
      "name": "sub.example.com:8443",
      "url": "https://sub.example.com:8443/api?token=a\u0026b=\u003cc\u003e",
      "node_tags": [
        "A",
        "B"
      ]
    },
    {
      "name": "x.test",
      "url": "http://x.test/s"
    }
  ]
})");
  auto loaded = LoadSubscriptions();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<Subscription>{
                         {"sub.example.com:8443", "https://sub.example.com:8443/api?token=a&b=<c>", {"A", "B"}},
                         {"x.test", "http://x.test/s", {}}}));
}

// Removal trims the surrounding spaces before it matches a URL, and it returns the removed entry.
// An empty list is written as null, not as an empty array, and loading reads null back as an empty
// list.
TEST_F(SubscriptionsTest, RemovingTheLastEntryLeavesNullItems) {
  ASSERT_TRUE(AddSubscription("https://a.test/s"));
  auto removed = RemoveSubscription(" https://a.test/s ");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(removed->URL, "https://a.test/s");
  EXPECT_EQ(content(), "{\n  \"items\": null\n}");
  auto loaded = LoadSubscriptions();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
}

// A missing file counts as an empty list, not as an error, so a lookup on it finds nothing.
TEST_F(SubscriptionsTest, MissingFileIsAnEmptyList) {
  auto loaded = LoadSubscriptions();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
  EXPECT_FALSE(GetSubscription("https://a.test/s"));
}

// The name is the host, plus ":port" when a port is given, with IPv6 brackets kept and surrounding
// spaces trimmed. A URL without a scheme, an empty URL or a host with a space all fall back to
// "subscription".
TEST(SubscriptionNameTest, HostWithPortOrFallback) {
  struct Case {
    std::string url;
    std::string name;
  };
  for (const auto& c :
       {Case{"https://a.example:8443/x", "a.example:8443"}, Case{"https://h.test", "h.test"},
        Case{"  http://h.test/p?q=1  ", "h.test"}, Case{"http://[::1]:8080/s", "[::1]:8080"},
        Case{"example.com/sub", "subscription"}, Case{"", "subscription"}, Case{"http://bad host/", "subscription"}}) {
    EXPECT_EQ(subscriptionName(c.url), c.name) << c.url;
  }
}

// Adding trims spaces and tabs. Adding a URL that is already stored updates the entry in place and
// does not append a second one.
TEST_F(SubscriptionsTest, AddingAgainFindsTheTrimmedEntryKeepsTagsAndRefreshesName) {
  auto first = AddSubscription("  https://a.test/s\t");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->URL, "https://a.test/s");
  ASSERT_TRUE(SetSubscriptionNodeTags("https://a.test/s", {"n1"}));

  // The file is overwritten with a stale name, so the re-add must recompute the name from the URL,
  // giving "a.test" instead of "old name", while keeping the stored tags.
  writeFile(file(), R"({"items":[{"name":"old name","url":"https://a.test/s","node_tags":["n1"]}]})");
  auto again = AddSubscription("https://a.test/s");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Subscription{"a.test", "https://a.test/s", {"n1"}}));
  auto loaded = LoadSubscriptions();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<Subscription>{{"a.test", "https://a.test/s", {"n1"}}}));
}

// Tags are trimmed, blank ones are dropped and duplicates are removed in first-seen order, so
// {"A","  "," B ","A",""} becomes {"A","B"}. Setting an empty list removes the node_tags key from
// the file.
TEST_F(SubscriptionsTest, NodeTagsAreTrimmedDedupedAndLeftOutWhenEmpty) {
  ASSERT_TRUE(AddSubscription("https://a.test/s"));
  ASSERT_TRUE(SetSubscriptionNodeTags("https://a.test/s", {"A", "  ", " B ", "A", ""}));
  EXPECT_EQ(GetSubscription("https://a.test/s")->NodeTags, (std::vector<std::string>{"A", "B"}));
  ASSERT_TRUE(SetSubscriptionNodeTags("https://a.test/s", {}));
  EXPECT_EQ(content().find("node_tags"), std::string::npos) << content();
  EXPECT_TRUE(GetSubscription("https://a.test/s")->NodeTags.empty());
}

// An unknown URL gives the error text "subscription not found". With no file present, the failed
// calls create none. With a file present, its bytes stay the same.
TEST_F(SubscriptionsTest, UnknownUrlIsNotFoundAndWritesNothing) {
  auto tagged = SetSubscriptionNodeTags("https://a.test/s", {"A"});
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().text(), "subscription not found");
  auto removed = RemoveSubscription("https://a.test/s");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "subscription not found");
  EXPECT_FALSE(std::filesystem::exists(file()));

  ASSERT_TRUE(AddSubscription("https://b.test/s"));
  const std::string before = content();
  EXPECT_FALSE(RemoveSubscription("https://a.test/s"));
  EXPECT_FALSE(SetSubscriptionNodeTags("https://a.test/s", {"A"}));
  EXPECT_EQ(content(), before);
}

// Every entry with a matching URL is removed, and the returned entry is the last match ("two").
// Entries with other URLs keep their order.
TEST_F(SubscriptionsTest, RemovingADuplicatedUrlRemovesAllAndGivesTheLast) {
  writeFile(file(), R"({"items":[{"name":"one","url":"u"},{"name":"keep","url":"k"},{"name":"two","url":"u"}]})");
  auto removed = RemoveSubscription("u");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->Name, "two");
  auto loaded = LoadSubscriptions();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<Subscription>{{"keep", "k", {}}}));
}

TEST_F(SubscriptionsTest, UnknownKeysAreIgnored) {
  // An extra top-level key, an extra item key and a null node_tags are all accepted, and the null
  // reads as no tags.
  writeFile(file(), R"({"version":2,"items":[{"name":"n","url":"u","extra":[1],"node_tags":null}]})");
  auto loaded = LoadSubscriptions();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(*loaded, (std::vector<Subscription>{{"n", "u", {}}}));
}

TEST_F(SubscriptionsTest, UnreadableFileIsReportedAndNeverReplaced) {
  // The inputs are: not JSON, a root that is not an object, items that is not an array, an item
  // that is not an object, a url that is not a string, node_tags that is not an array, and a tag
  // that is not a string. Each operation must fail, and the file keeps its exact bytes, so a bad
  // file is never replaced by a rewrite.
  for (std::string broken : {"{not json", "[1,2]", R"({"items":5})", R"({"items":[1]})", R"({"items":[{"url":5}]})",
                             R"({"items":[{"url":"u","node_tags":"A"}]})", R"({"items":[{"node_tags":[1]}]})"}) {
    writeFile(file(), broken);
    EXPECT_FALSE(LoadSubscriptions()) << broken;
    EXPECT_FALSE(AddSubscription("https://new.test/s")) << broken;
    EXPECT_FALSE(SetSubscriptionNodeTags("u", {"A"})) << broken;
    EXPECT_FALSE(RemoveSubscription("u")) << broken;
    EXPECT_FALSE(GetSubscription("u")) << broken;
    EXPECT_EQ(content(), broken);
  }
}

TEST_F(SubscriptionsTest, FolderInPlaceOfTheFileIsAnError) {
  // A folder at the file's path makes load, add and save all fail instead of treating the path as
  // missing.
  std::filesystem::create_directories(file());
  EXPECT_FALSE(LoadSubscriptions());
  EXPECT_FALSE(AddSubscription("https://a.test/s"));
  EXPECT_FALSE(SaveSubscriptions({{"n", "u", {}}}));
}

// Four threads each add and tag eight distinct URLs at the same time as the others. Losing any
// write would drop an entry or a tag.
TEST_F(SubscriptionsTest, ConcurrentChangesAllLand) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 8;
  ASSERT_TRUE(AddSubscription("https://tagged.test/s"));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string url = "https://s" + std::to_string(t) + "-" + std::to_string(i) + ".test/sub";
        EXPECT_TRUE(AddSubscription(url));
        EXPECT_TRUE(SetSubscriptionNodeTags(url, {"node-" + std::to_string(t) + "-" + std::to_string(i)}));
      }
    });
  }
  for (auto& thread : threads) thread.join();

  auto loaded = LoadSubscriptions();
  ASSERT_TRUE(loaded);
  // The expected total is 4 * 8 + 1 = 33: the 32 URLs from the threads plus the one tagged entry
  // added before they start.
  EXPECT_EQ(loaded->size(), static_cast<std::size_t>(kThreads * kPerThread + 1));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      auto entry = GetSubscription("https://s" + std::to_string(t) + "-" + std::to_string(i) + ".test/sub");
      ASSERT_TRUE(entry) << t << "/" << i;
      EXPECT_EQ(entry->NodeTags, (std::vector<std::string>{"node-" + std::to_string(t) + "-" + std::to_string(i)}));
    }
  }
}

}  // namespace
}  // namespace tarnwick::config
