/*
 * Checks MenuScreen, which draws a MenuTree as numbered lines and turns a typed line back into a
 * Choice. The fixture rebuilds a small tree for each test. Each test renders first, because choose
 * reads numbers against what the last render showed, and then checks the choice's kind, its id and
 * the open sub-menu reported by current().
 */
#include "desktop/terminal/menu_screen.h"

#include <gtest/gtest.h>

namespace tarnwick::desktop::terminal {
namespace {

using Kind = MenuScreen::Choice::Kind;

// The tray's shape in small: a greyed status entry, a sub-menu of check boxes, a hidden
// entry, a separator.
class MenuScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status_ = &tree_.add(nullptr, "Stopped", "", false, false);
    tree_.disable(*status_);
    start_ = &tree_.add(nullptr, "Start", "", false, false);
    nodes_ = &tree_.add(nullptr, "Nodes", "", false, false);
    // The two trailing flags show up as check boxes: node-a renders as [x] and node-b as [ ].
    nodeA_ = &tree_.add(nodes_, "node-a", "", true, true);
    nodeB_ = &tree_.add(nodes_, "node-b", "", true, false);
    restart_ = &tree_.add(nullptr, "Restart", "", false, false);
    tree_.setHidden(*restart_, true);
    tree_.addSeparator();
    quit_ = &tree_.add(nullptr, "Quit", "", false, false);
  }

  MenuTree tree_;
  // With false, disabled entries get a "(unavailable)" suffix. The renderer built with true below
  // uses escape codes instead.
  MenuScreen screen_{false};
  MenuItem* status_ = nullptr;
  MenuItem* start_ = nullptr;
  MenuItem* nodes_ = nullptr;
  MenuItem* nodeA_ = nullptr;
  MenuItem* nodeB_ = nullptr;
  MenuItem* restart_ = nullptr;
  MenuItem* quit_ = nullptr;
};

TEST_F(MenuScreenTest, DrawsShownEntriesNumberedUnderTheStatusLine) {
  // Hidden Restart takes no number, so Quit is 4. The separator is drawn without a number, and the
  // disabled status entry still takes number 1.
  EXPECT_EQ(screen_.render(tree_, "Tarnwick — stopped"),
            "-- Tarnwick — stopped --\n"
            "  1. Stopped (unavailable)\n"
            "  2. Start\n"
            "  3. Nodes >\n"
            "    ---\n"
            "  4. Quit\n");
  MenuScreen dim(true);
  // With dimming on, the disabled title is wrapped in SGR 2 (faint) and SGR 22 (normal intensity),
  // with no suffix.
  EXPECT_NE(dim.render(tree_, "").find("  1. \x1b[2mStopped\x1b[22m\n"), std::string::npos);
}

TEST_F(MenuScreenTest, TypedLinesMeanWhatTheLastDrawingShowed) {
  screen_.render(tree_, "");
  struct Case {
    std::string_view line;
    Kind kind;
    MenuItem* item;
  };
  // Spaces and a newline around a number are ignored. A number past the last entry, a sign,
  // trailing letters and an 11-digit value all give NotANumber. An empty line and 0 at the top
  // level give Nothing.
  const Case cases[] = {
      {"2", Kind::Click, start_},
      {" 4 \n", Kind::Click, quit_},
      {"1", Kind::Unavailable, status_},
      {"5", Kind::NotANumber, nullptr},
      {"-1", Kind::NotANumber, nullptr},
      {"2x", Kind::NotANumber, nullptr},
      {"99999999999", Kind::NotANumber, nullptr},
      {"", Kind::Nothing, nullptr},
      {"0", Kind::Nothing, nullptr},
  };
  for (const auto& each : cases) {
    auto choice = screen_.choose(tree_, each.line);
    EXPECT_EQ(choice.kind, each.kind) << each.line;
    if (each.item) {
      EXPECT_EQ(choice.id, each.item->id()) << each.line;
    }
  }

  // Showing "Restart" moves "Quit" down, but 4 still means what the person saw.
  tree_.setHidden(*restart_, false);
  // The number is matched to the last drawing, not the current tree, so 4 stays Quit after Restart
  // reappears. Once Quit itself is hidden, the same number turns Unavailable.
  EXPECT_EQ(screen_.choose(tree_, "4").id, quit_->id());
  tree_.setHidden(*quit_, true);
  EXPECT_EQ(screen_.choose(tree_, "4").kind, Kind::Unavailable);
}

TEST_F(MenuScreenTest, ASubMenuOpensByNumberAndZeroGoesBack) {
  screen_.render(tree_, "");
  // Choosing an entry that has sub-entries opens it instead of clicking it, and current() then
  // holds that entry's id.
  auto opened = screen_.choose(tree_, "3");
  EXPECT_EQ(opened.kind, Kind::Opened);
  EXPECT_EQ(screen_.current(), nodes_->id());
  EXPECT_EQ(screen_.render(tree_, ""),
            "Nodes:\n"
            "  1. [x] node-a\n"
            "  2. [ ] node-b\n"
            "  0. Back\n");
  EXPECT_EQ(screen_.choose(tree_, "2").id, nodeB_->id());
  // Inside a sub-menu, 0 means Back, and current() returns to 0 for the top level.
  EXPECT_EQ(screen_.choose(tree_, "0").kind, Kind::Back);
  EXPECT_EQ(screen_.current(), 0u);
}

TEST_F(MenuScreenTest, AnOpenSubMenuThatCanNoLongerOpenGivesWayToItsParent) {
  screen_.render(tree_, "");
  screen_.choose(tree_, "3");
  // Hiding the open sub-menu makes the next render fall back to the top level, whose text starts
  // with entry 1.
  tree_.setHidden(*nodes_, true);
  EXPECT_EQ(screen_.render(tree_, "").rfind("  1. Stopped", 0), 0u);
  EXPECT_EQ(screen_.current(), 0u);
}

}  // namespace
}  // namespace tarnwick::desktop::terminal
