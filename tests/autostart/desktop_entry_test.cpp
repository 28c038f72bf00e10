/*
 * Tests the desktop entry helpers. execArgument quotes and escapes a path for Exec, parseExec
 * splits an Exec value as launchers do, value reads a key from the [Desktop Entry] group, and
 * autostartEntry builds a whole entry. The main check is a round trip: each path, made into an
 * argument, parses back to exactly that one path.
 */
#include "autostart/desktop_entry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::autostart::desktop_entry {
namespace {

// Paths a user may really have, and the characters that mean something to a launcher.
const std::vector<std::string> kHostilePaths = {
    "/usr/bin/tarnwick",
    "/home/ann/My Programs/tarnwick",
    "/home/ann/\"quoted\" dir/tarnwick",
    "/home/ann/it's/tarnwick",
    "/opt/back\\slash/tarnwick",
    "/opt/100%/tarnwick %f",
    "/opt/$HOME/$(reboot)/tarnwick",
    "/opt/`id`/tarnwick",
    "/opt/tab\there/new\nline/tarnwick",
    "/opt/a;b&c|d>e<f~g*h?#(i)/tarnwick",
    "/opt/\\\\\\\"\\$/tarnwick",
    "/opt/中文 路径/tarnwick",
};

// Tabs and newlines in a path must come out escaped, not raw, and the path must still parse back
// whole.
TEST(DesktopEntryTest, EveryPathComesBackWholeFromItsExecArgument) {
  for (const auto& path : kHostilePaths) {
    auto argument = execArgument(path);
    // A value is one line; a raw control character would end or corrupt it.
    EXPECT_EQ(argument.find_first_of("\n\r\t"), std::string::npos) << argument;
    auto parsed = parseExec(argument);
    ASSERT_TRUE(parsed.has_value()) << argument;
    EXPECT_EQ(*parsed, std::vector<std::string>{path}) << argument;
  }
}

TEST(DesktopEntryTest, ExecArgumentsFollowTheFormatsEscapes) {
  // The forms the desktop entry format prescribes: four backslashes for one, "\\$" for a
  // dollar sign, "%%" for a percent sign, and a quote escaped inside the quotes.
  EXPECT_EQ(execArgument("/a b/c"), "\"/a b/c\"");
  // In the C++ literal each backslash is doubled again, so the expected text holds four
  // backslashes between a and b.
  EXPECT_EQ(execArgument("/a\\b"), "\"/a\\\\\\\\b\"");
  EXPECT_EQ(execArgument("/a$b"), "\"/a\\\\$b\"");
  EXPECT_EQ(execArgument("/a`b"), "\"/a\\\\`b\"");
  // Percent is escaped by doubling, not by a backslash.
  EXPECT_EQ(execArgument("/a%b"), "\"/a%%b\"");
  EXPECT_EQ(execArgument("/a\"b"), "\"/a\\\\\"b\"");
}

// Leading, trailing and repeated spaces split arguments, and %U is dropped while an empty quoted
// argument is kept. Backslash-s acts as a separator, and quoted pieces join into one word (A=1x).
// An unclosed quote gives nullopt, and an empty value gives no arguments.
TEST(DesktopEntryTest, ExecValuesWrittenByOthersAreSplitAsLaunchersSplitThem) {
  struct Case {
    std::string value;
    std::optional<std::vector<std::string>> arguments;
  };
  const std::vector<Case> cases = {
      {"tarnwick", std::vector<std::string>{"tarnwick"}},
      {"  /usr/bin/tarnwick   --quiet ", std::vector<std::string>{"/usr/bin/tarnwick", "--quiet"}},
      {"\"/opt/my app/run\" %U \"\"", std::vector<std::string>{"/opt/my app/run", ""}},
      {"/opt/app\\s--flag", std::vector<std::string>{"/opt/app", "--flag"}},
      {"env \"A=1\"x\"\" y", std::vector<std::string>{"env", "A=1x", "y"}},
      {"\"/opt/never closed", std::nullopt},
      {"", std::vector<std::string>{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseExec(c.value), c.arguments) << c.value;
}

// Comments and other groups are ignored and CRLF endings are trimmed. Name[de] doesn't match Name,
// and spaces around "=" are allowed.
TEST(DesktopEntryTest, KeysAreReadFromTheDesktopEntryGroupOnly) {
  const std::string file =
      "# Exec=/commented\n"
      "[Desktop Action quit]\nExec=/from/an/action\n"
      "[Desktop Entry]\r\nName[de]=Tarnwick DE\r\nName = Tarnwick\r\nExec=/usr/bin/tarnwick\r\n"
      "[Other]\nHidden=true\n";
  EXPECT_EQ(value(file, "Exec"), "/usr/bin/tarnwick");
  EXPECT_EQ(value(file, "Name"), "Tarnwick");
  EXPECT_EQ(value(file, "Hidden"), std::nullopt);
}

// Parsing back the Exec of a built entry gives the program path with its quotes intact.
TEST(DesktopEntryTest, AnAutostartEntryRunsItsProgram) {
  const std::string program = "/home/ann/My \"Programs\"/tarnwick";
  auto entry = autostartEntry("Tarnwick", program);
  EXPECT_EQ(value(entry, "Type"), "Application");
  EXPECT_EQ(value(entry, "Name"), "Tarnwick");
  auto exec = value(entry, "Exec");
  ASSERT_TRUE(exec.has_value());
  EXPECT_EQ(parseExec(*exec), std::vector<std::string>{program});
}

}  // namespace
}  // namespace tarnwick::autostart::desktop_entry
