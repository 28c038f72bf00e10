/*
 * Table-driven checks of three text helpers: quoteArgs joins arguments into one command line,
 * isWebAddress accepts only well-formed http and https addresses, and fittingUnits counts how many
 * UTF-16 units of a text fit a fixed field while leaving room for a terminator. Each loop streams
 * the case's input next to any mismatch, so a failing row can be found without a debugger.
 */
#include "desktop/shell_text.h"
#include "desktop/web_address.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::desktop {
namespace {

// Quoting is triggered by empty arguments, spaces, tabs and quote marks, while a path whose only
// oddity is backslashes passes through unchanged.
TEST(QuoteArgs, QuotesOnlyWhatTheParserWouldSplitOrStrip) {
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{"plain"}, "plain"},
      {{""}, R"("")"},
      {{R"(C:\My Files)"}, R"("C:\My Files")"},
      {{R"(C:\NoSpaces\file.json)"}, R"(C:\NoSpaces\file.json)"},
      {{"tab\there"}, "\"tab\there\""},
      {{R"(say "hi")"}, R"("say \"hi\"")"},
      {{R"(a"b)"}, R"("a\"b")"},
      // Backslashes count only before a quote: doubled there, kept elsewhere.
      {{R"(C:\My Dir\)"}, R"("C:\My Dir\\")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(a\\b c)"}, R"("a\\b c")"},
      {{"--flag", "", "two words"}, R"(--flag "" "two words")"},
  };
  for (const auto& c : cases) {
    // Only the first argument is streamed, so a failing multi-argument row is named by its first
    // element, and the empty row by "(none)".
    EXPECT_EQ(quoteArgs(c.arguments), c.expected) << (c.arguments.empty() ? "(none)" : c.arguments.front());
  }
}

TEST(IsWebAddress, AcceptsHttpAndHttpsOnly) {
  for (const char* url : {"http://127.0.0.1:9091/dashboard/", "https://example.com/a?x=1&y=2|3;$(x)",
                          "HTTPS://Example.com/Releases", "http://127.0.0.1:9092/?port=9090&secret=a%26b"}) {
    EXPECT_TRUE(isWebAddress(url)) << url;
  }
  for (const char* url :
       {"", "file:///C:/Windows/System32/calc.exe", R"(C:\Windows\notepad.exe)", "calc.exe", "javascript:alert(1)",
        "ms-settings:network", "http://", "https:///path-only", "https://exa mple.com/", "http://example.com/\n&calc",
        "http://example.com/\tx", "ftp://example.com/file"}) {
    EXPECT_FALSE(isWebAddress(url)) << url;
  }
}

TEST(FittingUnits, LeavesRoomForTheTerminatorAndKeepsSurrogatePairsWhole) {
  const std::u16string face = u"\U0001F600";  // two units
  struct Case {
    std::u16string text;
    std::size_t field;
    std::size_t expected;
  };
  // Worked case: a field of 128 holds at most 127 units; 126 'a' plus the two-unit pair would need
  // 128, so the pair is dropped whole and 126 is expected.
  const Case cases[] = {
      {u"Tarnwick", 128, 8},
      {std::u16string(127, u'a'), 128, 127},
      {std::u16string(200, u'a'), 128, 127},
      {std::u16string(125, u'a') + face, 128, 127},  // fits exactly, pair included
      {std::u16string(126, u'a') + face, 128, 126},  // the pair would be split: left out whole
      {std::u16string(127, u'a') + face, 128, 127},  // cut falls before the pair
      {face + face, 3, 2},
      {face + face, 2, 0},
      {u"abc", 0, 0},
      {u"", 128, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fittingUnits(c.text, c.field), c.expected) << "length " << c.text.size() << " into " << c.field;
  }
}

}  // namespace
}  // namespace tarnwick::desktop
