#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string_view>

#include "i18n/catalogue.h"

namespace tarnwick::i18n {
namespace {

class I18nTest : public ::testing::Test {
 protected:
  void TearDown() override { Set("zh"); }
};

TEST_F(I18nTest, LooksUpTheCurrentLanguage) {
  Set("en");
  EXPECT_EQ(Get(), "en");
  EXPECT_EQ(T(Key::start), "Start");
  Set("zh");
  EXPECT_EQ(T(Key::start), "启动");
}

TEST_F(I18nTest, UnknownLanguagesSelectChinese) {
  for (const char* language : {"fr", "", "EN", "zh-CN"}) {
    Set("en");
    Set(language);
    EXPECT_EQ(Get(), "zh") << language;
  }
}

TEST_F(I18nTest, UnknownKeyGivesTheKey) { EXPECT_EQ(TNamed("no_such_key"), "no_such_key"); }

// Keys are the generated enum: a string, misspelt or not, is not a key.
template <class K>
concept LooksUp = requires(K key) {
  T(key);
};
static_assert(LooksUp<Key>);
static_assert(!LooksUp<const char*>);
static_assert(!LooksUp<std::string_view>);

TEST_F(I18nTest, EachKeyNamesItsOwnEntry) {
  // The enum and the table are generated side by side; a shifted entry would give every
  // later key its neighbour's text.
  const auto entries = catalogue();
  ASSERT_EQ(entries.size(), kKeyCount);
  struct Case {
    Key key;
    std::string_view name;
  };
  for (const auto& [key, name] : {Case{Key::status_stopped, "status_stopped"}, Case{Key::start_failed, "start_failed"},
                                  Case{Key::shoes_dashboard_hint, "shoes_dashboard_hint"}}) {
    EXPECT_EQ(entries[static_cast<std::size_t>(key)].key, name);
    Set("en");
    EXPECT_EQ(T(key), TNamed(name)) << name;
  }
}

TEST_F(I18nTest, FormatsWithTheProductNameAndCounts) {
  Set("en");
  EXPECT_EQ(TName(Key::tooltip_running), "Tarnwick — running");
  EXPECT_EQ(TF(Key::imported_n, 3), "Imported 3 nodes");
  EXPECT_EQ(TF(Key::about, kProductName, "0.2.48"), "About Tarnwick  v0.2.48");
  Set("zh");
  EXPECT_EQ(TName(Key::tooltip_running), "Tarnwick — 运行中");
  EXPECT_EQ(TF(Key::sub_deleted_nodes, "feed", 4), "已删除订阅：feed（并移除 4 个节点）");
}

TEST_F(I18nTest, CatalogueIsCompleteInBothLanguages) {
  std::set<std::string_view> keys;
  for (const auto& entry : catalogue()) {
    EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate key " << entry.key;
    EXPECT_FALSE(entry.english.empty()) << entry.key;
    EXPECT_FALSE(entry.chinese.empty()) << entry.key;
  }
  EXPECT_EQ(keys.size(), 137u);
  // Prefixes end where the caller appends a reason; suffixes start with a dash.
  Set("en");
  EXPECT_EQ(T(Key::start_failed), "Start failed: ");
  EXPECT_EQ(T(Key::imported_restart), " — restarted");
  Set("zh");
  EXPECT_EQ(T(Key::start_failed), "启动失败：");
  EXPECT_EQ(T(Key::tun_elevate_body).find('\n') != std::string::npos, true);
}

}  // namespace
}  // namespace tarnwick::i18n
