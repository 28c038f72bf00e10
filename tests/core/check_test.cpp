/*
 * Tests stripANSI and engine config checking, using the fake-engine build copied under an engine's
 * name. Switches set through the environment make that program fail, add colour codes or reject a
 * key. The sing-box cases cover how the error message is shortened, the shoes cases cover line
 * filtering and a one-time repair of the group key, and one case covers a program that cannot
 * start.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/format.h"
#include "core/manager_internal.h"
#include "engine_fixture.h"
#include "platform/environment.h"

namespace tarnwick::core::testing {
namespace {

using tarnwick::testing::readFile;

// ESC followed by "[" starts a sequence that is dropped up to and including the next letter. A
// lone ESC stays. A sequence with no letter drops the rest of the input. Multibyte text around a
// sequence is kept.
TEST(StripANSI, DropsEscapeSequencesUpToTheirLetter) {
  struct Case {
    std::string input;
    std::string expected;
  };
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"\x1b[31mred\x1b[0m", "red"},
           Case{"a\x1b[1;32;40mb", "ab"},
           Case{"keep \x1b"
                "alone",
                "keep \x1b"
                "alone"},                 // ESC without "[" stays
           Case{"cut \x1b[123", "cut "},  // no letter: the rest goes
           Case{"\x1b[", ""},
           Case{"end\x1b", "end\x1b"},
           Case{"日本\x1b[0m語", "日本語"},
       }) {
    EXPECT_EQ(stripANSI(c.input), c.expected) << base::quote(c.input);
  }
}

class CheckTest : public EngineTest {};

// The reported error is the first line of the engine's output with colour codes stripped. The
// following detail lines are dropped.
TEST_F(CheckTest, SingBoxReportsTheFirstLineWithoutColours) {
  auto engine = installEngine("sing-box", home() / "engines");
  auto config = writeSingBoxConfig();
  EXPECT_TRUE(CheckConfig(engine, config, config.parent_path()).has_value());
  EXPECT_TRUE(CheckConfigForEngine(engines::Engine::SingBox, engine, config, config.parent_path()).has_value());

  setSwitch("FAKE_ENGINE_ANSI", "1");
  setSwitch("FAKE_ENGINE_CHECK_FAIL", "dns: bad server\nmore detail");
  auto checked = CheckConfig(engine, config, config.parent_path());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(), "FATAL[0000] dns: bad server");

  // The message is capped at 400 bytes before the ellipsis. The 12-byte prefix "FATAL[0000] "
  // leaves room for 388 x's.
  setSwitch("FAKE_ENGINE_CHECK_FAIL", std::string(500, 'x'));
  checked = CheckConfig(engine, config, config.parent_path());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(), "FATAL[0000] " + std::string(400 - 12, 'x') + "…");

  // Cut inside a character: the cut moves back to its start.
  setSwitch("FAKE_ENGINE_CHECK_FAIL", std::string(387, 'x') + "日本語日本語");
  checked = CheckConfig(engine, config, config.parent_path());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(), "FATAL[0000] " + std::string(387, 'x') + "…");
}

// A path that does not exist fails at launch. The error must start with "start " and the path,
// which rfind from position 0 checks as a prefix.
TEST_F(CheckTest, AProgramThatCannotRunGivesItsOwnError) {
  auto missing = home() / "no-engine";
  auto config = writeSingBoxConfig();
  auto checked = CheckConfig(missing, config, config.parent_path());
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text().rfind("start " + base::pathToUtf8(missing), 0), 0u) << checked.error().text();
}

// For shoes, each line is trimmed and blank lines are dropped, while every other line is kept in
// order under the "FATAL[0000] " prefix.
TEST_F(CheckTest, ShoesDropsTheDryRunLineAndKeepsTheOthers) {
  auto engine = installEngine("shoes", home() / "engines");
  auto config = writeShoesConfig("type");
  EXPECT_TRUE(CheckConfigForEngine(engines::Engine::Shoes, engine, config, {}).has_value());
  setSwitch("FAKE_ENGINE_CHECK_FAIL", "first problem\n\n  second problem  ");
  auto checked = CheckConfigForEngine(engines::Engine::Shoes, engine, config, {});
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(), "FATAL[0000] first problem\nsecond problem");
}

// When the engine rejects the group key, the check rewrites "<key>: selector" to the other key and
// runs again. Both directions must end in success, with only the new key in the file.
TEST_F(CheckTest, ShoesRepairsTheRejectedGroupKeyOnce) {
  auto engine = installEngine("shoes", home() / "engines");
  struct Case {
    const char* rejected;
    std::string written;
    std::string repaired;  // empty: the file stays as written and the check fails
  };
  for (const Case& c : {
           Case{"strategy", "strategy", "type"},
           Case{"type", "type", "strategy"},
       }) {
    setSwitch("FAKE_ENGINE_REJECT_KEY", c.rejected);
    auto config = writeShoesConfig(c.written);
    std::string before = readFile(config);
    auto checked = CheckConfigForEngine(engines::Engine::Shoes, engine, config, {});
    ASSERT_TRUE(checked.has_value()) << c.rejected << ": " << checked.error().text();
    std::string after = readFile(config);
    EXPECT_NE(after.find(c.repaired + ": selector"), std::string::npos) << after;
    EXPECT_EQ(after.find(c.written + ": selector"), std::string::npos) << after;
  }

  // Without "strategy: selector" in it the file is left alone and the first error stands.
  setSwitch("FAKE_ENGINE_REJECT_KEY", "strategy");
  auto config = writeShoesConfig("type");
  std::string content = readFile(config) + "- strategy: urltest\n";
  tarnwick::testing::writeFile(config, content);
  auto checked = CheckConfigForEngine(engines::Engine::Shoes, engine, config, {});
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().text().find("unknown field `strategy`"), std::string::npos) << checked.error().text();
  EXPECT_EQ(checked.error().text().find("Starting dry run."), std::string::npos);
  EXPECT_EQ(readFile(config), content);
}

}  // namespace
}  // namespace tarnwick::core::testing
