/*
 * Answers com.canonical.dbusmenu calls over GDBus for a MenuTree. Each call takes a fresh Snapshot
 * of the tree, answers layout and property queries from it, and turns "clicked" events into calls
 * of the given callback. Properties are built as a{sv} dictionaries filtered by the requested
 * names, and layouts are built as nested (ia{sv}av) tuples down to a requested depth. Id 0 stands
 * for the root menu, and positive ids are looked up among the tree's entries.
 * itemsPropertiesUpdated builds the payload of the matching change signal, and the revision that
 * GetLayout reports comes from the caller.
 */
#include "desktop/linux/dbus_menu.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::desktop::dbus_menu {
namespace {

// The XML description that introspection() hands out; handleCall answers each method named here
// and reports any other name as unknown.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// Properties an entry may lose after a change (a tick taken off a plain entry).
constexpr const char* kOptionalProperties[] = {"toggle-type", "toggle-state", nullptr};

// One snapshot of the tree, with each menu's entries (hidden ones too) in creation order.
struct Snapshot {
  // Entries are grouped under their parent id in the tree's order, and root-level entries are
  // those under parent 0, which is the key layoutOf looks up for the root. The pointers refer into
  // `entries`, which is never changed afterwards, so they stay valid for the snapshot's lifetime.
  explicit Snapshot(const MenuTree& tree) : entries(tree.entries()) {
    for (const auto& entry : entries) children[entry.parent].push_back(&entry);
  }
  // Linear search; returns null for an id the tree does not hold.
  const EntryState* find(ItemId id) const {
    for (const auto& entry : entries) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  // An entry counts as a submenu as soon as any entry, hidden or not, names it as its parent.
  bool hasChildren(ItemId id) const { return children.contains(id); }

  std::vector<EntryState> entries;
  std::unordered_map<ItemId, std::vector<const EntryState*>> children;
};

using Names = std::vector<std::string>;

// Copies each string of an "as" value; the copies are needed because the caller releases the array
// right after this call.
Names readNames(GVariant* array) {
  Names names;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.emplace_back(name);
  return names;
}

bool wanted(const Names& names, std::string_view name) {
  // An empty list of names means that every property is wanted.
  if (names.empty()) return true;
  for (const auto& candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

// g_variant_builder_add takes over the floating value. A value that is not wanted is sunk and
// released instead, so neither branch leaks it.
void add(GVariantBuilder& builder, const Names& names, const char* name, GVariant* value) {
  if (wanted(names, name)) {
    g_variant_builder_add(&builder, "{sv}", name, value);
  } else {
    g_variant_unref(g_variant_ref_sink(value));
  }
}

// The a{sv} of one entry; `entry` null means the root.
GVariant* propertiesOf(const Snapshot& snapshot, const EntryState* entry, const Names& names) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // The root only tells the host that it has entries to show as a menu.
  if (entry == nullptr) {
    add(builder, names, "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&builder);
  }
  // A separator carries no label, no enabled state and no tick.
  if (entry->separator) {
    add(builder, names, "type", g_variant_new_string("separator"));
    add(builder, names, "visible", g_variant_new_boolean(!entry->hidden));
    return g_variant_builder_end(&builder);
  }
  add(builder, names, "label", g_variant_new_string(label(entry->title).c_str()));
  add(builder, names, "enabled", g_variant_new_boolean(!entry->disabled));
  add(builder, names, "visible", g_variant_new_boolean(!entry->hidden));
  // The controller ticks plain entries too (the current node), so any ticked entry shows a mark.
  if (entry->checkable || entry->checked) {
    add(builder, names, "toggle-type", g_variant_new_string("checkmark"));
    add(builder, names, "toggle-state", g_variant_new_int32(entry->checked ? 1 : 0));
  }
  if (snapshot.hasChildren(entry->id)) add(builder, names, "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&builder);
}

GVariant* layoutOf(const Snapshot& snapshot, ItemId id, int depth, const Names& names) {
  // Id 0 yields the root's properties, and its children come from the same map under key 0.
  const EntryState* entry = id == 0 ? nullptr : snapshot.find(id);
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth counts the levels of children still to include. Depth 0 gives the entry with an empty
  // child list, and depth 1 adds its direct children, each with an empty list of its own. A
  // negative depth stays negative through the recursion, so the whole subtree is sent.
  if (depth != 0) {
    if (auto found = snapshot.children.find(id); found != snapshot.children.end()) {
      for (const EntryState* child : found->second) {
        // Each child layout is wrapped as a variant because the child array is typed av.
        g_variant_builder_add(&children, "v", layoutOf(snapshot, child->id, depth - 1, names));
      }
    }
  }
  return g_variant_new("(i@a{sv}av)", static_cast<gint32>(id), propertiesOf(snapshot, entry, names), &children);
}

bool exists(const Snapshot& snapshot, gint32 id) {
  // Negative ids never match, and the root always exists.
  return id == 0 || (id > 0 && snapshot.find(static_cast<ItemId>(id)) != nullptr);
}

void unknownId(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu entry with id %d",
                                        id);
}

// True when the entry exists; a "clicked" on a real entry goes to `clicked`.
bool deliverEvent(const Snapshot& snapshot, gint32 id, const char* eventId,
                  const std::function<void(ItemId)>& clicked) {
  if (!exists(snapshot, id)) return false;
  // Events other than "clicked", and any event on the root, are accepted without effect; the
  // event's data and timestamp are never read.
  if (id != 0 && std::string_view(eventId) == "clicked") clicked(static_cast<ItemId>(id));
  return true;
}

}  // namespace

const char* introspection() { return kIntrospection; }

// Doubles every underscore, so "a_b" is sent as "a__b" and the host shows the underscore itself
// instead of treating a single one as an access-key marker.
std::string label(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

GVariant* property(const char* name) {
  std::string_view wanted(name);
  // Values of the interface's read-only properties; returns null for a name the interface does not
  // define.
  if (wanted == "Version") return g_variant_new_uint32(3);
  if (wanted == "TextDirection") return g_variant_new_string("ltr");
  if (wanted == "Status") return g_variant_new_string("normal");
  if (wanted == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Builds the argument tuple of ItemsPropertiesUpdated for the given ids. Ids no longer in the tree
// are skipped, and every remaining entry is sent with all its properties.
GVariant* itemsPropertiesUpdated(const MenuTree& tree, const std::set<ItemId>& ids) {
  Snapshot snapshot(tree);
  GVariantBuilder updated;
  GVariantBuilder removed;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  for (ItemId id : ids) {
    const EntryState* entry = snapshot.find(id);
    if (entry == nullptr) continue;
    g_variant_builder_add(&updated, "(i@a{sv})", static_cast<gint32>(id), propertiesOf(snapshot, entry, {}));
    // A plain entry that is neither checkable nor ticked also lists toggle-type and toggle-state
    // as removed, so a tick sent for it earlier is taken away.
    if (!entry->separator && !entry->checkable && !entry->checked) {
      g_variant_builder_add(&removed, "(i^as)", static_cast<gint32>(id), kOptionalProperties);
    }
  }
  return g_variant_new("(a(ia{sv})a(ias))", &updated, &removed);
}

void handleCall(const MenuTree& tree, std::uint32_t revision, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, const std::function<void(ItemId)>& clicked) {
  std::string_view name(method);
  // One snapshot serves the whole call, so every answer reflects a single state of the tree.
  Snapshot snapshot(tree);
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = -1;
    GVariant* propertyNames = nullptr;
    // Read as @as so that the list can be handed to readNames; it is released once the names have
    // been copied.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &propertyNames);
    Names names = readNames(propertyNames);
    g_variant_unref(propertyNames);
    // An unknown or negative parent gets an InvalidArgs error before any layout is built.
    if (!exists(snapshot, parent)) return unknownId(invocation, parent);
    // Any negative depth is passed on as -1, which means no limit.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", revision,
                                  layoutOf(snapshot, static_cast<ItemId>(parent), depth < 0 ? -1 : depth, names)));
  } else if (name == "GetGroupProperties") {
    GVariant* idArray = nullptr;
    GVariant* propertyNames = nullptr;
    g_variant_get(parameters, "(@ai@as)", &idArray, &propertyNames);
    Names names = readNames(propertyNames);
    GVariantBuilder result;
    g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
    gsize count = 0;
    // The id pointer reads straight from idArray's data, so idArray is released only after the
    // loop.
    const gint32* ids = static_cast<const gint32*>(g_variant_get_fixed_array(idArray, &count, sizeof(gint32)));
    for (gsize i = 0; i < count; ++i) {
      // Unknown ids are left out of the answer without raising an error.
      if (!exists(snapshot, ids[i])) continue;
      const EntryState* entry = ids[i] == 0 ? nullptr : snapshot.find(static_cast<ItemId>(ids[i]));
      g_variant_builder_add(&result, "(i@a{sv})", ids[i], propertiesOf(snapshot, entry, names));
    }
    g_variant_unref(idArray);
    g_variant_unref(propertyNames);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const char* propertyName = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &propertyName);
    if (!exists(snapshot, id)) return unknownId(invocation, id);
    const EntryState* entry = id == 0 ? nullptr : snapshot.find(static_cast<ItemId>(id));
    // Only the requested property is built. Sinking makes the floating dictionary owned here, so
    // it can be released after the lookup.
    GVariant* all = g_variant_ref_sink(propertiesOf(snapshot, entry, {propertyName}));
    GVariant* value = g_variant_lookup_value(all, propertyName, nullptr);
    g_variant_unref(all);
    // A property the entry lacks, such as toggle-type on a plain unticked entry, is reported as an
    // error.
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "entry %d has no property %s", id, propertyName);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // The lookup returned a reference owned here; the reply holds its own, so this one is dropped.
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const char* eventId = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);
    if (!deliverEvent(snapshot, id, eventId, clicked)) return unknownId(invocation, id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const char* eventId = nullptr;
    // g_variant_iter_loop frees the previous strings on each turn, so eventId is valid only inside
    // the loop body. Each failing id is collected rather than ending the call.
    while (g_variant_iter_loop(events, "(i&svu)", &id, &eventId, nullptr, nullptr)) {
      if (!deliverEvent(snapshot, id, eventId, clicked)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
  } else if (name == "AboutToShow") {
    // The layout is always current, so the host never needs to fetch it again first.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    // Two empty arrays: no entry needs an update and no id is reported as wrong.
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(@ai@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32)),
                      g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, nullptr, 0, sizeof(gint32))));
  } else {
    // Any other method name gets an UnknownMethod error.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
  }
}

}  // namespace tarnwick::desktop::dbus_menu
