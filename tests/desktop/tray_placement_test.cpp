#include "desktop/tray_placement.h"

#include <optional>

#include <gtest/gtest.h>

namespace tarnwick::desktop {
namespace {

TEST(MenuAnchorPoint, OpensAboveTheMiddleOfTheIcon) {
  EXPECT_EQ(menuAnchorPoint(Rect{100, 700, 120, 720}, {5, 5}, Rect{0, 0, 1280, 700}), (Point{110, 700}));
  // Halves are truncated toward zero, also left of the primary screen.
  EXPECT_EQ(menuAnchorPoint(Rect{-21, 5, -10, 25}, {0, 0}, std::nullopt), (Point{-15, 5}));
  // An icon at the very top still leaves the menu a row to align to.
  EXPECT_EQ(menuAnchorPoint(Rect{300, 0, 316, 16}, {0, 0}, std::nullopt), (Point{308, 1}));
  EXPECT_EQ(menuAnchorPoint(Rect{300, -40, 316, -24}, {0, 0}, std::nullopt), (Point{308, 1}));
}

TEST(MenuAnchorPoint, FallsBackToTheMouseKeptAboveTheWorkAreaBottom) {
  struct Case {
    std::optional<Rect> icon;
    Point cursor;
    std::optional<Rect> workArea;
    Point expected;
  };
  const Case cases[] = {
      {std::nullopt, {500, 719}, Rect{0, 0, 1280, 716}, {500, 712}},        // on the taskbar: lifted
      {std::nullopt, {500, 300}, Rect{0, 0, 1280, 716}, {500, 300}},        // already inside
      {std::nullopt, {500, 712}, Rect{0, 0, 1280, 716}, {500, 712}},        // exactly at the limit
      {Rect{10, 10, 10, 30}, {40, 900}, Rect{0, 0, 1280, 716}, {40, 712}},  // an empty icon rectangle
      {Rect{10, 30, 20, 30}, {40, 900}, Rect{0, 0, 1280, 716}, {40, 712}},
      {std::nullopt, {40, 900}, Rect{0, 716, 1280, 716}, {40, 900}},  // work area without height
      {std::nullopt, {40, 900}, std::nullopt, {40, 900}},             // no work area at all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menuAnchorPoint(c.icon, c.cursor, c.workArea), c.expected)
        << "cursor " << c.cursor.x << "," << c.cursor.y;
  }
}

TEST(NotifyAreaCenter, StaysEightPixelsInsideTheWorkAreaOnEachEdge) {
  struct Case {
    const char* taskbar;
    Rect area;
    Rect workArea;
    Point expected;
  };
  const Case cases[] = {
      {"bottom", {1100, 720, 1280, 760}, {0, 0, 1280, 720}, {1190, 712}},
      {"left", {0, 600, 40, 700}, {40, 0, 1280, 768}, {48, 650}},
      {"top", {1000, 0, 1200, 40}, {0, 40, 1280, 800}, {1100, 48}},
      {"right", {1240, 600, 1280, 700}, {0, 0, 1240, 800}, {1232, 650}},
      {"inside the work area", {500, 500, 600, 540}, {0, 0, 1280, 720}, {550, 520}},
  };
  for (const auto& c : cases) {
    auto center = notifyAreaCenter(c.area, c.workArea);
    ASSERT_TRUE(center.has_value()) << c.taskbar;
    EXPECT_EQ(*center, c.expected) << c.taskbar;
  }
}

TEST(NotifyAreaCenter, WhenTheAreaLiesOutsideOnBothSidesTheLeftAndTopRulesWin) {
  // A work area narrower than the inset on every side: both rules apply, the second wins.
  auto center = notifyAreaCenter({4, 4, 6, 6}, {0, 0, 10, 10});
  ASSERT_TRUE(center.has_value());
  EXPECT_EQ(*center, (Point{8, 8}));
}

TEST(NotifyAreaCenter, GivesNothingForAnAreaWithoutWidth) {
  EXPECT_FALSE(notifyAreaCenter({100, 700, 100, 740}, {0, 0, 1280, 700}).has_value());
  EXPECT_FALSE(notifyAreaCenter({120, 700, 100, 740}, {0, 0, 1280, 700}).has_value());
}

TEST(BoxAnchorPoint, UsesTheNotifyAreaElseTheWorkAreaCorner) {
  EXPECT_EQ(boxAnchorPoint(Point{1190, 712}, {0, 0, 1280, 720}), (Point{1190, 712}));
  EXPECT_EQ(boxAnchorPoint(std::nullopt, {0, 0, 1280, 720}), (Point{1256, 696}));
  EXPECT_EQ(boxAnchorPoint(std::nullopt, {40, 0, 1920, 1040}), (Point{1896, 1016}));
}

TEST(WorkAreaOrDefault, ReplacesOnlyAnAreaWithoutSize) {
  EXPECT_EQ(workAreaOrDefault({0, 0, 0, 0}), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(workAreaOrDefault({10, 20, 0, 0}), (Rect{10, 20, 1280, 720}));
  EXPECT_EQ(workAreaOrDefault({0, 0, 1920, 1040}), (Rect{0, 0, 1920, 1040}));
  EXPECT_EQ(workAreaOrDefault({0, 0, 0, 1040}), (Rect{0, 0, 0, 1040}));
}

}  // namespace
}  // namespace tarnwick::desktop
