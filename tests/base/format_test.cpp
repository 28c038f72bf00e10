#include "base/format.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tarnwick::base {
namespace {

// Each case holds a result that is already formatted, so every format call runs while the table is
// built, before any expectation is checked.
TEST(Format, VerbsPrintTheirArguments) {
  const Error error("disk full");
  struct Case {
    std::string actual;
    std::string_view expected;
  };
  // Doubles print in shortest form, so 443.0 gives "443". uint64 max prints unsigned rather than
  // as -1. %q also quotes values that are not strings, so 7 becomes "7".
  const Case cases[] = {
      {format("plain text"), "plain text"},
      {format("%s and %v", "text", std::string("more")), "text and more"},
      {format("%d|%d", -42, std::numeric_limits<std::uint64_t>::max()), "-42|18446744073709551615"},
      {format("%v %v", true, false), "true false"},
      {format("%v %v %v", 1.5, 443.0, -0.25), "1.5 443 -0.25"},
      {format("%q", "a\"b\\c\n"), R"("a\"b\\c\n")"},
      {format("%q", 7), R"("7")"},
      {format("saving: %w", error), "saving: disk full"},
      {format("100%%"), "100%"},
      {format("ends with %"), "ends with %"},
      {format("%s %s", "one"), "one %!s(MISSING)"},
      {format("%x", 5), "%!x(5)"},
      {format("%s", std::string_view("view")), "view"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(Quote, EscapesWhatWouldBeUnreadable) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"node 1", R"("node 1")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\path", R"("C:\\path")"},
      {"\t\r\n\a\b\f\v", R"("\t\r\n\a\b\f\v")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xc2\x85", R"("\u0085")"},  // C1 control
      {"香港 é", R"("香港 é")"},
      {"a\xff", R"("a\xff")"},  // invalid UTF-8 byte
      {"\xe4\xb8", R"("\xe4\xb8")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.text), c.expected);
  }
}

TEST(Errorf, KeepsTheFirstWrappedErrorAsCause) {
  const Error inner = Error::system("open config.json", std::make_error_code(std::errc::no_such_file_or_directory));
  const Error outer = errorf("load %s: %w", "config", inner);
  EXPECT_EQ(outer.text(), "load config: " + inner.text());
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), inner.text());
  // is() finds the system error code through the wrapping layer, so a code survives any number of
  // errorf wraps that use %w.
  EXPECT_TRUE(outer.is(std::errc::no_such_file_or_directory));

  const Error second("second");
  // With two %w verbs, cause() points at the first wrapped error.
  const Error both = errorf("%w then %w", Error("first"), second);
  ASSERT_NE(both.cause(), nullptr);
  EXPECT_EQ(both.cause()->text(), "first");
}

TEST(Errorf, WithoutWrapHasNoCause) {
  // %v prints an Error's text but does not link it, so cause() stays null and code() is empty.
  const Error error = errorf("port %d out of range, %v given", 65536, Error("not an error verb"));
  EXPECT_EQ(error.text(), "port 65536 out of range, not an error verb given");
  EXPECT_EQ(error.cause(), nullptr);
  EXPECT_FALSE(error.code());
}

}  // namespace
}  // namespace tarnwick::base
