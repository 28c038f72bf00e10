/*
 * Keeps for each parent a vector of shown child ids, sorted and searched with lower_bound, so an
 * id's index in its vector is its place in the native menu.
 */
#include "desktop/shown_items.h"

#include <algorithm>

namespace tarnwick::desktop {

std::size_t ShownItems::insert(ItemId parent, ItemId id) {
  // operator[] makes an empty list for an unknown parent, so insert always records the entry.
  auto& ids = shown_[parent];
  auto at = std::ranges::lower_bound(ids, id);
  // Example: with ids {2, 5, 9}, inserting 7 lands at index 2; inserting 5 again returns 1 and
  // changes nothing.
  if (at == ids.end() || *at != id) at = ids.insert(at, id);
  return static_cast<std::size_t>(at - ids.begin());
}

bool ShownItems::remove(ItemId parent, ItemId id) {
  auto found = shown_.find(parent);
  // Unlike insert, remove never creates a list, and a list that becomes empty stays in the map.
  if (found == shown_.end()) return false;
  auto& ids = found->second;
  auto at = std::ranges::lower_bound(ids, id);
  if (at == ids.end() || *at != id) return false;
  ids.erase(at);
  return true;
}

bool ShownItems::contains(ItemId parent, ItemId id) const { return position(parent, id).has_value(); }

std::optional<std::size_t> ShownItems::position(ItemId parent, ItemId id) const {
  auto found = shown_.find(parent);
  if (found == shown_.end()) return std::nullopt;
  const auto& ids = found->second;
  auto at = std::ranges::lower_bound(ids, id);
  if (at == ids.end() || *at != id) return std::nullopt;
  return static_cast<std::size_t>(at - ids.begin());
}

std::vector<ItemId> ShownItems::of(ItemId parent) const {
  auto found = shown_.find(parent);
  return found == shown_.end() ? std::vector<ItemId>{} : found->second;
}

}  // namespace tarnwick::desktop
