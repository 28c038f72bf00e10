#pragma once

#include <cstdint>
#include <optional>

// Where the tray's pop-up menu and its message boxes open. Pure arithmetic on screen
// coordinates, so the rules are the same on every system and testable anywhere.
namespace tarnwick::desktop {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A screen rectangle with the layout of the Win32 RECT: right and bottom are exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
  bool empty() const { return left >= right || top >= bottom; }
};

// The point the pop-up menu is aligned to (centred above it). With the icon's rectangle:
// the middle of its top edge, never above row 1. Without one (older shells, or an empty
// rectangle): the mouse position, but never lower than 4 pixels above the bottom of the
// work area when the work area is known and not empty.
Point menuAnchorPoint(std::optional<Rect> iconRect, Point cursor, std::optional<Rect> workArea);

// The work area as the system reported it; a report with right and bottom both 0 (the
// call failed or the display has no size) becomes a 1280x720 screen at the same origin.
Rect workAreaOrDefault(Rect reported);

// The middle of the notification area, moved 8 pixels inside the work area when the area
// lies outside it (a taskbar at the screen's edge). Nothing when the rectangle has no width.
std::optional<Point> notifyAreaCenter(Rect notifyArea, Rect workArea);

// Where message boxes open: at the notification area's centre, else 24 pixels inside the
// work area's bottom-right corner (no taskbar, another shell).
Point boxAnchorPoint(std::optional<Point> notifyCenter, Rect workArea);

}  // namespace tarnwick::desktop
