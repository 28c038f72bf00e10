/*
 * Tests Autostart against MemoryStore, an in-memory entry store. The executable path comes from a
 * lambda that reads executable_, so a test can move the program between calls. An entry must hold
 * the absolute path in double quotes under kEntryName. Store failures must come back as errors and
 * leave no entry.
 */
#include "autostart/autostart.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "autostart/memory_store.h"
#include "base/files.h"

namespace tarnwick::autostart {
namespace {

// kEntryName is converted once so that entries can be looked up by std::string.
const std::string kName(kEntryName);

class AutostartTest : public ::testing::Test {
 protected:
  // Builds the expected entry: the path is made absolute against the current folder, then wrapped
  // in quotes. Run from /work, bin/tarnwick gives "/work/bin/tarnwick" with its quotes.
  std::string quoted(const std::filesystem::path& path) {
    std::string entry = base::pathToUtf8(std::filesystem::current_path() / path);
    entry.insert(entry.begin(), '"');
    entry.push_back('"');
    return entry;
  }

  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  // Relative on purpose: the entry must hold an absolute path.
  std::filesystem::path executable_ = std::filesystem::path("bin") / "tarnwick";
  // The lambda captures this, so each Enable reads executable_ as it is at that moment.
  Autostart autostart_{store_, [this]() -> base::Result<std::filesystem::path> { return executable_; }};
};

TEST_F(AutostartTest, EnableRegistersTheAbsoluteExecutableInQuotes) {
  EXPECT_FALSE(autostart_.Enabled());
  ASSERT_TRUE(autostart_.Enable().has_value());
  EXPECT_TRUE(autostart_.Enabled());
  // Quoted even though the path holds no space.
  EXPECT_EQ(store_->entry(kName), quoted(executable_));

  // A second Enable overwrites the entry with the new path, which has a space and is still quoted.
  executable_ = std::filesystem::path("My Programs") / "tarnwick";
  ASSERT_TRUE(autostart_.Enable().has_value());
  EXPECT_EQ(store_->entry(kName), quoted(executable_));
}

// Disable succeeds even before anything was registered.
TEST_F(AutostartTest, DisableRemovesTheEntryAndAMissingEntryIsNoError) {
  ASSERT_TRUE(autostart_.Disable().has_value());
  ASSERT_TRUE(autostart_.Enable().has_value());
  ASSERT_TRUE(autostart_.Disable().has_value());
  EXPECT_FALSE(autostart_.Enabled());
  EXPECT_FALSE(store_->entry(kName).has_value());
}

TEST_F(AutostartTest, SetSwitchesBothWays) {
  ASSERT_TRUE(autostart_.Set(true).has_value());
  EXPECT_TRUE(autostart_.Enabled());
  ASSERT_TRUE(autostart_.Set(false).has_value());
  EXPECT_FALSE(autostart_.Enabled());
}

// Enabled only checks that an entry exists, not that it names the current executable. The old path
// stays until Enable writes the new one.
TEST_F(AutostartTest, AMovedProgramStaysRegisteredAtItsOldPlaceUntilEnabledAgain) {
  ASSERT_TRUE(autostart_.Enable().has_value());
  auto oldEntry = quoted(executable_);
  executable_ = std::filesystem::path("moved") / "tarnwick";
  EXPECT_TRUE(autostart_.Enabled());
  EXPECT_EQ(store_->entry(kName), oldEntry);
  ASSERT_TRUE(autostart_.Enable().has_value());
  EXPECT_EQ(store_->entry(kName), quoted(executable_));
}

// A non-text entry under the right name counts as off, any text counts as on, and another
// program's entry is ignored.
TEST_F(AutostartTest, OnlyATextEntryCountsAsEnabled) {
  store_->setNonTextEntry(kName);
  EXPECT_FALSE(autostart_.Enabled());
  store_->setEntry(kName, "anything at all");
  EXPECT_TRUE(autostart_.Enabled());
  store_->setEntry("Another program", "\"x\"");
  store_->setNonTextEntry(kName);
  EXPECT_FALSE(autostart_.Enabled());
}

// An open failure comes back with its text. Set(false) adds the "disable autostart: " prefix. A
// failed write leaves no entry.
TEST_F(AutostartTest, FailuresComeBackUnchangedAndChangeNothing) {
  store_->failOpen(true);
  EXPECT_FALSE(autostart_.Enabled());
  auto enabled = autostart_.Enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error().text(), "open Run: access denied");
  auto disabled = autostart_.Set(false);
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(disabled.error().text(), "disable autostart: open Run: access denied");
  store_->failOpen(false);

  store_->failWrite(true);
  ASSERT_FALSE(autostart_.Set(true).has_value());
  EXPECT_FALSE(store_->entry(kName).has_value());
}

// The lambda's error is returned as it is, with no prefix, and nothing is stored.
TEST_F(AutostartTest, AnExecutablePathThatCannotBeHadIsReportedAsIs) {
  Autostart broken(store_, []() -> base::Result<std::filesystem::path> { return base::fail("no executable"); });
  auto enabled = broken.Enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error().text(), "no executable");
  EXPECT_FALSE(store_->entry(kName).has_value());
}

// Without a lambda, the running test binary itself is registered. Its stem must be
// autostart_tests, which ties the test to that executable name.
TEST(AutostartOwnExecutable, ByDefaultTheRunningProgramIsRegistered) {
  auto store = std::make_shared<MemoryStore>();
  Autostart autostart(store);
  ASSERT_TRUE(autostart.Enable().has_value());
  auto entry = store->entry(kName).value_or("");
  ASSERT_GE(entry.size(), 2u);
  EXPECT_EQ(entry.front(), '"');
  EXPECT_EQ(entry.back(), '"');
  auto path = base::pathFromUtf8(entry.substr(1, entry.size() - 2));
  EXPECT_TRUE(path.is_absolute()) << entry;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << entry;
  EXPECT_EQ(path.stem(), "autostart_tests") << entry;
}

// Without a store, Enabled is false and every change fails with not_supported. Set keeps its
// prefix.
TEST(AutostartWithoutStore, ReportsOffAndRefusesChanges) {
  Autostart autostart(nullptr);
  EXPECT_FALSE(autostart.available());
  EXPECT_FALSE(autostart.Enabled());
  for (auto result : {autostart.Enable(), autostart.Disable()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is(std::errc::not_supported));
  }
  auto set = autostart.Set(false);
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().is(std::errc::not_supported));
  // rfind at position 0 works as a starts-with check.
  EXPECT_EQ(set.error().text().rfind("disable autostart: ", 0), 0u);
}

}  // namespace
}  // namespace tarnwick::autostart
