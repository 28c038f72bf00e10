/*
 * Holds the menu in two parallel lists under one mutex. `items_` owns the MenuItem objects, so
 * references stay valid and each has a click channel. `states_` keeps an EntryState per id in id
 * order, including separators, which have no MenuItem. Every public method locks `mutex_` and
 * returns copies, so callers never hold pointers into `states_`. `closed_` remembers
 * `closeChannels`, so entries added later start with closed channels.
 */
#include "desktop/menu_tree.h"

#include <algorithm>

namespace tarnwick::desktop {

MenuItem& MenuTree::add(const MenuItem* parent, std::string_view title, std::string_view tooltip, bool checkable,
                        bool checked) {
  std::lock_guard lock(mutex_);
  // Ids go 1, 2, 3 in call order. Appending keeps `states_` sorted, which `findState` relies on.
  auto& item = *items_.emplace_back(std::make_unique<MenuItem>(++lastId_, parent));
  EntryState state;
  state.id = item.id();
  state.parent = item.parentId();
  state.title = title;
  state.tooltip = tooltip;
  state.checkable = checkable;
  state.checked = checked;
  states_.push_back(std::move(state));
  if (closed_) item.clicked().close();
  return item;
}

// Shares the counter: add, separator, add gives ids 1, 2, 3, and only 1 and 3 have a MenuItem.
ItemId MenuTree::addSeparator() {
  std::lock_guard lock(mutex_);
  EntryState state;
  state.id = ++lastId_;
  state.separator = true;
  states_.push_back(state);
  return state.id;
}

// A binary search whose caller holds `mutex_`. With ids {1, 2, 3, 5}, asking for 4 lands on 5 and
// returns null.
const EntryState* MenuTree::findState(ItemId id) const {
  // Ids are given in order, so the states are sorted by id.
  auto found = std::ranges::lower_bound(states_, id, {}, &EntryState::id);
  return found != states_.end() && found->id == id ? &*found : nullptr;
}

// Each MenuItem made by `add` has a state, so the dereference finds one for the tree's own items.
EntryState& MenuTree::stateOf(ItemId id) { return const_cast<EntryState&>(*findState(id)); }

// This setter, `setChecked` and `disable` all unhide the entry, as the layer contract requires.
EntryState MenuTree::setTitle(const MenuItem& item, std::string_view title) {
  std::lock_guard lock(mutex_);
  auto& state = stateOf(item.id());
  state.title = title;
  state.hidden = false;
  return state;
}

EntryState MenuTree::setChecked(const MenuItem& item, bool checked) {
  std::lock_guard lock(mutex_);
  auto& state = stateOf(item.id());
  state.checked = checked;
  state.hidden = false;
  return state;
}

EntryState MenuTree::disable(const MenuItem& item) {
  std::lock_guard lock(mutex_);
  auto& state = stateOf(item.id());
  state.disabled = true;
  state.hidden = false;
  return state;
}

EntryState MenuTree::setHidden(const MenuItem& item, bool hidden) {
  std::lock_guard lock(mutex_);
  auto& state = stateOf(item.id());
  state.hidden = hidden;
  return state;
}

std::vector<EntryState> MenuTree::entries() const {
  std::lock_guard lock(mutex_);
  return states_;
}

std::optional<EntryState> MenuTree::entry(ItemId id) const {
  std::lock_guard lock(mutex_);
  const EntryState* state = findState(id);
  if (!state) return std::nullopt;
  return *state;
}

// A linear scan in creation order. A hidden child is skipped; its own children are never returned,
// because they have a different parent.
std::vector<EntryState> MenuTree::shownChildren(ItemId parent) const {
  std::lock_guard lock(mutex_);
  std::vector<EntryState> children;
  for (const auto& state : states_) {
    if (state.parent == parent && !state.hidden) children.push_back(state);
  }
  return children;
}

// Hidden children count too, so an entry whose children are all hidden still has a sub-menu.
bool MenuTree::hasChildren(ItemId id) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(states_, [id](const EntryState& state) { return state.parent == id; });
}

// A separator's id has no MenuItem and returns null.
MenuItem* MenuTree::item(ItemId id) const {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(items_, id, [](const auto& item) { return item->id(); });
  return found != items_.end() ? found->get() : nullptr;
}

// Returns the first non-separator entry in id order. Every such state has a MenuItem, so the find
// always succeeds.
MenuItem* MenuTree::findByTitle(std::string_view title) const {
  std::lock_guard lock(mutex_);
  for (const auto& state : states_) {
    if (!state.separator && state.title == title) {
      auto found = std::ranges::find(items_, state.id, [](const auto& item) { return item->id(); });
      return found->get();
    }
  }
  return nullptr;
}

// Walks up to the root: entry 7 under visible 3 under hidden 1 is not clickable, because any
// separator, hidden or disabled link refuses.
bool MenuTree::clickable(ItemId id) const {
  std::lock_guard lock(mutex_);
  for (const EntryState* state = findState(id); state; state = state->parent ? findState(state->parent) : nullptr) {
    if (state->separator || state->hidden || state->disabled) return false;
    if (state->parent == 0) return true;
  }
  return false;
}

// Also marks the tree closed, so `add` closes the channel of any later entry.
void MenuTree::closeChannels() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& item : items_) item->clicked().close();
}

}  // namespace tarnwick::desktop
