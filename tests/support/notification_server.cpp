/*
 * Plays the desktop notification service on the given D-Bus bus: an object at
 * /org/freedesktop/Notifications answers the Notifications interface, and the well-known name is
 * claimed, both through peer_.onThread. Notify calls are counted on arrival, can be parked while
 * hold() is in effect, and are then decoded into ReceivedNotification records. mutex_ and changed_
 * link the handler to test threads that wait in waitUntilServing and waitForCount. The destructor
 * releases parked calls before it unowns the name and unregisters the object.
 */
#include "support/notification_server.h"

namespace tarnwick::testing {
namespace {

// Notify's argument list here must agree with the format string passed to g_variant_get in the
// handler.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

}  // namespace

NotificationServer::NotificationServer(const std::string& busAddress) : peer_(busAddress) {
  // Parsed even without a connection, and unreferenced in the destructor either way.
  info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (peer_.connection() == nullptr) return;
  peer_.onThread([this] {
    // Function-local static, so the vtable outlives the registration; the lambdas capture nothing
    // and reach the server through the user-data pointer.
    static const GDBusInterfaceVTable table{
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto& self = *static_cast<NotificationServer*>(data);
          std::string_view name(method);
          if (name == "GetCapabilities") {
            const char* capabilities[] = {"body", "icon-static", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
            return;
          }
          if (name == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "test-server", "tarnwick", "1", "1.2"));
            return;
          }
          if (name != "Notify") {
            // Other methods, such as CloseNotification, get an empty reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
          }
          {
            std::unique_lock lock(self.mutex_);
            // Counted before the hold check, so arrived() can see a parked call that received()
            // does not have yet.
            ++self.arrived_;
            self.changed_.notify_all();
            // Blocks this call until release() clears held_ and notifies.
            self.changed_.wait(lock, [&] { return !self.held_; });
          }
          ReceivedNotification notification;
          const char *appName = nullptr, *appIcon = nullptr, *summary = nullptr, *body = nullptr;
          GVariant* hints = nullptr;
          // "&s" borrows strings from parameters, and the replaces id and actions are skipped with
          // nullptr. "@a{sv}" gives hints as a new reference, released below. The strings are
          // copied into std::string right after.
          g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &appName, nullptr, &appIcon, &summary, &body, nullptr,
                        &hints, &notification.expireTimeout);
          notification.appName = appName;
          notification.appIcon = appIcon;
          notification.summary = summary;
          notification.body = body;
          const char* imagePath = nullptr;
          if (g_variant_lookup(hints, "image-path", "&s", &imagePath)) notification.imagePath = imagePath;
          GVariant* imageData = g_variant_lookup_value(hints, "image-data", nullptr);
          // Only the presence of image data is kept, not its contents.
          notification.imageData = imageData != nullptr;
          if (imageData) g_variant_unref(imageData);
          g_variant_unref(hints);
          guint32 id = 0;
          {
            std::lock_guard lock(self.mutex_);
            self.received_.push_back(std::move(notification));
            // The id is the 1-based position in received_, so the third notification gets 3.
            id = static_cast<guint32>(self.received_.size());
          }
          // Notified after unlocking, which wakes waitForCount.
          self.changed_.notify_all();
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        },
        nullptr,
        nullptr,
        {}};
    registration_ = g_dbus_connection_register_object(peer_.connection(), "/org/freedesktop/Notifications",
                                                      info_->interfaces[0], &table, this, nullptr, nullptr);
    // With DO_NOT_QUEUE, a name that is already taken is not waited for; owned_ then stays false
    // and waitUntilServing times out.
    ownership_ = g_bus_own_name_on_connection(
        peer_.connection(), "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer data) {
          auto& self = *static_cast<NotificationServer*>(data);
          {
            std::lock_guard lock(self.mutex_);
            self.owned_ = true;
          }
          self.changed_.notify_all();
        },
        nullptr, this, nullptr);
  });
}

NotificationServer::~NotificationServer() {
  // Clears held_ first so a Notify call parked by hold() can return.
  release();
  if (peer_.connection() != nullptr) {
    peer_.onThread([this] {
      if (ownership_) g_bus_unown_name(ownership_);
      if (registration_) g_dbus_connection_unregister_object(peer_.connection(), registration_);
    });
  }
  // Unreferenced last, after the registration that used its interface has been removed.
  if (info_) g_dbus_node_info_unref(info_);
}

void NotificationServer::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void NotificationServer::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::size_t NotificationServer::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

bool NotificationServer::waitUntilServing(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // True only if the name was acquired before the deadline.
  return changed_.wait_for(lock, deadline, [this] { return owned_; });
}

std::vector<ReceivedNotification> NotificationServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool NotificationServer::waitForCount(std::size_t count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // Counts every notification received so far, earlier ones included; false if the deadline passes
  // first.
  return changed_.wait_for(lock, deadline, [&] { return received_.size() >= count; });
}

}  // namespace tarnwick::testing
