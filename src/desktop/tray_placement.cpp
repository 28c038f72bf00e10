/*
 * Computes where the tray's menu and message boxes open from screen rectangles, with fallbacks
 * when rectangles are missing, empty or unreported.
 */
#include "desktop/tray_placement.h"

#include <algorithm>

namespace tarnwick::desktop {

namespace {

// Both halves added in 64 bits: coordinates near the limits must not overflow, and
// division truncates toward zero as the system's own arithmetic does.
std::int32_t middle(std::int32_t low, std::int32_t high) {
  // For example, middle(-3, 0) is -1, and middle(INT32_MAX, INT32_MAX) stays INT32_MAX.
  return static_cast<std::int32_t>((static_cast<std::int64_t>(low) + high) / 2);
}

}  // namespace

Point menuAnchorPoint(std::optional<Rect> iconRect, Point cursor, std::optional<Rect> workArea) {
  if (iconRect && !iconRect->empty()) {
    // An icon spanning left 100 to right 116 at top 0 gives (108, 1).
    return {middle(iconRect->left, iconRect->right), std::max<std::int32_t>(iconRect->top, 1)};
  }
  Point point = cursor;
  // A cursor at y 719 in a work area ending at 720 becomes 716.
  if (workArea && workArea->top < workArea->bottom) point.y = std::min(cursor.y, workArea->bottom - 4);
  return point;
}

Rect workAreaOrDefault(Rect reported) {
  // Only right and bottom are tested, so an origin off zero is kept.
  if (reported.right == 0 && reported.bottom == 0) {
    reported.right = 1280;
    reported.bottom = 720;
  }
  return reported;
}

std::optional<Point> notifyAreaCenter(Rect notifyArea, Rect workArea) {
  if (notifyArea.left >= notifyArea.right) return std::nullopt;
  Point center{middle(notifyArea.left, notifyArea.right), middle(notifyArea.top, notifyArea.bottom)};
  constexpr std::int32_t kInset = 8;
  // Edges are compared, not the centre: an area spanning 1920 to 1980 beside a work area ending at
  // 1920 gives x 1912.
  if (notifyArea.left >= workArea.right - kInset) center.x = workArea.right - kInset;
  if (notifyArea.right <= workArea.left + kInset) center.x = workArea.left + kInset;
  if (notifyArea.top >= workArea.bottom - kInset) center.y = workArea.bottom - kInset;
  if (notifyArea.bottom <= workArea.top + kInset) center.y = workArea.top + kInset;
  return center;
}

Point boxAnchorPoint(std::optional<Point> notifyCenter, Rect workArea) {
  if (notifyCenter) return *notifyCenter;
  return {workArea.right - 24, workArea.bottom - 24};
}

}  // namespace tarnwick::desktop
