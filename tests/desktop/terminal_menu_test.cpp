// The terminal menu as a person meets it: the test program on a real pseudo-terminal, read
// and typed into from here, and the same program with standard input not a terminal.
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/terminal_child.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

using Child = tarnwick::testing::TerminalChild;

// The test program on a new pseudo-terminal.
std::unique_ptr<Child> onTerminal() { return Child::onTerminal(TARNWICK_TERMINAL_FIXTURE, {"TERM=xterm"}, kDeadline); }

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

const std::string kRootMenu =
    "-- Ready --\n"
    "  1. Start\n"
    "  2. Nodes >\n"
    "  3. \x1b[2mGreyed\x1b[22m\n"
    "  4. Nobody listens\n"
    "  5. Notify\n"
    "  6. Counter 0\n"
    "    ---\n"
    "  7. Quit\n"
    "> ";

class TerminalMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    child_ = onTerminal();
    ASSERT_TRUE(child_->started());
    ASSERT_TRUE(child_->waitForOutput(kRootMenu)) << child_->output();
  }

  void TearDown() override {
    if (HasFailure() && child_) ADD_FAILURE() << "terminal output:\n" << child_->output();
  }

  std::unique_ptr<Child> child_;
};

TEST_F(TerminalMenuTest, ListsShownEntriesNumberedWithGreyedOnesDimAndHiddenOnesLeftOut) {
  EXPECT_EQ(child_->output().find("Secret"), std::string::npos);
  // The menu built in a burst is drawn once, not once per entry.
  EXPECT_EQ(count(child_->output(), "1. Start"), 1u);
}

TEST_F(TerminalMenuTest, ANumberClicksThatEntryForTheWaitingReceiver) {
  auto from = child_->mark();
  child_->type("1\n");
  EXPECT_TRUE(child_->waitForOutput("-- Clicked: Start --\n  1. Start\n", from));
}

TEST_F(TerminalMenuTest, ASubMenuOpensByNumberItsCheckBoxesFollowClicksAndZeroGoesBack) {
  auto from = child_->mark();
  child_->type("2\n");
  ASSERT_TRUE(child_->waitForOutput("Nodes:\n  1. [x] node-a\n  2. [ ] node-b\n  0. Back\n> ", from));

  from = child_->mark();
  child_->type("2\n");
  ASSERT_TRUE(child_->waitForOutput("-- Clicked: node-b --\nNodes:\n  1. [ ] node-a\n  2. [x] node-b\n", from));

  from = child_->mark();
  child_->type("0\n");
  EXPECT_TRUE(child_->waitForOutput("-- Clicked: node-b --\n  1. Start\n  2. Nodes >\n", from));
}

TEST_F(TerminalMenuTest, EntriesThatCannotTakeTheClickSayWhy) {
  struct Case {
    std::string keys;
    std::string answer;
  };
  const Case cases[] = {
      {"3\n", "* \"Greyed\" is not available now\n"},
      {"4\n", "* busy: \"Nobody listens\" was not taken, try again in a moment\n"},
      {"9\n", "* type one of the numbers shown\n"},
      {"start\n", "* type one of the numbers shown\n"},
      {"0\n", kRootMenu},  // 0 in the top menu only draws it again
  };
  for (const auto& each : cases) {
    auto from = child_->mark();
    child_->type(each.keys);
    EXPECT_TRUE(child_->waitForOutput(each.answer, from)) << "typed " << each.keys;
  }
}

TEST_F(TerminalMenuTest, ABurstOfChangesIsDrawnOnceAfterItEnds) {
  auto from = child_->mark();
  child_->type("6\n");
  ASSERT_TRUE(child_->waitForOutput("6. Counter 136\n", from));
  // An empty line draws the menu again: every drawing the burst caused comes before it.
  auto settled = child_->mark();
  child_->type("\n");
  ASSERT_TRUE(child_->waitForOutput("6. Counter 136\n", settled));
  std::string_view burst = std::string_view(child_->output()).substr(from, settled - from);
  // The drawing for the typed line may come before the burst, and a slow burst is drawn
  // again every quarter of a second; drawn per change it would be over a hundred times.
  EXPECT_LE(count(burst, "6. Counter"), 8u) << burst;
}

TEST_F(TerminalMenuTest, NotificationsPrintAsLinesWhenTheyHappen) {
  auto from = child_->mark();
  child_->type("5\n");
  EXPECT_TRUE(child_->waitForOutput("\n* Tarnwick: hello from the backend\n> ", from));
}

TEST_F(TerminalMenuTest, TheQuitEntryEndsThroughTheExitCallback) {
  auto from = child_->mark();
  child_->type("7\n");
  EXPECT_EQ(child_->waitForExit(), 0);
  EXPECT_NE(child_->output().find("exit callback ran", from), std::string::npos);
}

TEST_F(TerminalMenuTest, StopSignalsEndThroughTheExitCallback) {
  // Each case on a fresh child; the fixture's child serves the first.
  struct Case {
    const char* name;
    std::function<void(Child&)> send;
  };
  const Case cases[] = {
      {"SIGTERM", [](Child& child) { child.signal(SIGTERM); }},
      {"SIGINT", [](Child& child) { child.type("\x03"); }},  // Ctrl+C typed on the terminal
      {"SIGHUP", [](Child& child) { child.signal(SIGHUP); }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    if (!child_) {
      child_ = onTerminal();
      ASSERT_TRUE(child_->waitForOutput(kRootMenu)) << child_->output();
    }
    auto from = child_->mark();
    each.send(*child_);
    EXPECT_EQ(child_->waitForExit(), 0);
    EXPECT_NE(child_->output().find(std::string(each.name) + " received, quitting", from), std::string::npos);
    EXPECT_NE(child_->output().find("exit callback ran", from), std::string::npos) << child_->output();
    child_.reset();
  }
}

TEST(TerminalMenuWithoutTerminalTest, LogsEachStatusShowsNoMenuAndEndsOnSigterm) {
  for (bool inputFromPipe : {false, true}) {
    SCOPED_TRACE(inputFromPipe ? "input from a pipe" : "input from /dev/null");
    auto child = Child::withoutTerminal(TARNWICK_TERMINAL_FIXTURE, inputFromPipe, kDeadline);
    ASSERT_TRUE(child->started());
    ASSERT_TRUE(child->waitForOutput("status: Ready\n")) << child->output();
    EXPECT_LT(child->output().find("status: Starting\n"), child->output().find("status: Ready\n"));
    if (inputFromPipe) child->type("1\n");  // read by nobody: there is no menu to click

    auto from = child->mark();
    child->signal(SIGTERM);
    EXPECT_EQ(child->waitForExit(), 0) << child->output();
    EXPECT_NE(child->output().find("SIGTERM received, quitting", from), std::string::npos) << child->output();
    EXPECT_NE(child->output().find("exit callback ran", from), std::string::npos) << child->output();
    EXPECT_EQ(child->output().find("1. Start"), std::string::npos) << child->output();
    EXPECT_EQ(child->output().find("Clicked"), std::string::npos) << child->output();
  }
}

}  // namespace
