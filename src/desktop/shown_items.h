#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "desktop/menu_layer.h"

namespace tarnwick::desktop {

// Which entries each native menu shows now, by parent: the ids in ascending order, so an
// entry's index is its position among its shown siblings. Since ids follow creation order,
// an entry shown again lands at its former place. Not thread-safe: the owning layer guards it.
class ShownItems {
 public:
  // Records the entry as shown and gives its position in its parent's menu; an entry
  // already recorded keeps its place.
  std::size_t insert(ItemId parent, ItemId id);
  // Forgets the entry; false when it was not recorded as shown.
  bool remove(ItemId parent, ItemId id);
  bool contains(ItemId parent, ItemId id) const;
  std::optional<std::size_t> position(ItemId parent, ItemId id) const;
  std::vector<ItemId> of(ItemId parent) const;

 private:
  std::map<ItemId, std::vector<ItemId>> shown_;
};

}  // namespace tarnwick::desktop
