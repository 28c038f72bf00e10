/*
 * Acts as a system tray host on a test bus. It owns the StatusNotifierWatcher name, records the
 * items that register and the menu and item signals it sees, and queries a registered item's
 * properties and menu. The watcher object, the signal subscription and the name are set up on the
 * BusPeer's thread, so its loop answers them. Those callbacks store into shared fields under
 * mutex_ and wake changed_, which the wait methods block on with a deadline. The query methods
 * call synchronously from the test thread, checking each reply against an expected type, and
 * readEntry turns a menu layout into a tree of HostMenuEntry.
 */
#include "support/tray_host.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Ten seconds for every synchronous call made here.
constexpr int kTimeoutMs = 10000;

// Its one interface is what gets registered, so these methods and properties are all the watcher
// answers.
constexpr const char* kWatcherIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Reads one (id, properties, children) layout node, recursing into each child; properties not
// named below keep the values HostMenuEntry starts with.
HostMenuEntry readEntry(GVariant* layout) {
  HostMenuEntry entry;
  GVariant* properties = nullptr;
  GVariantIter* children = nullptr;
  // @a{sv} hands back the properties as a new reference and av as an iterator to be freed; both
  // are released after the loops.
  g_variant_get(layout, "(i@a{sv}av)", &entry.id, &properties, &children);
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const char* key = nullptr;
  GVariant* value = nullptr;
  // g_variant_iter_loop frees the previous value on each step, so a complete pass leaves nothing
  // to free.
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    std::string_view name(key);
    if (name == "label") entry.label = g_variant_get_string(value, nullptr);
    if (name == "type") entry.type = g_variant_get_string(value, nullptr);
    if (name == "enabled") entry.enabled = g_variant_get_boolean(value);
    if (name == "visible") entry.visible = g_variant_get_boolean(value);
    if (name == "toggle-type") entry.toggleType = g_variant_get_string(value, nullptr);
    if (name == "toggle-state") entry.toggleState = g_variant_get_int32(value);
    if (name == "children-display") entry.childrenDisplay = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(properties);
  GVariant* child = nullptr;
  while (g_variant_iter_loop(children, "v", &child)) entry.children.push_back(readEntry(child));
  g_variant_iter_free(children);
  return entry;
}

// Reports a failed call to the test and returns null; a reply belongs to the caller. A null
// replyType accepts any reply type.
GVariant* call(GDBusConnection* connection, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, service.c_str(), path.c_str(), interface, method,
                                                parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << method << " on " << service << path << ": " << (error ? error->message : "?");
    if (error) g_error_free(error);
  }
  return reply;
}

}  // namespace

// Depth-first by label: each child is compared before its own children and the first match in that
// order wins; the entry itself is never compared.
const HostMenuEntry* HostMenuEntry::find(std::string_view wanted) const {
  for (const auto& child : children) {
    if (child.label == wanted) return &child;
    if (const auto* found = child.find(wanted)) return found;
  }
  return nullptr;
}

TrayHost::TrayHost(const std::string& busAddress, bool hostRegistered)
    : peer_(busAddress), hostRegistered_(hostRegistered) {
  info_ = g_dbus_node_info_new_for_xml(kWatcherIntrospection, nullptr);
  // Without a connection nothing is exported; info_ is parsed either way and the destructor frees
  // it.
  if (peer_.connection() == nullptr) return;
  peer_.onThread([this] {
    // Static so that the table outlives this lambda; each object's state arrives through the data
    // pointer.
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto& self = *static_cast<TrayHost*>(data);
          const char* service = nullptr;
          // Both methods take one string, so the argument is read the same way;
          // RegisterStatusNotifierHost is answered but not recorded.
          g_variant_get(parameters, "(&s)", &service);
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            // A path alone stands for that path on the caller's connection.
            std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
            {
              std::lock_guard lock(self.mutex_);
              // A call with "/StatusNotifierItem" sent from :1.7 records ":1.7", while a bus name
              // is recorded as given.
              self.registrations_.push_back(name);
            }
            // Waiters are woken after the lock is released.
            self.changed_.notify_all();
            // Broadcast with no destination, on the peer's connection.
            g_dbus_connection_emit_signal(self.peer_.connection(), nullptr, "/StatusNotifierWatcher", kWatcher,
                                          "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
          }
          // Every call to either method gets an empty success reply.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
           gpointer data) -> GVariant* {
          auto& self = *static_cast<TrayHost*>(data);
          std::string_view property(name);
          // The host flag is fixed at construction.
          if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self.hostRegistered_);
          if (property == "ProtocolVersion") return g_variant_new_int32(0);
          std::lock_guard lock(self.mutex_);
          // Duplicates are folded and the names come out sorted; registrations() still returns
          // every call in order.
          std::set<std::string> unique(self.registrations_.begin(), self.registrations_.end());
          std::vector<const char*> names;
          for (const auto& item : unique) names.push_back(item.c_str());
          // g_variant_new_strv copies the strings, so unique may be freed when the lock goes.
          return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
        },
        nullptr,
        {}};
    // Registered on the peer's thread so its loop dispatches the calls; the id is kept for
    // unregistering.
    registration_ = g_dbus_connection_register_object(peer_.connection(), "/StatusNotifierWatcher",
                                                      info_->interfaces[0], &table, this, nullptr, nullptr);
    // With every filter null, each signal the connection receives reaches recordSignal, which
    // keeps the names it knows.
    subscription_ = g_dbus_connection_signal_subscribe(
        peer_.connection(), nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* signal, GVariant* parameters,
           gpointer data) { static_cast<TrayHost*>(data)->recordSignal(sender, signal, parameters); },
        this, nullptr);
    // DO_NOT_QUEUE: if another connection owns the name, this host does not wait in line, owned_
    // stays false and waitUntilWatching times out.
    ownership_ = g_bus_own_name_on_connection(
        peer_.connection(), kWatcher, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer data) {
          auto& self = *static_cast<TrayHost*>(data);
          {
            std::lock_guard lock(self.mutex_);
            self.owned_ = true;
          }
          self.changed_.notify_all();
        },
        nullptr, this, nullptr);
  });
}

TrayHost::~TrayHost() {
  if (peer_.connection() != nullptr) {
    // Undone on the peer's thread, where they were set up, before peer_ itself is destroyed after
    // this body.
    peer_.onThread([this] {
      if (ownership_) g_bus_unown_name(ownership_);
      if (subscription_) g_dbus_connection_signal_unsubscribe(peer_.connection(), subscription_);
      if (registration_) g_dbus_connection_unregister_object(peer_.connection(), registration_);
    });
    // Flushed so the messages giving up the name and the subscription reach the bus before the
    // peer closes the connection.
    g_dbus_connection_flush_sync(peer_.connection(), nullptr, nullptr);
  }
  if (info_) g_dbus_node_info_unref(info_);
}

// Runs on the peer's thread; the known names are counted, and any other signal returns without
// waking waiters.
void TrayHost::recordSignal(const char*, const char* signal, GVariant* parameters) {
  std::string_view name(signal);
  {
    std::lock_guard lock(mutex_);
    if (name == "LayoutUpdated") {
      ++signals_.layoutUpdated;
      // Only the revision is kept; the parent id is skipped.
      g_variant_get(parameters, "(ui)", &signals_.lastRevision, nullptr);
    } else if (name == "ItemsPropertiesUpdated") {
      ++signals_.itemsPropertiesUpdated;
      GVariantIter* updated = nullptr;
      // The removed-properties array is skipped; a later update of an id replaces the earlier
      // entry for it.
      g_variant_get(parameters, "(a(ia{sv})a(ias))", &updated, nullptr);
      gint32 id = 0;
      GVariant* properties = nullptr;
      while (g_variant_iter_loop(updated, "(i@a{sv})", &id, &properties)) {
        // Each update is wrapped as a layout with no children so readEntry can read its
        // properties; ref_sink takes the floating reference that the unref below frees.
        GVariant* asLayout = g_variant_ref_sink(
            g_variant_new("(i@a{sv}@av)", id, properties, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0)));
        signals_.updatedEntries[id] = readEntry(asLayout);
        g_variant_unref(asLayout);
      }
      g_variant_iter_free(updated);
    } else if (name == "NewIcon") {
      ++signals_.newIcon;
    } else if (name == "NewToolTip") {
      ++signals_.newToolTip;
    } else {
      return;
    }
  }
  changed_.notify_all();
}

bool TrayHost::waitUntilWatching(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // True at once if the name is already owned; otherwise waits up to deadline for the acquired
  // callback.
  return changed_.wait_for(lock, deadline, [this] { return owned_; });
}

std::vector<std::string> TrayHost::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

std::optional<std::string> TrayHost::waitForRegistration(std::size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // count covers all registrations, duplicates included; the latest recorded is returned, which is
  // the count-th only if no more have come.
  if (!changed_.wait_for(lock, deadline, [&] { return registrations_.size() >= count; })) return std::nullopt;
  return registrations_.back();
}

// Reads one property of the item interface at /StatusNotifierItem; the unwrapped value belongs to
// the caller, or null after a failure that call() reported.
GVariant* TrayHost::itemProperty(const std::string& service, const std::string& name) {
  GVariant* reply = call(peer_.connection(), service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, name.c_str()), "(v)");
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string TrayHost::menuPath(const std::string& service) {
  GVariant* value = itemProperty(service, "Menu");
  if (value == nullptr) return {};
  // g_variant_get_string reads an object path as well as a string.
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return path;
}

HostLayout TrayHost::layout(const std::string& service, int parent, int depth) {
  HostLayout result;
  std::string path = menuPath(service);
  if (path.empty()) return result;
  // parent and depth are passed as given; the empty property list asks for no particular
  // properties by name.
  GVariant* reply = call(peer_.connection(), service, path, kMenuInterface, "GetLayout",
                         g_variant_new("(ii@as)", parent, depth, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (reply == nullptr) return result;
  GVariant* layout = nullptr;
  // @ keeps the layout as a variant for readEntry; both it and the reply are released after
  // reading.
  g_variant_get(reply, "(u@(ia{sv}av))", &result.revision, &layout);
  result.root = readEntry(layout);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return result;
}

// Asks the bus daemon itself; a failed call counts as no owner.
bool TrayHost::nameHasOwner(const std::string& name) {
  GVariant* reply = call(peer_.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool TrayHost::click(const std::string& service, int id) {
  // Checked first so an item that has left gives false, not the failure menuPath would report to
  // the test.
  if (!nameHasOwner(service)) return false;
  std::string path = menuPath(service);
  GError* error = nullptr;
  // A failed Event is not reported to the test; it only gives false.
  GVariant* reply =
      g_dbus_connection_call_sync(peer_.connection(), service.c_str(), path.c_str(), kMenuInterface, "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

std::string TrayHost::stringProperty(const std::string& service, const std::string& name) {
  GVariant* value = itemProperty(service, name);
  if (value == nullptr) return {};
  std::string text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

bool TrayHost::boolProperty(const std::string& service, const std::string& name) {
  GVariant* value = itemProperty(service, name);
  if (value == nullptr) return false;
  bool result = g_variant_get_boolean(value);
  g_variant_unref(value);
  return result;
}

std::vector<HostPixmap> TrayHost::iconPixmaps(const std::string& service) {
  std::vector<HostPixmap> pixmaps;
  GVariant* value = itemProperty(service, "IconPixmap");
  if (value == nullptr) return pixmaps;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  HostPixmap pixmap;
  GVariant* bytes = nullptr;
  // pixmap is reused on each step and push_back copies it.
  while (g_variant_iter_loop(&iter, "(ii@ay)", &pixmap.width, &pixmap.height, &bytes)) {
    gsize size = 0;
    // Element size 1 reads the bytes in place; argb copies them before the next step frees bytes.
    const char* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    pixmap.argb.assign(data, size);
    pixmaps.push_back(pixmap);
  }
  g_variant_unref(value);
  return pixmaps;
}

std::string TrayHost::tooltipTitle(const std::string& service) {
  GVariant* value = itemProperty(service, "ToolTip");
  if (value == nullptr) return {};
  const char* title = nullptr;
  // Only the third member is taken, borrowed with &s and copied into text before the value is
  // released.
  g_variant_get(value, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
  std::string text = title;
  g_variant_unref(value);
  return text;
}

GVariant* TrayHost::menuCall(const std::string& service, const char* method, GVariant* parameters,
                             const char* replyType, std::string* error) {
  std::string path = menuPath(service);
  GError* failure = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(peer_.connection(), service.c_str(), path.c_str(), kMenuInterface, method, parameters,
                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &failure);
  if (reply == nullptr && error != nullptr) *error = failure ? failure->message : "?";
  if (failure) g_error_free(failure);
  return reply;
}

std::uint32_t TrayHost::menuVersion(const std::string& service) {
  std::string path = menuPath(service);
  // Version is a property of the menu interface at the menu's path, not of the item; 0 when it
  // cannot be read.
  GVariant* reply = call(peer_.connection(), service, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kMenuInterface, "Version"), "(v)");
  if (reply == nullptr) return 0;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::uint32_t version = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

HostSignals TrayHost::signals() const {
  // Returns a copy, so the caller reads it without the lock.
  std::lock_guard lock(mutex_);
  return signals_;
}

bool TrayHost::waitForSignals(const std::function<bool(const HostSignals&)>& predicate,
                              std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // predicate runs with mutex_ held, at the start and on each wake, so it must not call a TrayHost
  // method that locks, such as signals().
  return changed_.wait_for(lock, deadline, [&] { return predicate(signals_); });
}

}  // namespace tarnwick::testing
