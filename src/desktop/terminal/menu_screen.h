#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/menu_tree.h"

namespace tarnwick::desktop::terminal {

// One menu of the tree as numbered lines, and what a typed line means in it. The screen
// remembers which menu is open and which entry each number stood for when it was last
// drawn, so a number picks what the person saw even if the menu changed since.
class MenuScreen {
 public:
  struct Choice {
    enum class Kind {
      Nothing,      // an empty line: draw the menu again
      NotANumber,   // anything but a number shown on the screen
      Back,         // 0 in a sub-menu: its parent menu is open now
      Opened,       // an entry with a sub-menu: that menu is open now
      Click,        // an entry to click
      Unavailable,  // an entry that is greyed, or hidden since it was drawn
    };
    Kind kind = Kind::Nothing;
    ItemId id = 0;
    std::string title;
  };

  // `dim`: greyed entries in dim text; without it they are marked "(unavailable)".
  explicit MenuScreen(bool dim) : dim_(dim) {}

  // The open menu with the status line above it. A sub-menu that can no longer be opened
  // (hidden or greyed itself or above) gives way to the nearest one that can.
  std::string render(const MenuTree& tree, std::string_view status);
  Choice choose(const MenuTree& tree, std::string_view line);

  // The open menu: 0 for the root.
  ItemId current() const { return path_.empty() ? 0 : path_.back(); }

 private:
  void fallBack(const MenuTree& tree);

  bool dim_;
  std::vector<ItemId> path_;     // the open sub-menus from the root down
  std::vector<ItemId> numbers_;  // the entry behind each number of the last drawing
};

}  // namespace tarnwick::desktop::terminal
