#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <set>

#include "desktop/menu_tree.h"

// The menu as com.canonical.dbusmenu presents it: entry 0 is the root, every other entry
// has its MenuTree id. Hidden entries stay in the layout with "visible" false, so showing
// or hiding one is a property change rather than a new layout.
namespace tarnwick::desktop::dbus_menu {

inline constexpr const char* kInterface = "com.canonical.dbusmenu";
inline constexpr const char* kObjectPath = "/MenuBar";

// The interface's description for GDBus.
const char* introspection();

// Answers one method call of the interface. `clicked` is called for a "clicked" event on an
// entry that exists; `revision` is the layout's current revision.
void handleCall(const MenuTree& tree, std::uint32_t revision, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, const std::function<void(ItemId)>& clicked);

// The interface's properties (Version, TextDirection, Status, IconThemePath); null for others.
GVariant* property(const char* name);

// The body of ItemsPropertiesUpdated for these entries: their full properties, and those of
// the optional properties they no longer have.
GVariant* itemsPropertiesUpdated(const MenuTree& tree, const std::set<ItemId>& ids);

// A title as a label: "_" marks a mnemonic in a label, so a literal one is doubled.
std::string label(std::string_view title);

}  // namespace tarnwick::desktop::dbus_menu
