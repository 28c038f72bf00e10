/*
 * Draws the open menu of a MenuTree as numbered lines and turns a typed line back into a choice.
 * `render` first trims `path_` back to a clickable sub-menu, then rebuilds `numbers_` so that
 * number n stands for `numbers_[n-1]`. `choose` reads that table, so a number means what the last
 * drawing showed, and it moves `path_` down or up.
 */
#include "desktop/terminal/menu_screen.h"

#include <charconv>

#include "base/text.h"

namespace tarnwick::desktop::terminal {

// Pops from the deepest sub-menu upward until the last one left is clickable; an empty path means
// the root.
void MenuScreen::fallBack(const MenuTree& tree) {
  while (!path_.empty() && !tree.clickable(path_.back())) path_.pop_back();
}

std::string MenuScreen::render(const MenuTree& tree, std::string_view status) {
  fallBack(tree);
  std::string out;
  if (!status.empty()) {
    out += "-- ";
    out += status;
    out += " --\n";
  }
  if (!path_.empty()) {
    std::string trail;
    for (ItemId id : path_) {
      if (!trail.empty()) trail += " > ";
      if (auto entry = tree.entry(id)) trail += entry->title;
    }
    out += trail + ":\n";
  }
  // Numbers restart at 1 on each drawing, and separators take none: entries A, separator, B are
  // numbered 1 and 2.
  numbers_.clear();
  for (const auto& entry : tree.shownChildren(current())) {
    if (entry.separator) {
      out += "    ---\n";
      continue;
    }
    numbers_.push_back(entry.id);
    std::string number = std::to_string(numbers_.size());
    // Right-aligns numbers in three columns: 7 gets two spaces, 12 gets one, 100 and above get
    // none.
    out.append(number.size() < 3 ? 3 - number.size() : 0, ' ');
    out += number + ". ";
    if (entry.checked) {
      out += "[x] ";
    } else if (entry.checkable) {
      out += "[ ] ";
    }
    if (entry.disabled && dim_) {
      // The escape sequences turn faint text on and back to normal intensity.
      out += "\x1b[2m" + entry.title + "\x1b[22m";
    } else {
      out += entry.title;
    }
    if (entry.disabled && !dim_) out += " (unavailable)";
    if (tree.hasChildren(entry.id)) out += " >";
    out += '\n';
  }
  if (!path_.empty()) out += "  0. Back\n";
  return out;
}

MenuScreen::Choice MenuScreen::choose(const MenuTree& tree, std::string_view line) {
  std::string_view text = base::trimSpace(line);
  if (text.empty()) return {};
  unsigned number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole trimmed text must parse, so "3x" or "-1" is NotANumber, and so is a value too large
  // for unsigned.
  if (error != std::errc() || end != text.data() + text.size()) return {Choice::Kind::NotANumber, 0, {}};
  if (number == 0) {
    // 0 at the root counts as an empty line, since no Back is shown there.
    if (path_.empty()) return {};
    path_.pop_back();
    return {Choice::Kind::Back, 0, {}};
  }
  if (number > numbers_.size()) return {Choice::Kind::NotANumber, 0, {}};
  ItemId id = numbers_[number - 1];
  auto entry = tree.entry(id);
  // The entry left the tree since the drawing, so there is no title to report.
  if (!entry) return {Choice::Kind::Unavailable, id, {}};
  if (!tree.clickable(id)) return {Choice::Kind::Unavailable, id, entry->title};
  if (tree.hasChildren(id)) {
    path_.push_back(id);
    return {Choice::Kind::Opened, id, entry->title};
  }
  return {Choice::Kind::Click, id, entry->title};
}

}  // namespace tarnwick::desktop::terminal
