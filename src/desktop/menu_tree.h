#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/menu_layer.h"

namespace tarnwick::desktop {

// What one entry shows.
struct EntryState {
  ItemId id = 0;
  ItemId parent = 0;  // 0 for the root menu
  bool separator = false;
  std::string title;
  std::string tooltip;
  bool checkable = false;
  bool checked = false;
  bool disabled = false;
  bool hidden = false;

  bool operator==(const EntryState&) const = default;
};

// The menu as data, kept by every menu layer: the entries with their ids, titles, marks and
// states, following the rules of the MenuLayer contract. A layer renders what this holds.
// Thread-safe.
class MenuTree {
 public:
  MenuItem& add(const MenuItem* parent, std::string_view title, std::string_view tooltip, bool checkable, bool checked);
  ItemId addSeparator();

  // Each change returns the entry's state after it.
  EntryState setTitle(const MenuItem& item, std::string_view title);
  EntryState setChecked(const MenuItem& item, bool checked);
  EntryState disable(const MenuItem& item);
  EntryState setHidden(const MenuItem& item, bool hidden);

  // Every entry, separators included, in creation order.
  std::vector<EntryState> entries() const;
  std::optional<EntryState> entry(ItemId id) const;
  // The entries of one menu (0: the root menu) that are shown, in display order.
  std::vector<EntryState> shownChildren(ItemId parent) const;
  bool hasChildren(ItemId id) const;

  MenuItem* item(ItemId id) const;
  // The first entry created with this title now, shown or not.
  MenuItem* findByTitle(std::string_view title) const;

  // Whether a person could click the entry now: it and every entry above it are shown and
  // not disabled.
  bool clickable(ItemId id) const;

  // Closes the click channel of every entry, now and of entries added later.
  void closeChannels();

 private:
  EntryState& stateOf(ItemId id);
  const EntryState* findState(ItemId id) const;

  mutable std::mutex mutex_;
  ItemId lastId_ = 0;
  bool closed_ = false;
  std::vector<EntryState> states_;               // in id order
  std::deque<std::unique_ptr<MenuItem>> items_;  // entries only, in id order
};

}  // namespace tarnwick::desktop
